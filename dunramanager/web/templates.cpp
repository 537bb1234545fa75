/*
 * Renders a page by reading its template file whole and handing it to mstch with the caller's text
 * values plus a static_url section function. The function trims its section text and passes it
 * with the static folder to static_url.
 */
#include "dunramanager/web/templates.hpp"

#include <fstream>
#include <mstch/mstch.hpp>
#include <sstream>
#include <utility>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/http/app.hpp"

namespace dunra {
namespace {

std::string read_text_file(const std::filesystem::path& path) {
  // Binary mode keeps the file's bytes, line ends included, exactly as stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read template " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace

std::string render_template(const std::filesystem::path& templates_folder,
                            const std::filesystem::path& static_folder, const std::string& name,
                            const std::map<std::string, std::string>& vars) {
  const std::string text = read_text_file(templates_folder / name);
  mstch::map context;
  // The caller's values go in first; emplace leaves an existing key alone, so a value named
  // "static_url" would keep its place over the function.
  for (const auto& [key, value] : vars) context.emplace(key, value);
  context.emplace("static_url",
                  mstch::lambda{[static_folder](const std::string& arg) -> mstch::node {
                    // Trimming lets the section span blanks or line breaks around the file name.
                    return static_url(static_folder, trim(arg));
                  }});
  return mstch::render(text, context);
}

}  // namespace dunra
