// The batch journal files: one per day, continued in a further file when one
// grows too large, read back by period and order, torn lines skipped; and
// what the quality staff get from them (CSV rows and the summary).
#include "dunramanager/journal/journal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunramanager/journal/report.hpp"
#include "test_util.hpp"

namespace dunra::journal_test {
namespace {

namespace fs = std::filesystem;

// The fewest fields a journal line needs: its date chooses the file, and order_id with sequence
// identify it.
Value line(const char* date, const char* id, int seq) {
  return Value{{"kind", "dosed"}, {"date", date}, {"order_id", id}, {"sequence", seq}};
}

// Any field left unset places no limit on the read.
JournalQuery query(std::optional<std::string> from, std::optional<std::string> to = std::nullopt,
                   std::optional<std::string> id = std::nullopt) {
  JournalQuery q;
  q.from = std::move(from);
  q.to = std::move(to);
  q.order_id = std::move(id);
  return q;
}

// Turns lines into "order/sequence" strings, so a whole read can be compared in order.
std::vector<std::string> ids_of(const std::vector<Value>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(l["order_id"].get<std::string>() + "/" + std::to_string(l["sequence"].get<int>()));
  return out;
}

TEST(Journal, OneFilePerDayReadBackByPeriodAndOrder) {
  testing::TempDir dir;
  const BatchJournal j(dir / "log", default_batch_tolerances());
  j.append(line("2026-12-15", "A1", 1));
  j.append(line("2026-12-16", "A1", 2));
  j.append(line("2026-12-16", "B7", 1));
  j.append(line("2026-12-17", "A1", 3));
  // One file per date, named journal-<date>.jsonl.
  EXPECT_TRUE(fs::exists(dir / "log" / "journal-2026-12-15.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "log" / "journal-2026-12-16.jsonl"));

  struct Case {
    const char* name;
    JournalQuery query;
    std::vector<std::string> want;
  };
  // From and to are inclusive dates. The order id must match in full: "A" matches neither A1 nor
  // B7.
  const Case cases[] = {
      {"everything, oldest first", {}, {"A1/1", "A1/2", "B7/1", "A1/3"}},
      {"from a date", query("2026-12-16"), {"A1/2", "B7/1", "A1/3"}},
      {"to a date", query(std::nullopt, "2026-12-15"), {"A1/1"}},
      {"one day, one order", query("2026-12-16", "2026-12-16", "A1"), {"A1/2"}},
      {"an order", query(std::nullopt, std::nullopt, "B7"), {"B7/1"}},
      {"an order id that is a prefix of none", query(std::nullopt, std::nullopt, "A"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(read_journal(dir / "log", c.query)), c.want);
  }
  // A date not written as YYYY-MM-DD is refused with an Error rather than matching nothing.
  EXPECT_THROW(read_journal(dir / "log", query("16.12.2026")), Error);
  // A missing journal directory reads as empty.
  EXPECT_TRUE(read_journal(dir / "none", {}).empty());
}

TEST(Journal, LinesAreOnlyAppendedAndTornLinesSkipped) {
  testing::TempDir dir;
  const BatchJournal j(dir.path(), default_batch_tolerances());
  j.append(line("2026-12-16", "A1", 1));
  const fs::path f = dir / "journal-2026-12-16.jsonl";
  {
    // A crash in the middle of a line leaves it without its end.
    std::ofstream out(f, std::ios::app | std::ios::binary);
    // No newline at the end, as a write cut short would leave it.
    out << "{\"kind\":\"dosed\",\"order_id\":\"A1\",\"seq";
  }
  // The torn fragment is skipped and the complete line before it survives.
  EXPECT_EQ(ids_of(read_journal(dir.path(), {})), std::vector<std::string>{"A1/1"});
  // This append comes after the torn fragment in the same file.
  j.append(line("2026-12-16", "A1", 2));
  // The next line starts on a line of its own, so only the torn one is lost.
  EXPECT_EQ(ids_of(read_journal(dir.path(), {})), (std::vector<std::string>{"A1/1", "A1/2"}));
}

TEST(Journal, LargeFileIsContinuedInTheNextFileOfTheDay) {
  testing::TempDir dir;
  // The third argument caps a file's size at 100 bytes. Six lines overrun that, so the day
  // continues in journal-2026-12-16.1.jsonl, and the read still returns them in order.
  const BatchJournal j(dir.path(), default_batch_tolerances(), 100);
  for (int i = 1; i <= 6; ++i) j.append(line("2026-12-16", "A1", i));
  EXPECT_TRUE(fs::exists(dir / "journal-2026-12-16.1.jsonl"));
  EXPECT_EQ(ids_of(read_journal(dir.path(), {})),
            (std::vector<std::string>{"A1/1", "A1/2", "A1/3", "A1/4", "A1/5", "A1/6"}));
}

// Parts are read by their number, so .10 comes after .2 even though it sorts before it as text.
TEST(Journal, OnlyTheJournalsOwnFileNamesAreReadInPartOrder) {
  testing::TempDir dir;
  auto put = [&](const char* name, const char* id, int seq) {
    testing::write_bytes(dir / name, line("2026-12-16", id, seq).dump() + "\n");
  };
  put("journal-2026-12-16.jsonl", "A1", 1);
  put("journal-2026-12-16.10.jsonl", "A1", 4);
  put("journal-2026-12-16.2.jsonl", "A1", 3);
  put("journal-2026-12-16.1.jsonl", "A1", 2);
  // Names that do not follow journal-YYYY-MM-DD[.N].jsonl are ignored: an overlong, negative,
  // empty or non-digit part, a short month, a suffix, a capital letter, or a non-digit day.
  for (const char* other : {"journal-2026-12-16.99999999999.jsonl", "journal-2026-12-16.-1.jsonl",
                            "journal-2026-12-16..jsonl", "journal-2026-12-16.1a.jsonl",
                            "journal-2026-1-16.jsonl", "journal-2026-12-16.jsonl.bak",
                            "Journal-2026-12-16.jsonl", "journal-2026-12-1x.jsonl"})
    put(other, "X", 0);
  EXPECT_EQ(ids_of(read_journal(dir.path(), {})),
            (std::vector<std::string>{"A1/1", "A1/2", "A1/3", "A1/4"}));
  // Query dates are strict: a short day, a trailing blank, slashes or a full-width digit all
  // throw.
  for (const char* bad : {"2026-12-1", "2026-12-16 ", "2026/12/16", "２026-12-16"})
    EXPECT_THROW(read_journal(dir.path(), query(bad)), Error) << bad;
}

// What the writer writes the reader takes back: a line nested deeper than a
// value may is refused whole before anything reaches the file, and such a
// line put there by other hands is skipped like a torn one.
TEST(Journal, LinesNestedTooDeepAreNeitherWrittenNorRead) {
  testing::TempDir dir;
  const BatchJournal j(dir.path(), default_batch_tolerances());
  // Depth 1 makes problems an empty array. Each further step nests one more array inside the last,
  // using the reference that emplace_back returns.
  const auto nested = [](Value l, int depth) {
    Value* inner = &(l["problems"] = Value::array());
    for (int i = 1; i < depth; ++i) inner = &inner->emplace_back(Value::array());
    return l;
  };
  // The line itself is one level: its deepest member may be one less.
  j.append(nested(line("2026-12-16", "A1", 1), kMaxNesting - 1));
  // One level more is refused with an Error. By the comment above the test, it is refused before
  // the file is touched.
  EXPECT_THROW(j.append(nested(line("2026-12-16", "A1", 2), kMaxNesting)), Error);
  const fs::path f = dir / "journal-2026-12-16.jsonl";
  {
    std::ofstream out(f, std::ios::app | std::ios::binary);
    // Five thousand nested brackets written straight to the file, past the writer's check.
    out << R"({"kind":"dosed","order_id":"A1","sequence":3,"x":)" << std::string(5000, '[')
        << std::string(5000, ']') << "}\n";
  }
  j.append(line("2026-12-16", "A1", 4));
  // A1/2 was refused and A1/3 is skipped on reading, so only the two lines at allowed depth
  // remain.
  EXPECT_EQ(ids_of(read_journal(dir.path(), {})), (std::vector<std::string>{"A1/1", "A1/4"}));
}

TEST(Journal, AppendFailureNamesTheFile) {
  testing::TempDir dir;
  testing::write_bytes(dir / "log", "a file where the directory should be");
  const BatchJournal j(dir / "log", default_batch_tolerances());
  try {
    j.append(line("2026-12-16", "A1", 1));
    FAIL() << "no error";
  } catch (const Error& e) {
    // The error text includes the path, which contains "log".
    EXPECT_NE(std::string(e.what()).find("log"), std::string::npos) << e.what();
  }
}

// Deviations are computed as the journal does: 300 requested and 306 dosed gives 6 kg and 2 %.
Value material(const char* key, const char* name, const char* type, double rq, double ds,
               const char* verdict) {
  return Value{{"key", key},       {"name", name},
               {"type", type},     {"requested", rq},
               {"dosed", ds},      {"deviation_kg", ds - rq},
               {"deviation_pct", (ds - rq) / rq * 100}, {"verdict", verdict}};
}

TEST(JournalReport, SummaryPerMaterial) {
  std::vector<Value> lines;
  lines.push_back(Value{{"kind", "dosed"}, {"order_id", "A1"}, {"order_number", "N1"}, {"sequence", 1},
                        {"materials", Value::array({material("Cement1", "CEM I", "Cement", 300, 306, "ok"),
                                                    material("Aggregate1", "Sand", "Aggregate", 1000, 960, "out")})}});
  lines.push_back(Value{{"kind", "completed"}, {"order_id", "A1"}, {"order_number", "N1"}, {"sequence", 1}, {"consistency", 42.0}});
  Value second = Value{{"kind", "dosed"}, {"order_id", "A1"}, {"order_number", "N1"}, {"sequence", 2},
                       {"materials", Value::array({material("Cement1", "CEM I", "Cement", 300, 297, "ok")})}};
  second["materials"].push_back(Value{{"key", "Aggregate1"}, {"name", "Sand"}, {"type", "Aggregate"},
                                      {"requested", 1000.0}, {"dosed", nullptr}, {"verdict", "no_dosed_weight"}});
  lines.push_back(second);
  // The same batch delivered twice, which the summary must not double.
  lines.push_back(lines[0]);  // batch 1 delivered again: counted once
  const Value s = journal_summary(lines);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["material"], "CEM I");
  // Cement from batches 1 and 2: 300 + 300 = 600 requested, 306 + 297 = 603 dosed. The deviations
  // +2 % and −1 % give a mean of 0.5 and a worst of 2.0.
  EXPECT_EQ(s[0]["batches"], 2);
  EXPECT_DOUBLE_EQ(s[0]["requested_kg"].get<double>(), 600.0);
  EXPECT_DOUBLE_EQ(s[0]["dosed_kg"].get<double>(), 603.0);
  EXPECT_DOUBLE_EQ(s[0]["mean_deviation_pct"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(s[0]["worst_deviation_pct"].get<double>(), 2.0);
  EXPECT_EQ(s[0]["out_of_tolerance"], 0);
  EXPECT_EQ(s[1]["material"], "Sand");
  EXPECT_EQ(s[1]["batches"], 2);
  // Batch 2's sand has no dosed weight, so it counts as a batch but is left unjudged.
  EXPECT_EQ(s[1]["unjudged"], 1);
  EXPECT_EQ(s[1]["out_of_tolerance"], 1);
  // Batch 1's sand: 960 − 1000 = −40 kg, with the sign kept.
  EXPECT_DOUBLE_EQ(s[1]["worst_deviation_kg"].get<double>(), -40.0);

  const std::string csv = journal_csv(lines);
  // Header, two materials of batch 1, two of batch 2; the consistency of
  // batch 1 joins its rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
  // The consistency is written with its decimal, as 42.0.
  EXPECT_NE(csv.find(",42.0,"), std::string::npos) << csv;
}

TEST(JournalReport, CsvQuotesWhatWouldBreakAField) {
  std::vector<Value> lines{Value{{"kind", "dosed"}, {"recipe_name", "C 25/30, \"XC2\""},
                                 {"materials", Value::array()}, {"problems", Value::array({"no \"Batch_Evidence1\" section"})}}};
  const std::string csv = journal_csv(lines);
  // The comma and the quotes force quoting, and each inner quote is doubled.
  EXPECT_NE(csv.find("\"C 25/30, \"\"XC2\"\"\""), std::string::npos) << csv;
  // Problems are the last column, so the quoted problem text ends the row with CRLF.
  EXPECT_NE(csv.find("\"no \"\"Batch_Evidence1\"\" section\"\r\n"), std::string::npos) << csv;
}

// Order numbers, recipes and material names come from dispatch files: a
// text that a spreadsheet would run as a formula is written with a leading
// apostrophe, while numbers, negative ones included, stay numbers.
TEST(JournalReport, CsvTextsASpreadsheetWouldRunAreGuarded) {
  Value m = material("Cement1", "@SUM(A1:A9)", "Cement", 300, 298.5, "ok");
  // A negative silo number stays a plain number, with no apostrophe.
  m["silo"] = -1;
  std::vector<Value> lines{Value{{"kind", "dosed"},
                                 {"order_id", "-2+3"},
                                 {"order_number", "+420123"},
                                 {"recipe_number", "=1+2"},
                                 {"recipe_name", "=HYPERLINK(\"http://x\",\"C 25/30\")"},
                                 {"sequence", 1},
                                 {"water_correction", -3.5},
                                 {"materials", Value::array({m})},
                                 {"problems", Value::array({"\tcmd", "@x"})}}};
  const std::string csv = journal_csv(lines);
  // Skips the header, so the checks look at the data row only.
  const std::string row = csv.substr(csv.find("\r\n") + 2);
  // Texts with a leading sign or formula character gain an apostrophe. water_correction −3.5, silo
  // −1 and the −1.5 kg deviation stay bare numbers. The problems join into one text that is
  // guarded once.
  for (const char* want : {",'-2+3,", ",'+420123,", ",'=1+2,",
                           ",\"'=HYPERLINK(\"\"http://x\"\",\"\"C 25/30\"\")\",", ",-3.5,",
                           ",'@SUM(A1:A9),", ",-1,", ",-1.5,", ",'\tcmd; @x\r\n"})
    EXPECT_NE(row.find(want), std::string::npos) << want << " in " << row;
}

}  // namespace
}  // namespace dunra::journal_test
