#include "dunralib/plant/file_exchange.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dunralib/formats/error.hpp"

namespace dunra {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool is_tmp_fn(std::string_view name) {
  return ends_with(name, "_") || name.find("._") != std::string_view::npos ||
         ends_with(name, ".tmp") || ends_with(name, ".wrk") || ends_with(name, ".wrd");
}

std::string strip_fn(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

std::filesystem::path copy_safe_tmp_path(const std::filesystem::path& destination) {
  std::string tmp = destination.string();
  if (!tmp.empty()) tmp.back() = '_';
  return tmp;
}

void copy_safe(const std::filesystem::path& source, const std::filesystem::path& destination) {
  const std::filesystem::path tmp = copy_safe_tmp_path(destination);
  auto fail = [&](const std::string& what, int err) {
    throw Error(fmt::format("copy of {} to {} failed: {}: {}", source.string(),
                            destination.string(), what, std::strerror(err)));
  };
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail("cannot open source", errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot stat source", errno);
  Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) fail("cannot create " + tmp.string(), errno);
  // From here on a failure must not leave the temporary file behind: a peer
  // skips it, but it would lie there for good.
  auto fail_tmp = [&](const std::string& what) {
    const int err = errno;
    ::close(out.fd);
    out.fd = -1;
    ::unlink(tmp.c_str());
    fail(what, err);
  };
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_tmp("read failed");
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail_tmp("write failed");
      }
      done += w;
    }
  }
  // The mode is set on the descriptor, after the content, so the umask of the
  // create cannot narrow it.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) fail_tmp("cannot set permissions");
  // The content must be on disk before the rename makes it the file of record.
  if (::fsync(out.fd) != 0) fail_tmp("sync failed");
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("close failed", err);
  }
  if (::rename(tmp.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("rename failed", err);
  }
}

std::vector<std::string> list_regular_files(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::error_code ec;
    if (entry.is_regular_file(ec) && !ec) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace dunra
