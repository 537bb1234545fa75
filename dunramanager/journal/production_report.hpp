// The production report: what the plant produced and consumed over a day, a
// shift or a range of days, read out of the batch journal, for the plant
// manager's morning reconciliation against stock and deliveries and for the
// quality staff (batches out of tolerance, consistency against its target).
// Pure functions of the records and the period passed in; any thread may call
// them (the web routes do, on connection threads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunramanager/journal/journal_records.hpp"

namespace dunra {

// A period the report cannot be made for; the message is a short reason for
// the caller ("from: not a date (YYYY-MM-DD)").
class ReportQueryError : public Error {
 public:
  using Error::Error;
};

// The longest period a report covers, in days.
inline constexpr int kReportMaxDays = 366;

struct ReportPeriod {
  std::string from, to;                           // "YYYY-MM-DD", both included
  std::optional<std::string> from_time, to_time;  // "HH:MM", Prague time
  double start = 0, end = 0;                      // [start, end) in seconds since the epoch
};

// The period of a query. `from` is required; `to` defaults to `from`. The
// period starts on `from` at `from_time` (midnight without one) and ends on
// `to` at `to_time`, or at the end of that day without one; both times are
// Prague wall-clock times, so a night shift is
//   from=2026-12-16&from_time=22:00&to=2026-12-17&to_time=06:00
// Throws ReportQueryError for a date that is not a calendar day written
// YYYY-MM-DD, a time that is not HH:MM, a period that ends before it starts
// or lasts longer than kReportMaxDays days.
ReportPeriod report_period(const std::optional<std::string>& from,
                           const std::optional<std::string>& to,
                           const std::optional<std::string>& from_time,
                           const std::optional<std::string>& to_time);

// The dates of the journal files a report of `period` reads: a day more on
// each side. The day before holds the first record of a batch whose first
// evidence came again just after midnight (so the batch is not counted
// twice); the day after holds the second evidences of the last batches.
std::pair<std::string, std::string> report_file_dates(const ReportPeriod& period);

struct ReportRecipe {
  std::optional<std::string> recipe_number, recipe_name;
  std::int64_t orders = 0, batches = 0;
  double volume = 0;  // m3
};

// Consumption of one material from one silo.
struct ReportMaterial {
  std::string name;  // the material's name, else its key
  std::string type;
  std::optional<std::int64_t> silo;
  double requested = 0, dosed = 0;  // kg, over every row that has the weight
  std::int64_t batches = 0;         // rows of the material
  std::int64_t incomplete = 0;      // rows missing the requested or the dosed weight
};

struct ReportOrder {
  std::optional<std::string> order_id, order_number, recipe_number, recipe_name;
  std::int64_t batches = 0, batches_out_of_tolerance = 0;
  double volume = 0;
  // The first evidence of its first and last batch in the period.
  std::optional<double> first_t, last_t;
};

// A material class in one batch: the class's material furthest from its
// request stands for it.
struct ReportClassDeviation {
  std::string type;
  std::optional<double> deviation_pct, tolerance_pct;  // of that material
  bool out = false;                                    // a material of the class is out
};

struct ReportBatch {
  std::optional<double> t;
  std::string date, time, tolerance_set;
  std::optional<std::string> order_id, order_number, recipe_number, recipe_name;
  std::optional<std::int64_t> sequence;
  std::optional<double> volume, consistency_target;
  std::optional<double> consistency;  // of the batch's last "completed" record
  std::size_t recipe = 0, order = 0;  // indexes into the report's recipes and orders
  std::vector<JournalMaterialRecord> out_of_tolerance;  // its materials judged "out"
  std::vector<ReportClassDeviation> classes;            // in the order of material_classes
};

struct ProductionReport {
  ReportPeriod period;
  std::vector<ReportBatch> batches;           // in journal order
  std::vector<ReportRecipe> recipes;          // by recipe number, then name
  std::vector<ReportMaterial> materials;      // by class, name, silo
  std::vector<ReportOrder> orders;            // by their first batch
  std::vector<std::size_t> out_of_tolerance;  // batches with a material "out"
  std::vector<std::string> tolerance_sets;    // the sets the batches were judged by
  double volume = 0;
};

// Builds the report of `period` from journal records given one at a time in
// journal order (those of report_file_dates). A batch counts once, as
// dosed_once counts it; it belongs to the period when the time "t" of its
// first record lies within it (a record without a time: when its date does
// and the period has no times). Volumes are the batches' requested volumes;
// a batch without one adds nothing to the volume. One thread at a time.
class ProductionReportBuilder {
 public:
  explicit ProductionReportBuilder(ReportPeriod period);
  ~ProductionReportBuilder();
  ProductionReportBuilder(const ProductionReportBuilder&) = delete;
  ProductionReportBuilder& operator=(const ProductionReportBuilder&) = delete;

  void add(const JournalRecord& record);
  // The report; the builder is spent.
  ProductionReport finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The report of `period` over `records` (see ProductionReportBuilder).
ProductionReport production_report(const std::vector<JournalRecord>& records,
                                   const ReportPeriod& period);

// The report of `period` from the journal files in `dir` (those of
// report_file_dates, read with for_each_journal_record); an empty `dir` gives
// an empty report.
ProductionReport production_report_from_journal(const std::filesystem::path& dir,
                                                const ReportPeriod& period);

// The report as JSON text (one line): "from", "to", "from_time", "to_time",
// "start", "end"; "batches", "volume", "orders" (how many),
// "batches_out_of_tolerance", "tolerance_sets"; "recipes" (each
// "recipe_number", "recipe_name", "orders", "batches", "volume");
// "materials" (each "name", "type", "silo", "requested", "dosed",
// "difference" and "difference_pct" (dosed less requested; the percentage
// null without a request), "batches", "incomplete"); "out_of_tolerance"
// (each "order_id", "order_number", "sequence", "date", "time", "t",
// "recipe_number", "recipe_name", "tolerance_set" and the "materials" out of
// tolerance with their "key", "name", "type", "silo", "requested", "dosed",
// "deviation_kg", "deviation_pct", "tolerance_pct"); "order_list" (each
// "order_id", "order_number", "recipe_number", "recipe_name", "batches",
// "volume", "batches_out_of_tolerance", "first_t", "last_t"); and "series"
// for the charts, one entry per batch in columns ("t", "order" (index into
// "order_list"), "sequence", "recipe" (index into "recipes"), "volume",
// "consistency", "consistency_target") with "deviation": per material class
// that occurs, its "type" and per batch with such a material ("batch": index
// into the columns) its "deviation_pct", "tolerance_pct" and "out" (1 or 0)
// as ReportClassDeviation has them. Weights in kg, volumes in m3, sums
// unrounded, numbers as format_float writes them (a number that is not
// finite as null).
std::string production_report_json(const ProductionReport& report);

// The same tables as CSV (csv.hpp): the period and its totals, then the
// recipes, the materials, the batches out of tolerance (one row per material
// out) and the orders, each table under a row with its name and a header
// row, tables separated by an empty row.
std::string production_report_csv(const ProductionReport& report);

}  // namespace dunra
