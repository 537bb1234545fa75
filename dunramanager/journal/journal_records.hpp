// The batch journal's lines as typed records, read fast: the production
// report reads a month of lines (tens of megabytes) for one request, which a
// general JSON tree takes seconds over, so these readers pick only the fields
// the report uses straight out of the text. Plain values; the readers may be
// called on any thread (the web routes call them on connection threads while
// the loop thread appends, which is safe because only whole lines are read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunra {

struct JournalMaterialRecord {
  std::string key;
  std::string name;  // empty when the line has none
  std::string type;
  std::optional<std::int64_t> silo;
  std::optional<double> requested, dosed, deviation_kg, deviation_pct, tolerance_pct;
  std::string verdict;
};

struct JournalRecord {
  enum class Kind { kDosed, kCompleted, kOther };
  Kind kind = Kind::kOther;
  std::optional<double> t;
  std::string date, time;
  // Which batch the line is about, as the journal's readers compare it: the
  // texts of "order_id", "order_number" and "sequence" (a number as its
  // number text); absent when null or missing.
  std::optional<std::string> order_id, order_number, sequence_text;
  std::optional<std::int64_t> sequence;
  std::optional<std::string> recipe_number, recipe_name;
  std::optional<double> volume, consistency_target, consistency;
  std::string tolerance_set;
  std::vector<JournalMaterialRecord> materials;

  // Whether the line names a batch (a sequence and an order number); lines
  // that do not each stand for themselves.
  bool names_a_batch() const { return sequence_text && order_number; }
  // The batch's identity text: order id, order number and sequence.
  std::string batch_key() const;
};

// The record of one journal line; nullopt when the line is not a JSON object
// (a torn last line after a crash, say). Fields of another type than the
// journal writes are taken as absent. Never throws for the text's sake.
std::optional<JournalRecord> parse_journal_record(std::string_view line);

// Calls `each` with the record of every line of the journal files in `dir`
// dated `from` to `to` (both included), oldest file first, in line order. A
// line that is not a JSON object is skipped with a warning naming the file
// and line, and a file that cannot be read with a warning, as read_journal
// does. The record passed is reused for the next line (its allocations are
// what a month of lines would otherwise cost): copy what must be kept.
// Throws dunra::Error for a date that is not YYYY-MM-DD, and whatever `each`
// throws.
void for_each_journal_record(const std::filesystem::path& dir, const std::string& from,
                             const std::string& to,
                             const std::function<void(const JournalRecord&)>& each);

// The same records, kept.
std::vector<JournalRecord> read_journal_records(const std::filesystem::path& dir,
                                                const std::string& from, const std::string& to);

// The "dosed" records, each batch once: its first record, as dosed_once
// counts them over the same lines. Indexes into `records`.
std::vector<std::size_t> dosed_records_once(const std::vector<JournalRecord>& records);

}  // namespace dunra
