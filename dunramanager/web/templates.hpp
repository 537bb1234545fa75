// The pages' templates: rendered on a connection thread from the template
// folder, with the static files' cache-busting addresses. Shared by the
// operator pages and the production report.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace dunra {

// Renders the template file `name` of `templates_folder` with automatic
// HTML escaping of the values in `vars` (texts only) and the section
// function static_url ({{#static_url}}style.css{{/static_url}}), which gives
// "static/" + name + "?v=" + the file's modification time in whole seconds.
// Throws dunra::Error when the template or a named static file cannot be read.
std::string render_template(const std::filesystem::path& templates_folder,
                            const std::filesystem::path& static_folder, const std::string& name,
                            const std::map<std::string, std::string>& vars);

}  // namespace dunra
