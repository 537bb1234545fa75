// The batch journal: the production record of every batch the plant dosed,
// one JSON object per line, appended to a file per day (and a further file of
// the day when one grows too large) in the log directory, never rewritten.
// The loop thread appends (through the instance the start-up makes and hands
// to the loop); the web routes and dunratool read the files, which is safe
// while lines are appended because only whole lines are taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunramanager/journal/tolerances.hpp"

namespace dunra {

class BatchJournal {
 public:
  // Files above this size are continued in the next file of the same day.
  static constexpr std::uintmax_t kDefaultMaxBytes = 64ull << 20;

  BatchJournal(std::filesystem::path dir, BatchTolerances tolerances,
               std::uintmax_t max_bytes = kDefaultMaxBytes);

  // Appends `line` as one line of JSON to the file of its "date" member
  // ("YYYY-MM-DD"; today's Prague date when missing), creating the
  // directory and file as needed, and flushes it to the disk (fsync) before
  // returning. Throws dunra::Error naming the file when anything fails.
  void append(const Value& line) const;

  // Appends a line already rendered by journal_line_text. With `once`, not
  // when the same line is among the last lines of its day's newest files:
  // for a line whose append may have happened just before a crash. Throws
  // as append, and for a text that is not a JSON line.
  void append_text(const std::string& text, bool once) const;

  // Whether the journal files of the Prague date of `t` and the day before
  // hold a line of `kind` ("dosed", "completed") for the order and sequence
  // that is not a repeat. Reads those files whole: for the rare evidence of
  // an order that has left the queue, whose earlier lines only the journal
  // knows. Files that cannot be read count as empty.
  bool has_batch_line(std::string_view kind, const std::string& order_id, std::int64_t sequence,
                      double t) const;

  const std::filesystem::path& dir() const { return dir_; }
  const BatchTolerances& tolerances() const { return tolerances_; }

 private:
  int part_for(const std::string& date) const;
  bool ends_with_line(const std::string& date, const std::string& text) const;
  void write_line(const std::string& date, const std::string& text) const;
  std::filesystem::path file_for(const std::string& date) const;
  std::string date_of(const Value& line) const;

  std::filesystem::path dir_;
  BatchTolerances tolerances_;
  std::uintmax_t max_bytes_;
};

// The text of a journal line as the journal holds it, without its line end.
std::string journal_line_text(const Value& line);

// "journal-YYYY-MM-DD.jsonl" for the day's first file, then
// "journal-YYYY-MM-DD.1.jsonl" and so on.
std::string journal_file_name(const std::string& date, int part);

// The Prague date of `t` as "YYYY-MM-DD".
std::string journal_date(double t);

// Whether `s` has the shape of a journal date: "YYYY-MM-DD", digits and
// dashes (the ranges are not checked).
bool is_journal_date(std::string_view s);

// The journal files in `dir` whose date lies from `from` to `to` (both
// included; either absent: no bound), oldest first and each day's parts in
// the order they were written. A missing directory gives none.
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& dir,
                                                 const std::optional<std::string>& from,
                                                 const std::optional<std::string>& to);

struct JournalQuery {
  std::optional<std::string> from;      // first date "YYYY-MM-DD", included
  std::optional<std::string> to;        // last date, included
  std::optional<std::string> order_id;  // only this order's lines
};

// The lines of the journal files in `dir` whose date lies within the query,
// oldest file first, in file order; only lines of the order when one is
// given. A line that is not a JSON object (a torn last line after a crash,
// say, or one nested deeper than kMaxNesting) is skipped with a warning
// naming the file and line; a file that
// cannot be read is skipped with a warning. A missing directory gives no
// lines. Throws dunra::Error for a date that is not YYYY-MM-DD.
std::vector<Value> read_journal(const std::filesystem::path& dir, const JournalQuery& query);

}  // namespace dunra
