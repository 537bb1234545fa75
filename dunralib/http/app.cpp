#include "dunralib/http/app.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

#include "dunralib/formats/error.hpp"
#include "dunralib/runtime/logging.hpp"

namespace dunra {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string http_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// What no static request may name, whatever the folder holds: nothing, an
// absolute path, a backslash (a separator on the plant PC), a NUL (it would
// cut the name short) or a ".." segment.
bool plausible_static_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  for (std::string_view part : split_path(name))
    if (part == "..") return false;
  return true;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  while (!if_none_match.empty()) {
    const auto comma = if_none_match.find(',');
    std::string_view tag = if_none_match.substr(0, comma);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

// The static folder as requests find their files in it. The folder stays
// open, and a request's file is opened below it in one call that refuses to
// leave it (openat2 with RESOLVE_BENEATH): resolving the whole path with
// canonical() took a readlink per component and a getcwd, most of the cost
// of a small file. A stat of the folder's name per request notices a folder
// replaced meanwhile. Whatever openat2 refuses or cannot do (an absolute
// link that points inside, an older kernel) takes the canonical() way of
// resolve_static_path, which decides as before.
class StaticFolder {
 public:
  explicit StaticFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  struct Found {
    std::filesystem::path path;
    std::shared_ptr<const FileDescriptor> fd;
    struct stat st;
  };
  // The regular file `name` (decoded) below the folder, open; nullopt where
  // resolve_static_path finds none.
  std::optional<Found> open(std::string_view name) const {
    if (!plausible_static_name(name)) return std::nullopt;
    if (const auto dir = this->dir()) {
      open_how how{};
      how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      const std::string relative(name);
      const int fd =
          static_cast<int>(::syscall(SYS_openat2, dir->get(), relative.c_str(), &how, sizeof how));
      if (fd >= 0)
        return regular({folder_ / relative, std::make_shared<const FileDescriptor>(fd), {}});
    }
    const auto file = resolve_static_path(folder_, name);
    if (!file) return std::nullopt;
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return regular({*file, std::make_shared<const FileDescriptor>(fd), {}});
  }

 private:
  static std::optional<Found> regular(Found f) {
    if (::fstat(f.fd->get(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) return std::nullopt;
    return f;
  }

  // The open folder, opened again when its name now means another one.
  std::shared_ptr<const FileDescriptor> dir() const {
    struct stat now {};
    if (::stat(folder_.c_str(), &now) != 0) return nullptr;
    std::lock_guard lock(mu_);
    if (!dir_ || now.st_ino != ino_ || now.st_dev != dev_) {
      dir_.reset();
      const int fd = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return nullptr;
      auto opened = std::make_shared<const FileDescriptor>(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0) return nullptr;
      dir_ = std::move(opened);
      ino_ = st.st_ino;
      dev_ = st.st_dev;
    }
    return dir_;
  }

  std::filesystem::path folder_;
  mutable std::mutex mu_;  // guards dir_, ino_ and dev_
  mutable std::shared_ptr<const FileDescriptor> dir_;
  mutable ino_t ino_ = 0;
  mutable dev_t dev_ = 0;
};

HttpResponse serve_static(const StaticFolder& folder, const HttpRequest& request,
                          std::string_view name) {
  auto found = folder.open(name);
  if (!found) return error_response(404);
  const struct stat& st = found->st;
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx\"",
                static_cast<unsigned long long>(st.st_mtim.tv_sec),
                static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                static_cast<unsigned long long>(st.st_size));
  HttpResponse r;
  // With "v" the URL changes whenever the file does, so it may be kept a year.
  const std::string cache =
      query_has_arg(request.query, "v") ? "public, max-age=31536000" : "no-cache";
  if (const auto inm = request.header("If-None-Match"); inm && etag_matches(*inm, etag)) {
    r.status = http_status_text(304);
    r.headers = {{"ETag", etag}, {"Cache-Control", cache}};
    return r;
  }
  r.headers = {{"Content-Type", content_type_for(found->path)},
               {"Content-Length", std::to_string(st.st_size)},
               {"Last-Modified", http_time(st.st_mtim.tv_sec)},
               {"ETag", etag},
               {"Cache-Control", cache}};
  r.body = HttpFileBody{std::move(found->path), std::move(found->fd)};
  return r;
}

}  // namespace

struct HttpRouter::Segment {
  enum Kind { kLiteral, kParam, kUint, kPath } kind = kLiteral;
  std::string text;  // the literal, or the parameter's name
};

struct HttpRouter::Route {
  std::set<std::string> methods;
  std::vector<Segment> segments;
  RouteHandler handler;

  std::optional<RouteParams> match(std::string_view path) const {
    const auto parts = split_path(path);
    RouteParams params;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      if (s.kind == Segment::kPath) {
        if (i >= parts.size()) return std::nullopt;
        // The raw rest of the path, decoded as a whole.
        const std::size_t offset = parts[i].data() - path.data();
        std::string rest = percent_decode(path.substr(offset));
        if (rest.empty()) return std::nullopt;
        params[s.text] = std::move(rest);
        return params;
      }
      if (i >= parts.size()) return std::nullopt;
      std::string value = percent_decode(parts[i]);
      switch (s.kind) {
        case Segment::kLiteral:
          if (value != s.text) return std::nullopt;
          break;
        case Segment::kUint:
          if (value.empty() || !std::all_of(value.begin(), value.end(),
                                            [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
          params[s.text] = std::move(value);
          break;
        case Segment::kParam:
          // Decoded first, then matched: a "%2F" makes no segment of its own,
          // so an id can never carry a path into a message or a file name.
          if (value.empty() || value.find('/') != std::string::npos) return std::nullopt;
          params[s.text] = std::move(value);
          break;
        case Segment::kPath:
          break;
      }
    }
    if (parts.size() != segments.size()) return std::nullopt;
    return params;
  }
};

HttpRouter& HttpRouter::route(std::initializer_list<std::string_view> methods,
                              std::string_view pattern, RouteHandler handler) {
  if (pattern.empty() || pattern.front() != '/')
    throw Error("route pattern must begin with \"/\": " + std::string(pattern));
  auto r = std::make_shared<Route>();
  for (auto m : methods) r->methods.emplace(m);
  const auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    Segment s;
    if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
      std::string_view name = p.substr(1, p.size() - 2);
      s.kind = Segment::kParam;
      if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        const auto type = name.substr(colon + 1);
        name = name.substr(0, colon);
        if (type == "uint") {
          s.kind = Segment::kUint;
        } else if (type == "path" && i + 1 == parts.size()) {
          s.kind = Segment::kPath;
        } else {
          throw Error("route pattern: bad parameter " + std::string(p));
        }
      }
      s.text = std::string(name);
    } else {
      s.text = std::string(p);
    }
    r->segments.push_back(std::move(s));
  }
  r->handler = std::move(handler);
  routes_.push_back(std::move(r));
  return *this;
}

HttpRouter& HttpRouter::static_files(std::string_view prefix, std::filesystem::path folder) {
  std::string pattern(prefix);
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  pattern += "/{path:path}";
  return get(pattern, [folder = std::make_shared<const StaticFolder>(std::move(folder))](
                          const HttpRequest& request, const RouteParams& params) {
    return serve_static(*folder, request, params.find("path")->second);
  });
}

HttpResponse HttpRouter::handle(const HttpRequest& request) const {
  const bool head = request.method == "HEAD";
  const Route* chosen = nullptr;
  RouteParams params;
  std::set<std::string> allowed;
  for (const auto& route : routes_) {
    auto m = route->match(request.path);
    if (!m) continue;
    for (const auto& method : route->methods) allowed.insert(method);
    if (route->methods.contains("GET")) allowed.insert("HEAD");
    if (!chosen &&
        (route->methods.contains(request.method) || (head && route->methods.contains("GET")))) {
      chosen = route.get();
      params = std::move(*m);
    }
  }
  allowed.insert("OPTIONS");

  HttpResponse response;
  if (!chosen && allowed.size() == 1) {
    response = error_response(404);
  } else if (!chosen && request.method == "OPTIONS") {
    // Preflight (or a plain OPTIONS): which methods the path takes.
    response = text_response("");
    response.add_header("Allow", join(allowed));
    if (request.header("Origin") && request.header("Access-Control-Request-Method")) {
      response.add_header("Access-Control-Allow-Methods", join(allowed));
      if (const auto h = request.header("Access-Control-Request-Headers"))
        response.add_header("Access-Control-Allow-Headers", std::string(*h));
    }
  } else if (!chosen) {
    response = error_response(405);
    response.add_header("Allow", join(allowed));
  } else {
    try {
      response = chosen->handler(request, params);
    } catch (...) {
      log_failure(LogLevel::kError, "request failed: " + request.method + " " + request.target,
                  std::current_exception());
      response = error_response(500);
    }
    if (head && !status_has_no_body(response.status_code())) {
      // Same headers as the GET answer, no body.
      if (auto* s = std::get_if<std::string>(&response.body)) {
        if (!response.header("Content-Length"))
          response.set_header("Content-Length", std::to_string(s->size()));
        response.body = std::string();
      } else if (std::holds_alternative<HttpFileBody>(response.body) &&
                 response.header("Content-Length")) {
        response.body = std::string();
      }
    }
  }
  // A byte-string body has a known length; saying so lets the server keep the
  // connection and compress the body. A 304 has no body to measure: a length
  // there would have to be the full answer's.
  if (const auto* s = std::get_if<std::string>(&response.body);
      s && !response.header("Content-Length") && !status_has_no_body(response.status_code()))
    response.set_header("Content-Length", std::to_string(s->size()));
  if (!response.header("Access-Control-Allow-Origin"))
    response.add_header("Access-Control-Allow-Origin", "*");
  return response;
}

HttpApp HttpRouter::app() const {
  auto frozen = std::make_shared<const HttpRouter>(*this);
  return [frozen](const HttpRequest& request, std::ostream&) { return frozen->handle(request); };
}

std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& folder,
                                                         std::string_view name) {
  namespace fs = std::filesystem;
  if (!plausible_static_name(name)) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // canonical() follows symbolic links, so a link pointing out shows here.
  const fs::path file = fs::canonical(base / fs::path(std::string(name)), ec);
  if (ec) return std::nullopt;
  const fs::path rel = file.lexically_relative(base);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string static_url(const std::filesystem::path& folder, std::string_view name) {
  const auto file = folder / std::filesystem::path(std::string(name));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw Error("static_url: cannot read " + file.string());
  // The fraction of the modification time is cut off.
  return "static/" + std::string(name) + "?v=" + std::to_string(st.st_mtim.tv_sec);
}

std::string content_type_for(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, std::string, std::less<>> kTypes{
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

HttpResponse text_response(std::string body, std::string content_type) {
  HttpResponse r;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

HttpResponse json_response(std::string json_text) {
  return text_response(std::move(json_text), "application/json");
}

HttpResponse error_response(int code) {
  HttpResponse r = text_response(http_status_text(code) + "\n", "text/plain; charset=utf-8");
  r.status = http_status_text(code);
  return r;
}

}  // namespace dunra
