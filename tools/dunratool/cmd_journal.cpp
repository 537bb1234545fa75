// dunratool journal: the batch journal over a period, batch by batch, with a
// summary per material; or its material rows as CSV for the quality staff.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/journal/report.hpp"
#include "dunramanager/startup.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

using dunra::Value;

// Null prints as "-", strings without quotes, integers exactly, and other numbers with `digits`
// fixed decimals. For example, 12.5 with digits 2 gives "12.50", but the integer 7 gives "7"
// because the integer branch comes first. Arrays and objects print as one-line JSON.
std::string cell(const Value& v, int digits = -1) {
  if (v.is_null()) return "-";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return digits < 0 ? dunra::to_json_text(v) : fmt::format("{:.{}f}", v.get<double>(), digits);
  return dunra::to_json_text(v, dunra::JsonStyle{.indent = -1});
}

// Returns a shared static null for a non-object or a missing key, so lookups can be chained on
// partial lines. The returned reference stays valid after the call because kNull is static.
const Value& at(const Value& v, const char* key) {
  static const Value kNull;
  return v.is_object() && v.contains(key) ? v[key] : kNull;
}

// At most `n` characters of UTF-8 text, never cutting one in half.
std::string prefix(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  // Each step takes the lead byte and then skips the continuation bytes (top bits 10). So with n =
  // 1, a string starting with a two-byte character returns both of its bytes, never just one.
  for (std::size_t chars = 0; i < s.size() && chars < n; ++chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

void print_text(const std::vector<Value>& lines, const Value& summary) {
  std::size_t batches = 0;
  // The header uses the same widths as the rows, so the columns line up. Only the recipe column is
  // cut; a longer order ID or problem list pushes the later columns to the right.
  std::cout << fmt::format("{:<12} {:>7} {:<10} {:<8} {:<24} {:>7} {:>4}  {}\n", "order", "batch",
                           "date", "time", "recipe", "m3", "out", "problems");
  // Only the lines that dunra::dosed_once returns are printed and counted, not every line read.
  for (const Value* lp : dunra::dosed_once(lines)) {
    const Value& l = *lp;
    ++batches;
    std::string recipe = cell(at(l, "recipe_number"));
    // The recipe number and name are joined and then cut to 24 characters by prefix, so the recipe
    // column keeps its width.
    if (!at(l, "recipe_name").is_null()) recipe += " " + cell(at(l, "recipe_name"));
    std::string problems;
    // Problems are joined with "; " onto one line; a line with no "problems" key leaves the column
    // empty.
    for (const auto& p : at(l, "problems")) problems += (problems.empty() ? "" : "; ") + cell(p);
    std::cout << fmt::format("{:<12} {:>7} {:<10} {:<8} {:<24} {:>7} {:>4}  {}\n",
                             cell(at(l, "order_id")),
                             cell(at(l, "sequence")) + "/" + cell(at(l, "total")),
                             cell(at(l, "date")), cell(at(l, "time")), prefix(recipe, 24),
                             cell(at(l, "volume"), 2), cell(at(l, "out_of_tolerance")), problems);
  }
  // The count is the number of rows printed above, not the number of journal lines.
  std::cout << fmt::format("\n{} batches\n\nSummary per material\n", batches);
  std::cout << fmt::format("{:<20} {:<10} {:>7} {:>13} {:>13} {:>10} {:>10} {:>11} {:>4} {:>8}\n",
                           "material", "type", "batches", "requested kg", "dosed kg", "mean kg",
                           "mean %", "worst %", "out", "unjudged");
  for (const auto& s : summary)
    std::cout << fmt::format(
        "{:<20} {:<10} {:>7} {:>13} {:>13} {:>10} {:>10} {:>11} {:>4} {:>8}\n",
        prefix(cell(at(s, "material")), 20), cell(at(s, "type")), cell(at(s, "batches")),
        cell(at(s, "requested_kg"), 1), cell(at(s, "dosed_kg"), 1),
        cell(at(s, "mean_deviation_kg"), 2), cell(at(s, "mean_deviation_pct"), 2),
        cell(at(s, "worst_deviation_pct"), 2), cell(at(s, "out_of_tolerance")),
        cell(at(s, "unjudged")));
}

int run_journal(const Args& args) {
  // No plant options are accepted; --from, --to, --order and --dir take values, while --csv and
  // --json are bare flags.
  const PlantArgs a = parse_plant_args(args, {}, {"--from", "--to", "--order", "--dir"},
                                       {"--csv", "--json"});
  if (!a.positional.empty()) throw UsageError{"journal takes no positional arguments"};
  if (a.flags.count("--csv") && a.flags.count("--json"))
    throw UsageError{"--csv and --json exclude each other"};
  setup_logging(a.verbose);
  dunra::JournalQuery q;
  // Both dates go through the same check. A malformed date is a UsageError, so the usage line is
  // printed with the message.
  for (const auto& [option, slot] : {std::pair{"--from", &q.from}, std::pair{"--to", &q.to}}) {
    const auto it = a.extra.find(option);
    if (it == a.extra.end()) continue;
    if (!dunra::is_journal_date(it->second))
      throw UsageError{fmt::format("{} needs a date YYYY-MM-DD, not '{}'", option, it->second)};
    *slot = it->second;
  }
  if (const auto it = a.extra.find("--order"); it != a.extra.end()) q.order_id = it->second;
  const auto dir_it = a.extra.find("--dir");
  // Without --dir, the journal is read from the directory that holds the resolved log file.
  const std::filesystem::path dir = dir_it != a.extra.end()
                                        ? std::filesystem::path(dir_it->second)
                                        : dunra::resolve_fixed_path(dunra::kLogFile).parent_path();
  std::error_code ec;
  // If the directory cannot be examined, it is reported as missing, the same as a path that does
  // not exist.
  if (!std::filesystem::is_directory(dir, ec))
    throw dunra::Error(fmt::format("{}: no journal directory", dir.string()));

  const std::vector<Value> lines = dunra::read_journal(dir, q);
  // CSV output returns before the summary is computed, so journal_summary runs only for the text
  // and JSON forms.
  if (a.flags.count("--csv")) {
    std::cout << dunra::journal_csv(lines);
    return 0;
  }
  const Value summary = dunra::journal_summary(lines);
  if (a.flags.count("--json")) {
    Value out = Value::object();
    out["lines"] = static_cast<std::int64_t>(lines.size());
    std::int64_t dosed = 0, completed = 0, out_batches = 0;
    // A batch counts as out of tolerance only when its count is an integer above 0; null or
    // non-integer values count as within. Inside this loop, the local `out` hides the result
    // object.
    for (const Value* l : dunra::dosed_once(lines)) {
      ++dosed;
      const Value& out = at(*l, "out_of_tolerance");
      if (out.is_number_integer() && out.get<std::int64_t>() > 0) ++out_batches;
    }
    // Completed batches are counted over all lines read, not only the lines that dosed_once
    // returns.
    for (const auto& l : lines)
      if (cell(at(l, "kind")) == "completed") ++completed;
    out["batches_dosed"] = dosed;
    out["batches_completed"] = completed;
    out["batches_out_of_tolerance"] = out_batches;
    out["summary"] = summary;
    std::cout << dunra::to_json_text(out) << "\n";
    return 0;
  }
  print_text(lines, summary);
  return 0;
}

const Command journal(
    "journal", "journal [--from DATE] [--to DATE] [--order ID] [--dir DIR] [--csv | --json] [--verbose]",
    "the batch journal (dates YYYY-MM-DD, from the log directory unless --dir) with a summary "
    "per material; --csv gives the material rows as CSV",
    &run_journal);

}  // namespace
}  // namespace dunratool
