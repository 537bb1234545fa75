#include "dunramanager/journal/journal.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/runtime/prague_clock.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date and part of a journal file's name ("journal-DATE.jsonl" is part 0,
// "journal-DATE.N.jsonl" part N); nothing for any other name.
std::optional<std::pair<std::string, int>> journal_name_parts(std::string_view name) {
  constexpr std::string_view kPrefix = "journal-", kSuffix = ".jsonl";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() < 10 || !is_journal_date(name.substr(0, 10))) return std::nullopt;
  std::pair<std::string, int> out{std::string(name.substr(0, 10)), 0};
  name.remove_prefix(10);
  if (name.empty()) return out;
  if (name[0] != '.' || !all_digits(name.substr(1))) return std::nullopt;
  name.remove_prefix(1);
  // A part number past int is no file the journal wrote.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), out.second);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return out;
}

// Writes all of `text` to `fd`, going on after a short write.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The new file's name must survive a power cut too, not only its content.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

BatchJournal::BatchJournal(fs::path dir, BatchTolerances tolerances, std::uintmax_t max_bytes)
    : dir_(std::move(dir)), tolerances_(std::move(tolerances)), max_bytes_(max_bytes) {}

std::string journal_file_name(const std::string& date, int part) {
  return part == 0 ? "journal-" + date + ".jsonl"
                   : "journal-" + date + "." + std::to_string(part) + ".jsonl";
}

std::string journal_date(double t) {
  const PragueDateTime p = prague_date_time(t);  // DD.MM.YYYY
  return p.date.substr(6, 4) + "-" + p.date.substr(3, 2) + "-" + p.date.substr(0, 2);
}

bool is_journal_date(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) &&
         all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2));
}

int BatchJournal::part_for(const std::string& date) const {
  for (int part = 0;; ++part) {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / journal_file_name(date, part), ec);
    if (ec || size < max_bytes_) return part;
  }
}

fs::path BatchJournal::file_for(const std::string& date) const {
  return dir_ / journal_file_name(date, part_for(date));
}

std::string BatchJournal::date_of(const Value& line) const {
  const Value& d = line.is_object() && line.contains("date") ? line["date"] : Value();
  std::string date = d.is_string() ? d.get<std::string>() : std::string();
  if (!is_journal_date(date)) {
    date = journal_date(wall_clock_now());
  }
  return date;
}

std::string journal_line_text(const Value& line) {
  return to_json_text(line, JsonStyle{.indent = -1, .compact = true});
}

void BatchJournal::append(const Value& line) const {
  write_line(date_of(line), journal_line_text(line));
}

void BatchJournal::append_text(const std::string& text, bool once) const {
  Value line;
  try {
    line = Value::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("journal line is not JSON: ") + e.what());
  }
  const std::string date = date_of(line);
  if (once && ends_with_line(date, text + "\n")) return;
  write_line(date, text);
}

bool BatchJournal::ends_with_line(const std::string& date, const std::string& text) const {
  // A line appended before a crash is among the last few: the tail of the
  // file it went to (the newest part, or the one before when that filled up)
  // is enough.
  constexpr std::uintmax_t kTail = 1u << 20;
  const int newest = part_for(date);
  for (int part = newest; part >= 0 && part >= newest - 1; --part) {
    std::ifstream in(dir_ / journal_file_name(date, part), std::ios::binary);
    if (!in) continue;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uintmax_t>(in.tellg());
    const std::uintmax_t from = size > kTail ? size - kTail : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string tail(size - from, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // Whole lines only: at the start of the file or after a line end.
    for (auto pos = tail.find(text); pos != std::string::npos; pos = tail.find(text, pos + 1))
      if ((pos == 0 && from == 0) || (pos > 0 && tail[pos - 1] == '\n')) return true;
  }
  return false;
}

bool BatchJournal::has_batch_line(std::string_view kind, const std::string& order_id,
                                  std::int64_t sequence, double t) const {
  const std::string needle =
      "\"order_id\":" + to_json_text(Value(order_id), JsonStyle{.indent = -1});
  for (const double when : {t - 86400.0, t}) {
    const std::string date = journal_date(when);
    for (int part = 0;; ++part) {
      std::ifstream in(dir_ / journal_file_name(date, part), std::ios::binary);
      if (!in) break;
      for (std::string text; std::getline(in, text);) {
        if (text.find(needle) == std::string::npos) continue;
        Value line;
        try {
          line = Value::parse(text);
        } catch (const nlohmann::json::exception&) {
          continue;  // a torn line
        }
        if (line.value("kind", "") == kind && line.value("order_id", "") == order_id &&
            line.value("sequence", Value()) == Value(sequence) && !line.value("repeat", false))
          return true;
      }
    }
  }
  return false;
}

void BatchJournal::write_line(const std::string& date, const std::string& line_text) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) throw Error("cannot create journal directory " + dir_.string() + ": " + ec.message());
  const fs::path file = file_for(date);
  const bool existed = fs::exists(file, ec);
  // One write of the whole line to a file opened for appending: lines of
  // two writers never interleave and a reader sees whole lines or a torn
  // last one, which it skips.
  const std::string text = line_text + "\n";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("cannot open journal " + file.string() + ": " + std::strerror(errno));
  // A line torn by a crash has no end: the new line must not be glued to it.
  std::string prefix;
  char last = '\n';
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') prefix = "\n";
  const bool ok = write_all(fd, prefix + text) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) throw Error("cannot write journal " + file.string() + ": " + std::strerror(err));
  if (!existed) sync_directory(dir_);
}

std::vector<fs::path> journal_files(const fs::path& dir, const std::optional<std::string>& from,
                                    const std::optional<std::string>& to) {
  // (date, part) -> path, so the files come in the order they were written.
  std::map<std::pair<std::string, int>, fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto parts = journal_name_parts(it->path().filename().string());
    if (!parts) continue;
    const std::string& date = parts->first;
    if ((from && date < *from) || (to && date > *to)) continue;
    files[std::move(*parts)] = it->path();
  }
  std::vector<fs::path> out;
  for (auto& [key, path] : files) out.push_back(std::move(path));
  return out;
}

std::vector<Value> read_journal(const fs::path& dir, const JournalQuery& query) {
  for (const auto* d : {&query.from, &query.to})
    if (*d && !is_journal_date(**d)) throw Error("not a date (YYYY-MM-DD): " + **d);
  // A cheap look for the id before parsing: most lines are other orders'.
  std::string needle;
  if (query.order_id)
    needle = "\"order_id\":" + to_json_text(Value(*query.order_id), JsonStyle{.indent = -1, .compact = true});
  std::vector<Value> out;
  for (const auto& path : journal_files(dir, query.from, query.to)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      spdlog::warn("cannot read journal {}", path.string());
      continue;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (text.empty() || (!needle.empty() && text.find(needle) == std::string::npos)) continue;
      std::optional<Value> parsed = try_parse_json(text);
      if (!parsed || !parsed->is_object()) {
        spdlog::warn("journal {} line {} is not a record, skipped", path.string(), number);
        continue;
      }
      Value& v = *parsed;
      if (query.order_id) {
        const Value& id = v.contains("order_id") ? v["order_id"] : Value();
        if (!id.is_string() || id.get<std::string>() != *query.order_id) continue;
      }
      out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace dunra
