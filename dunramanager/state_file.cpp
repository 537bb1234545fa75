#include "dunramanager/state_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunramanager/state_json.hpp"

namespace dunra {
namespace {

// Keys sorted by code point (byte order of UTF-8) at every level. A value
// nested deeper than the reader takes is refused here, before the recursion
// could run out of stack: the file must load again at the next start.
Value sorted_value(const Value& v, int depth = 0) {
  if (!v.is_structured()) return v;
  if (depth >= kMaxNesting)
    throw Error("state value nested deeper than " + std::to_string(kMaxNesting) + " levels");
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted_value(e, depth + 1));
    return out;
  }
  std::vector<std::pair<const std::string*, const Value*>> members;
  for (const auto& [k, e] : v.items()) members.emplace_back(&k, &e);
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  Value out = Value::object();
  for (const auto& [k, e] : members) out[*k] = sorted_value(*e, depth + 1);
  return out;
}

// The JSON reader does not know NaN and Infinity, which the state file may
// hold (a consistency read as "nan" from an evidence file). Outside strings
// they are replaced by marker strings that carry a random tag, so no text of
// the file can be mistaken for one, and turned back into numbers afterwards.
struct NonFinite {
  std::string tag;
  std::string text;
  bool found = false;
};

NonFinite mark_non_finite(std::string_view in) {
  NonFinite r;
  if (in.find("NaN") == std::string_view::npos && in.find("Infinity") == std::string_view::npos) {
    r.text = in;
    return r;
  }
  std::random_device rd;
  r.tag = "\\u0000" + std::to_string(rd()) + "-" + std::to_string(rd()) + ":";
  r.text.reserve(in.size());
  bool in_string = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      r.text += c;
      if (c == '\\' && i + 1 < in.size()) {
        r.text += in[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    bool replaced = false;
    for (std::string_view token : {"NaN", "Infinity", "-Infinity"}) {
      if (in.substr(i, token.size()) == token) {
        r.text += '"' + r.tag + std::string(token) + '"';
        i += token.size() - 1;
        replaced = r.found = true;
        break;
      }
    }
    if (!replaced) r.text += c;
  }
  return r;
}

void unmark_non_finite(Value& v, const std::string& marker) {
  if (v.is_array() || v.is_object()) {
    for (auto& e : v) unmark_non_finite(e, marker);
    return;
  }
  if (!v.is_string()) return;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() <= marker.size() || s.compare(0, marker.size(), marker) != 0) return;
  const std::string token = s.substr(marker.size());
  const double inf = std::numeric_limits<double>::infinity();
  if (token == "NaN") v = std::numeric_limits<double>::quiet_NaN();
  else if (token == "Infinity") v = inf;
  else if (token == "-Infinity") v = -inf;
}

// Writes and flushes the whole text, so that the rename never puts a short
// file in place of a good one.
void write_synced(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

}  // namespace

std::string manager_state_text(const ManagerState& state) {
  Value doc = sorted_value(manager_state_to_value(state));
  // error_cor keys are sequence numbers: "10" follows "9". std::map already
  // holds them in numeric order; the maps inside are sorted as usual.
  for (const auto& [id, o] : state.order_params) {
    Value ec = Value::object();
    for (const auto& [seq, corrections] : o.error_cor) {
      Value m = Value::object();
      for (const auto& [k, n] : corrections)
        m[k] = n.is_integer() ? Value(n.integer()) : Value(n.value());
      ec[std::to_string(seq)] = sorted_value(m);
    }
    doc["order_params"][id]["error_cor"] = std::move(ec);
  }
  return to_json_text(doc, JsonStyle{.indent = 2,
                                     .sort_keys = false,
                                     .ensure_ascii = true,
                                     .nonfinite_as_strings = false});
}

void manager_save_state(const ManagerState& state, const std::filesystem::path& path) {
  const std::string text = manager_state_text(state);
  spdlog::debug("saving manager state to {}", path.string());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::filesystem::path tmp = path;
  tmp += "_";
  write_synced(tmp, text);
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    spdlog::error("failed to rename state file");
    return;
  }
  if (ec) throw std::filesystem::filesystem_error("cannot rename state file", tmp, path, ec);
}

ManagerState manager_state_from_text(std::string_view text) {
  NonFinite marked = mark_non_finite(text);
  Value doc;
  try {
    doc = parse_json(marked.text);
  } catch (const Error& e) {
    throw Error(std::string("state file is not JSON: ") + e.what());
  }
  if (marked.found) {
    std::string marker = "?" + marked.tag.substr(6);  // the tag as parsed: NUL, digits
    marker[0] = '\0';
    unmark_non_finite(doc, marker);
  }
  return manager_state_from_value(std::move(doc));
}

ManagerState manager_load_state(const std::filesystem::path& path) {
  spdlog::debug("loading manager state from {}", path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  try {
    return manager_state_from_text(ss.str());
  } catch (const Error& e) {
    throw Error(path.string() + ": " + e.what());
  }
}

void manager_move_legacy_state(const std::filesystem::path& legacy,
                               const std::filesystem::path& state_file) {
  if (!std::filesystem::exists(legacy) || std::filesystem::exists(state_file)) return;
  spdlog::info("found legacy state.json, moving it to /dunra300/state");
  if (state_file.has_parent_path()) std::filesystem::create_directories(state_file.parent_path());
  std::filesystem::copy_file(legacy, state_file);
  std::filesystem::remove(legacy);
}

}  // namespace dunra
