// The production report: the fast journal reader agrees with the journal's
// tree reader line for line (torn and foreign lines included), periods are
// read strictly, and a day or a shift counts each batch once, by the time of
// its first record, with the consistency of a second evidence that came
// after midnight.
#include "dunramanager/journal/production_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/journal/report.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::production_report_test {
namespace {

namespace fs = std::filesystem;

// deviation_kg is always null here. The percentage is given only where a case needs it.
Value material(const char* key, const char* name, const char* type, int silo, Value rq, Value ds,
               const char* verdict, Value pct = nullptr) {
  return Value{{"key", key},           {"name", name},
               {"type", type},         {"silo", silo},
               {"requested", rq},      {"dosed", ds},
               {"correction", 0.0},    {"deviation_kg", nullptr},
               {"deviation_pct", pct}, {"tolerance_pct", 3.0},
               {"verdict", verdict}};
}

// A line as the journal writes it, at the Prague wall-clock time given.
Value dosed(const char* id, Value seq, const char* day, int h, int m, Value materials,
            const char* recipe = "C25", double volume = 2.0) {
  // Half a minute past the given minute. So 23:59 lies 30 s before midnight and 00:00 lies 30 s
  // after it, never on a boundary.
  const double t = prague_epoch(day, h, m) + 30.0;
  // Date and time are derived from t with the journal's own helpers, so they agree as in a written
  // line.
  return Value{{"kind", "dosed"},
               {"date", journal_date(t)},
               {"time", prague_date_time(t).time},
               {"t", t},
               {"file", std::string(id) + ".be1"},
               {"order_id", id},
               {"order_number", std::string("N-") + id},
               {"recipe_number", recipe},
               {"recipe_name", std::string("Beton ") + recipe},
               {"sequence", seq},
               {"total", 2},
               {"volume", volume},
               {"water_correction", 0.0},
               {"consistency_target", 120.0},
               {"tolerance_set", "EN"},
               {"materials", std::move(materials)},
               {"out_of_tolerance", 0},
               {"problems", Value::array()},
               {"repeat", false}};
}

Value completed(const char* id, int seq, const char* day, int h, int m, double consistency) {
  // Ten seconds past the given minute, so a completed line at the same minute as a dosed one comes
  // before it.
  const double t = prague_epoch(day, h, m) + 10.0;
  return Value{{"kind", "completed"},
               {"date", journal_date(t)},
               {"time", prague_date_time(t).time},
               {"t", t},
               {"order_id", id},
               {"order_number", std::string("N-") + id},
               {"sequence", seq},
               {"consistency", consistency},
               {"problems", Value::array()}};
}

JournalRecord record(const Value& line) {
  // One compact line, the form in which a journal line reaches the fast parser.
  const auto r = parse_journal_record(to_json_text(line, JsonStyle{.indent = -1, .compact = true}));
  if (!r) throw std::runtime_error("not a record: " + line.dump());
  return *r;
}

// Mirrors how the fast reader keeps text fields. Null becomes nothing, a string stays as it is,
// and any other value is kept as its JSON text.
std::optional<std::string> text_or_none(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : v.dump();
}

TEST(JournalRecords, ReadAsTheJournalsTreeReaderReadsThem) {
  testing::TempDir dir;
  const BatchJournal journal(dir.path(), default_batch_tolerances());
  // An id with a quote and a backslash, and a name with quotes, a comma and a non-ASCII letter, to
  // check the fast reader's unescaping.
  Value odd = dosed(
      "we\"ird\\id", 1, "2026-12-16", 8, 0,
      Value::array(
          {material("Cement1", "CEM \"I\" 42,5 R\u00e9", "Cement", 1, 300.0, 309.5, "out", 3.167),
           material("Water1", "Voda", "Water", 2, 150, nullptr, "no_dosed_weight")}));
  // A null material name, which the fast reader gives back as an empty name.
  odd["materials"][1]["name"] = nullptr;
  journal.append(odd);
  journal.append(dosed("A", 1, "2026-12-16", 9, 0, Value::array()));
  journal.append(dosed("A", 1, "2026-12-16", 9, 5, Value::array()));  // delivered again
  // Names no batch: both sequence and order number are null. It is appended twice.
  Value no_batch = dosed("B", nullptr, "2026-12-16", 9, 10, Value::array());
  no_batch["order_number"] = nullptr;
  journal.append(no_batch);
  journal.append(no_batch);
  journal.append(completed("A", 1, "2026-12-16", 9, 2, 131.5));
  journal.append(
      dosed("C", 1.0, "2026-12-17", 0, 5, Value::array()));  // a sequence written as a float
  {
    std::ofstream out(dir / "journal-2026-12-16.jsonl", std::ios::app | std::ios::binary);
    // Four lines that are not records: an array, an object followed by text, an empty line, and a
    // torn line.
    out << "[1,2]\n{\"kind\":\"dosed\"} x\n\n{\"kind\":\"dosed\",\"order_id\":\"A\",\"mat";
  }
  testing::LogCapture log;
  const std::vector<Value> tree = read_journal(dir.path(), {});
  // The date range covers both the 16th and 17th files, so the fast reader sees what the tree
  // reader sees.
  const std::vector<JournalRecord> fast =
      read_journal_records(dir.path(), "2026-12-01", "2026-12-31");
  // Both readers skip the same bad lines, so they return the same number of records.
  ASSERT_EQ(fast.size(), tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    SCOPED_TRACE(tree[i].dump());
    const Value& l = tree[i];
    const JournalRecord& r = fast[i];
    EXPECT_EQ(r.kind == JournalRecord::Kind::kDosed, l["kind"] == "dosed");
    EXPECT_EQ(r.t, l["t"].get<double>());
    EXPECT_EQ(r.date, l["date"]);
    EXPECT_EQ(r.order_id, text_or_none(l["order_id"]));
    EXPECT_EQ(r.recipe_name,
              l.contains("recipe_name") ? text_or_none(l["recipe_name"]) : std::nullopt);
    ASSERT_EQ(r.materials.size(), l.contains("materials") ? l["materials"].size() : 0u);
    for (std::size_t k = 0; k < r.materials.size(); ++k) {
      const Value& m = l["materials"][k];
      EXPECT_EQ(r.materials[k].name, m["name"].is_null() ? "" : m["name"].get<std::string>());
      EXPECT_EQ(r.materials[k].requested, m["requested"].get<double>());
      EXPECT_EQ(r.materials[k].dosed.has_value(), !m["dosed"].is_null());
      EXPECT_EQ(r.materials[k].verdict, m["verdict"]);
      EXPECT_EQ(r.materials[k].silo, m["silo"].get<std::int64_t>());
    }
  }
  EXPECT_EQ(fast[0].materials[0].name, "CEM \"I\" 42,5 R\u00e9");
  // A float sequence keeps its text "1.0" but gives no integer sequence.
  EXPECT_EQ(fast.back().sequence_text, "1.0");
  EXPECT_FALSE(fast.back().sequence.has_value());

  // The same batches once, as dosed_once counts them.
  std::vector<std::size_t> want;
  // The index of each line comes from its pointer's distance into tree.
  for (const Value* l : dosed_once(tree)) want.push_back(static_cast<std::size_t>(l - tree.data()));
  EXPECT_EQ(dosed_records_once(fast), want);
  EXPECT_EQ(want.size(), 5u);  // the odd one, A/1, B twice (no number), C/1

  // Three lines of the day's file are no records, each named in a warning
  // (the empty one is no line at all).
  for (const char* n : {"line 7 ", "line 8 ", "line 10 "})
    EXPECT_TRUE(log.has(std::string("journal-2026-12-16.jsonl ") + n + "is not a record"))
        << log.text();
  // A missing directory gives no records rather than an error.
  EXPECT_TRUE(read_journal_records(dir / "none", "2026-12-01", "2026-12-31").empty());
  // A badly written from-date throws, as in the tree reader.
  EXPECT_THROW(read_journal_records(dir.path(), "16.12.2026", "2026-12-31"), Error);
}

TEST(ReportPeriod, DaysShiftsAndRanges) {
  struct Case {
    const char* name;
    std::optional<std::string> from, to, from_time, to_time;
    double start, end;  // as Prague wall-clock times
  } cases[] = {
      {"a day", "2026-12-16", std::nullopt, std::nullopt, std::nullopt,
       prague_epoch("2026-12-16", 0, 0), prague_epoch("2026-12-17", 0, 0)},
      {"a range", "2026-12-01", "2026-12-31", std::nullopt, std::nullopt,
       prague_epoch("2026-12-01", 0, 0), prague_epoch("2027-01-01", 0, 0)},
      {"a shift", "2026-12-16", "2026-12-16", "06:00", "14:00", prague_epoch("2026-12-16", 6, 0),
       prague_epoch("2026-12-16", 14, 0)},
      {"a night shift", "2026-12-16", "2026-12-17", "22:00", "06:00",
       prague_epoch("2026-12-16", 22, 0), prague_epoch("2026-12-17", 6, 0)},
      {"the day summer time starts has 23 hours", "2026-03-29", std::nullopt, std::nullopt,
       std::nullopt, prague_epoch("2026-03-29", 0, 0),
       prague_epoch("2026-03-29", 0, 0) + 23 * 3600},
      {"a year", "2028-01-01", "2028-12-31", std::nullopt, std::nullopt,
       prague_epoch("2028-01-01", 0, 0), prague_epoch("2029-01-01", 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The end is exclusive. A day runs to the next midnight, a range to the midnight after its
    // last day, and a time pair to its to_time, on the to date when one is given.
    const ReportPeriod p = report_period(c.from, c.to, c.from_time, c.to_time);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.end, c.end);
  }
  // The journal file dates to read reach one day beyond the period on each side.
  EXPECT_EQ(
      report_file_dates(report_period("2027-01-01", std::nullopt, std::nullopt, std::nullopt)),
      std::make_pair(std::string("2026-12-31"), std::string("2027-01-02")));

  struct Bad {
    std::optional<std::string> from, to, from_time, to_time;
    const char* reason;
  } bad[] = {
      {std::nullopt, "2026-12-16", std::nullopt, std::nullopt, "from: missing (YYYY-MM-DD)"},
      {"16.12.2026", std::nullopt, std::nullopt, std::nullopt, "from: not a date (YYYY-MM-DD)"},
      {"2026-02-30", std::nullopt, std::nullopt, std::nullopt, "from: not a date (YYYY-MM-DD)"},
      {"2026-12-16", "2026-12-1", std::nullopt, std::nullopt, "to: not a date (YYYY-MM-DD)"},
      {"2026-12-16", "2026-12-15", std::nullopt, std::nullopt, "to: before from"},
      {"2026-12-16", std::nullopt, "6:00", std::nullopt, "from_time: not a time (HH:MM)"},
      {"2026-12-16", std::nullopt, "24:00", std::nullopt, "from_time: not a time (HH:MM)"},
      {"2026-12-16", std::nullopt, std::nullopt, "14:60", "to_time: not a time (HH:MM)"},
      {"2026-12-16", "2026-12-16", "14:00", "06:00", "the period ends before it starts"},
      {"2026-12-16", "2026-12-16", "14:00", "14:00", "the period ends before it starts"},
      {"2026-01-01", "2027-01-02", std::nullopt, std::nullopt, "a report covers at most 366 days"},
  };
  // The message must match exactly. Any other exception type escapes the catch and fails the test.
  for (const auto& b : bad) {
    try {
      report_period(b.from, b.to, b.from_time, b.to_time);
      ADD_FAILURE() << "accepted: " << b.reason;
    } catch (const ReportQueryError& e) {
      EXPECT_EQ(std::string(e.what()), b.reason);
    }
  }
}

// Two days around 16 December: batches on both sides of both midnights, a
// first evidence delivered again after midnight, a second evidence on the
// next day, a record without a time and two that name no batch.
std::vector<JournalRecord> two_days() {
  std::vector<Value> lines;
  // A/1's first record lies on the 15th, so its repeat on the 16th is not counted on the 16th.
  lines.push_back(
      dosed("A", 1, "2026-12-15", 23, 59,
            Value::array({material("Cement1", "CEM I", "Cement", 1, 300.0, 300.0, "ok", 0.0)})));
  Value again =
      dosed("A", 1, "2026-12-16", 0, 0,
            Value::array({material("Cement1", "CEM I", "Cement", 1, 300.0, 300.0, "ok", 0.0)}));
  again["repeat"] = true;
  lines.push_back(again);
  // The sand from silo 2 has no dosed weight.
  lines.push_back(
      dosed("A", 2, "2026-12-16", 0, 1,
            Value::array(
                {material("Aggregate1", "Sand", "Aggregate", 1, 1000.0, 990.0, "ok", -1.0),
                 material("Aggregate2", "Sand", "Aggregate", 2, 500.0, nullptr, "no_dosed_weight"),
                 material("Cement1", "CEM I", "Cement", 1, 300.0, 309.5, "out", 3.167)})));
  lines.push_back(completed("A", 2, "2026-12-16", 0, 3, 130.0));
  lines.push_back(completed("A", 2, "2026-12-16", 0, 4, 131.0));  // the last one counts
  // B/1 has two aggregates out and a recipe number that looks like a formula.
  lines.push_back(dosed(
      "B", 1, "2026-12-16", 23, 59,
      Value::array({material("Cement1", "CEM I", "Cement", 1, 300.0, 297.0, "ok", -1.0),
                    material("Water1", "Voda", "Water", 1, 150.0, 151.0, "ok", 0.667),
                    material("Aggregate1", "Sand", "Aggregate", 1, 800.0, 830.0, "out", 3.75),
                    material("Aggregate3", "Gravel", "Aggregate", 4, 700.0, 672.0, "out", -4.0)}),
      "=cmd", 1.5));
  // B/1's second evidence arrives after midnight, on the 17th.
  lines.push_back(completed("B", 1, "2026-12-17", 0, 1, 125.0));
  lines.push_back(
      dosed("B", 2, "2026-12-17", 0, 2,
            Value::array({material("Cement1", "CEM I", "Cement", 1, 300.0, 300.0, "ok", 0.0)}),
            "=cmd", 1.5));
  Value timeless = dosed("C", 1, "2026-12-16", 12, 0, Value::array(), "C30", 1.0);
  // Without t, the record has only its date to place it.
  timeless.erase("t");
  lines.push_back(timeless);
  for (int i = 0; i < 2; ++i) {
    Value unmatched = dosed("D", nullptr, "2026-12-16", 12, 30, Value::array(), "C25", 0.5);
    // No order id and no sequence, so nothing ties the two records together as one batch.
    unmatched["order_id"] = nullptr;
    lines.push_back(unmatched);
  }
  std::vector<JournalRecord> out;
  for (const Value& l : lines) out.push_back(record(l));
  return out;
}

TEST(ProductionReport, ADayCountsEachBatchOnceByItsFirstRecord) {
  const ProductionReport rep = production_report(
      two_days(), report_period("2026-12-16", std::nullopt, std::nullopt, std::nullopt));
  std::vector<std::string> batches;
  for (const ReportBatch& b : rep.batches)
    batches.push_back(b.order_id.value_or("-") + "/" +
                      (b.sequence ? std::to_string(*b.sequence) : "-"));
  // A/1 is excluded because its first record is on the 15th, and B/2 falls on the 17th. C/1, which
  // has no t, is still counted in a whole-day report. Both unmatched records count separately.
  EXPECT_EQ(batches, (std::vector<std::string>{"A/2", "B/1", "C/1", "-/-", "-/-"}));
  // 2.0 for A/2 + 1.5 for B/1 + 1.0 for C/1 + 0.5 for each unmatched record = 5.5.
  EXPECT_EQ(rep.volume, 2.0 + 1.5 + 1.0 + 0.5 + 0.5);
  // A/2 has two completed records, and the later 131 is the one that counts.
  EXPECT_EQ(rep.batches[0].consistency, 131.0);
  EXPECT_EQ(rep.batches[1].consistency, 125.0);  // its second evidence came after midnight
  // C/1 has no completed record, so it has no consistency.
  EXPECT_FALSE(rep.batches[2].consistency);

  ASSERT_EQ(rep.recipes.size(), 3u);  // "=cmd", "C25", "C30" in that order
  EXPECT_EQ(rep.recipes[0].recipe_number, "=cmd");
  EXPECT_EQ(rep.recipes[1].recipe_number, "C25");
  EXPECT_EQ(rep.recipes[1].orders, 2);  // A and the batches without an order id
  EXPECT_EQ(rep.recipes[1].batches, 3);
  EXPECT_EQ(rep.recipes[1].volume, 3.0);
  ASSERT_EQ(rep.orders.size(), 4u);
  EXPECT_EQ(rep.orders[3].batches, 2);  // the two without an id are one order number

  struct Row {
    std::string name, type;
    std::optional<std::int64_t> silo;
    double requested, dosed;
    std::int64_t batches, incomplete;
  };
  // Rows are keyed by name, type and silo, and come here in type, name, silo order. Sand at silo
  // 1: 1000 + 800 = 1800 requested, 990 + 830 = 1820 dosed. Sand at silo 2 has no dosed weight: it
  // adds 0 and counts as incomplete. Cement: 309.5 + 297 = 606.5.
  const std::vector<Row> want{{"Gravel", "Aggregate", 4, 700, 672, 1, 0},
                              {"Sand", "Aggregate", 1, 1800, 1820, 2, 0},
                              {"Sand", "Aggregate", 2, 500, 0, 1, 1},
                              {"CEM I", "Cement", 1, 600, 606.5, 2, 0},
                              {"Voda", "Water", 1, 150, 151, 1, 0}};
  ASSERT_EQ(rep.materials.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(rep.materials[i].name, want[i].name);
    EXPECT_EQ(rep.materials[i].type, want[i].type);
    EXPECT_EQ(rep.materials[i].silo, want[i].silo);
    EXPECT_EQ(rep.materials[i].requested, want[i].requested);
    EXPECT_EQ(rep.materials[i].dosed, want[i].dosed);
    EXPECT_EQ(rep.materials[i].batches, want[i].batches);
    EXPECT_EQ(rep.materials[i].incomplete, want[i].incomplete);
  }

  // Indices into rep.batches: A/2 and B/1.
  ASSERT_EQ(rep.out_of_tolerance, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(rep.batches[1].out_of_tolerance.size(), 2u);
  // B/1's out-of-tolerance materials in the order it lists them: sand, then gravel.
  EXPECT_EQ(rep.batches[1].out_of_tolerance[1].name, "Gravel");
  // Per class the material furthest from its request, with its sign.
  const auto& classes = rep.batches[1].classes;
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].type, "Aggregate");
  // Among B/1's aggregates, sand is at +3.75 and gravel at −4.0. Gravel is the furthest, and its
  // sign is kept. The class is out because gravel is out.
  EXPECT_EQ(classes[0].deviation_pct, -4.0);
  EXPECT_TRUE(classes[0].out);
  EXPECT_EQ(classes[1].type, "Cement");
  EXPECT_FALSE(classes[1].out);
  EXPECT_EQ(classes[2].type, "Water");

  // The JSON carries the same figures, unrounded.
  const Value j = Value::parse(production_report_json(rep));
  EXPECT_EQ(j["batches"], 5);
  EXPECT_EQ(j["volume"].get<double>(), rep.volume);
  EXPECT_EQ(j["orders"], 4);
  // The four orders: A, B, C, and the records without an id.
  EXPECT_EQ(j["batches_out_of_tolerance"], 2);
  EXPECT_EQ(j["tolerance_sets"], Value::array({"EN"}));
  EXPECT_EQ(j["recipes"][1], (Value{{"recipe_number", "C25"},
                                    {"recipe_name", "Beton C25"},
                                    {"orders", 2},
                                    {"batches", 3},
                                    {"volume", 3.0}}));
  EXPECT_EQ(j["materials"][3]["dosed"].get<double>(), 606.5);
  // 606.5 − 600 = 6.5 kg. The percentage is 6.5 / 600 × 100.
  EXPECT_EQ(j["materials"][3]["difference"].get<double>(), 6.5);
  EXPECT_NEAR(j["materials"][3]["difference_pct"].get<double>(), 6.5 / 600 * 100, 1e-12);
  // Silo 2's sand still has a numeric difference percentage, though nothing of it was dosed.
  EXPECT_TRUE(j["materials"][2]["difference_pct"].is_number());
  const Value& out = j["out_of_tolerance"][0];
  EXPECT_EQ(out["order_id"], "A");
  EXPECT_EQ(out["sequence"], 2);
  EXPECT_EQ(out["materials"].size(), 1u);
  EXPECT_EQ(out["materials"][0]["name"], "CEM I");
  // The deviation is taken as recorded, not worked out again.
  EXPECT_EQ(out["materials"][0]["deviation_pct"], 3.167);
  const Value& s = j["series"];
  EXPECT_EQ(s["t"].size(), 5u);
  EXPECT_EQ(s["consistency"], Value::parse("[131.0,125.0,null,null,null]"));
  // Each batch's index into recipes: A/2 C25 is 1, B/1 =cmd is 0, C/1 C30 is 2, and the unmatched
  // records are C25, 1.
  EXPECT_EQ(s["recipe"], Value::parse("[1,0,2,1,1]"));
  ASSERT_EQ(s["deviation"].size(), 3u);
  EXPECT_EQ(s["deviation"][0]["type"], "Aggregate");
  // Only batches with a judged aggregate appear: A/2 at −1.0 (silo 2 has no figure) and B/1 at
  // −4.0, whose class is out.
  EXPECT_EQ(s["deviation"][0]["batch"], Value::parse("[0,1]"));
  EXPECT_EQ(s["deviation"][0]["deviation_pct"], Value::parse("[-1.0,-4.0]"));
  EXPECT_EQ(s["deviation"][0]["out"], Value::parse("[0,1]"));

  // The CSV: the same tables, a formula-like recipe number defused.
  const std::string csv = production_report_csv(rep);
  // Sections are separated by a blank CRLF line. The summary row reads from, to, two empty times,
  // 5 batches, 5.5 m³, 4 orders, 2 out and the set EN. "Beton =cmd" starts with a letter, so it is
  // not guarded.
  for (const char* want_text :
       {"summary\r\n", "\r\n\r\nrecipes\r\n", "\r\n\r\nmaterials\r\n",
        "\r\n\r\nout_of_tolerance\r\n", "\r\n\r\norders\r\n",
        "2026-12-16,2026-12-16,,,5,5.5,4,2,EN\r\n", "'=cmd,Beton =cmd,1,1,1.5\r\n"})
    EXPECT_NE(csv.find(want_text), std::string::npos) << want_text << " in\n" << csv;
  // The percentage goes through format_float, so the expected text uses the writer's number
  // format.
  const std::string cement = "CEM I,Cement,1,600.0,606.5,6.5," +
                             format_float((606.5 - 600.0) / 600.0 * 100.0) + ",2,0\r\n";
  EXPECT_NE(csv.find(cement), std::string::npos) << cement << " in\n" << csv;
}

TEST(ProductionReport, ANightShiftTakesBothSidesOfMidnight) {
  const ProductionReport rep =
      production_report(two_days(), report_period("2026-12-16", "2026-12-17", "22:00", "06:00"));
  std::vector<std::string> batches;
  for (const ReportBatch& b : rep.batches)
    batches.push_back(b.order_id.value_or("-") + "/" + std::to_string(b.sequence.value_or(0)));
  // A record without a time belongs to no shift.
  EXPECT_EQ(batches, (std::vector<std::string>{"B/1", "B/2"}));
  // 1.5 for B/1 + 1.5 for B/2.
  EXPECT_EQ(rep.volume, 3.0);
  EXPECT_EQ(rep.orders.size(), 1u);
  // The order's first and last times are those of its earliest and latest batch in the shift.
  EXPECT_EQ(rep.orders[0].first_t, rep.batches[0].t);
  EXPECT_EQ(rep.orders[0].last_t, rep.batches[1].t);

  const ProductionReport none = production_report(
      two_days(), report_period("2026-12-20", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(none.batches.empty());
  const Value j = Value::parse(production_report_json(none));
  // With no batches the JSON still carries zero counts and an empty deviation series.
  EXPECT_EQ(j["batches"], 0);
  EXPECT_EQ(j["volume"], 0.0);
  EXPECT_TRUE(j["series"]["deviation"].empty());
}

// Texts from dispatch files reach the JSON text unchanged, whatever they hold.
TEST(ProductionReport, JsonTextKeepsEveryText) {
  // Quotes, a backslash, a line break, a tab, control bytes, non-ASCII letters and a closing
  // script tag, all of which must survive as data.
  const std::string odd = "C \"25\"\\30\n\t\x01\x1f \u00e9\u20ac/</script>";
  Value line = dosed("A", 1, "2026-12-16", 8, 0,
                     Value::array({material("Cement1", odd.c_str(), "Cement", 1, 300.0, 310.0, "out", 3.333)}));
  line["recipe_name"] = odd;
  line["order_id"] = odd;
  const ProductionReport rep = production_report(
      {record(line)}, report_period("2026-12-16", std::nullopt, std::nullopt, std::nullopt));
  const Value j = Value::parse(production_report_json(rep));
  EXPECT_EQ(j["recipes"][0]["recipe_name"], odd);
  EXPECT_EQ(j["materials"][0]["name"], odd);
  EXPECT_EQ(j["out_of_tolerance"][0]["order_id"], odd);
  // The order list carries the id unchanged as well.
  EXPECT_EQ(j["order_list"][0]["order_id"], odd);
}

TEST(ProductionReport, FromTheJournalFiles) {
  testing::TempDir dir;
  const BatchJournal journal(dir.path(), default_batch_tolerances());
  for (const char* day : {"2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18"})
    journal.append(dosed(day, 1, day, 12, 0, Value::array()));
  const ReportPeriod p = report_period("2026-12-15", "2026-12-17", std::nullopt, std::nullopt);
  // Only the 15th, 16th and 17th fall in the period.
  EXPECT_EQ(production_report_from_journal(dir.path(), p).batches.size(), 3u);
  // An empty journal path gives an empty report, as does a missing directory.
  EXPECT_TRUE(production_report_from_journal({}, p).batches.empty());
  EXPECT_TRUE(production_report_from_journal(dir / "none", p).batches.empty());
}

}  // namespace
}  // namespace dunra::production_report_test
