// The production report's routes without sockets: the page with its relative
// static URLs, the JSON and CSV of a period from a journal directory, and a
// short reason with 400 for a period that cannot be reported.
#include "dunramanager/web/report_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/web/web.hpp"
#include "test_util.hpp"

namespace dunra::report_routes_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Splits the target at the first '?' into path and query. Without a '?', substr(0, npos) keeps the
// whole target as the path and the query stays empty. For example,
// "/report/summary?from=2026-12-16&to=" gives the path "/report/summary" and the query
// "from=2026-12-16&to=".
HttpRequest get(std::string target) {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  return r;
}

// std::get throws std::bad_variant_access if the body holds anything other than a string, so a
// route that answered with another kind of body fails the test there.
std::string body(const HttpResponse& r) {
  return std::get<std::string>(r.body);
}

std::string header(const HttpResponse& r, std::string_view name) {
  const auto h = r.header(name);
  return h ? std::string(*h) : "<none>";
}

// Each test gets a temporary folder holding a copy of the static files and a journal of three
// dosed batches.
class ReportRoutesTest : public ::testing::Test {
 protected:
  ReportRoutesTest() {
    // Every entry of the source tree's static folder is copied into the temporary folder, which
    // app_ serves as its static_folder.
    fs::create_directories(dir_ / "static");
    for (const auto& e : fs::directory_iterator(fs::path(DUNRA_WEB_DIR) / "static"))
      fs::copy(e.path(), dir_ / "static" / e.path().filename());
    // The build copies the chart library in from the system.
    testing::write_bytes(dir_ / "static" / "chart.min.js", "var Chart;");
    // The journal is written under dir_/log, the same folder app_ gets as its journal_dir.
    const BatchJournal journal(dir_ / "log", default_batch_tolerances());
    // The batches are A at 23:30 on the 15th, B at 07:30 on the 16th and =C at 15:30 on the 16th.
    // The day of the 16th therefore holds B and =C, and a 06:00 to 14:00 shift on that day holds
    // only B. The id "=C" starts with '=', which the CSV test expects to be quoted.
    for (const auto& [day, hour, id] :
         {std::tuple{"2026-12-15", 23, "A"}, std::tuple{"2026-12-16", 7, "B"},
          std::tuple{"2026-12-16", 15, "=C"}}) {
      // The entry's time falls at minute 30 of the given hour, and its "date" field is derived
      // from that time by journal_date.
      const double t = prague_epoch(day, hour, 30);
      // Every batch has volume 2.5 and sequence 1, so the day's volume is 2 × 2.5 = 5.0.
      journal.append(Value{{"kind", "dosed"},
                           {"date", journal_date(t)},
                           {"t", t},
                           {"order_id", id},
                           {"order_number", id},
                           {"recipe_number", "R1"},
                           {"sequence", 1},
                           {"volume", 2.5},
                           {"materials", Value::array()}});
    }
  }

  // Members are initialized in declaration order, so dir_ exists before app_ takes its paths. The
  // constructor body that fills those folders runs after both.
  testing::TempDir dir_;
  // Templates are read straight from the source tree. Only the static files and the journal live
  // in the temporary folder.
  WebApp app_{WebContext{.published = std::make_shared<PublishedState>(),
                         .queue = std::make_shared<MsgQueue>(),
                         .static_folder = dir_ / "static",
                         .templates_folder = fs::path(DUNRA_WEB_DIR) / "templates",
                         .journal_dir = dir_ / "log"}};
};

// Each asset must be referenced as "./static/<name>?v=", a relative URL carrying a query after the
// name. No "{{" may remain, so every template placeholder was filled.
TEST_F(ReportRoutesTest, PageWithRelativeUrls) {
  const HttpResponse r = app_.handle_request(get("/report"));
  ASSERT_EQ(r.status_code(), 200);
  const std::string html = body(r);
  for (const char* name : {"style.css", "report.css", "common.js", "chart.min.js", "report.js"})
    EXPECT_THAT(html, HasSubstr(std::string("\"./static/") + name + "?v=")) << name;
  EXPECT_THAT(html, HasSubstr("id=\"content\""));
  EXPECT_THAT(html, Not(HasSubstr("{{")));
}

TEST_F(ReportRoutesTest, SummaryOfADayAndOfAShift) {
  // An empty "to" falls back to "from": the answer's "to" is 2026-12-16. Batch A, dosed on the
  // 15th, is left out, which leaves 2 batches and 5.0 of volume.
  const HttpResponse day = app_.handle_request(get("/report/summary?from=2026-12-16&to="));
  ASSERT_EQ(day.status_code(), 200) << body(day);
  EXPECT_EQ(header(day, "Content-Type"), "application/json");
  EXPECT_EQ(header(day, "Cache-Control"), "no-cache");
  const Value j = Value::parse(body(day));
  EXPECT_EQ(j["batches"], 2);
  EXPECT_EQ(j["volume"], 5.0);
  EXPECT_EQ(j["to"], "2026-12-16");

  // Encoded arguments are decoded; the shift holds only the morning batch.
  const Value shift = Value::parse(body(app_.handle_request(
      get("/report/summary?from=2026%2D12%2D16&from_time=06%3A00&to_time=14:00"))));
  // %2D and %3A are the percent forms of '-' and ':'. The shift from 06:00 to 14:00 keeps B
  // (07:30) and drops =C (15:30).
  EXPECT_EQ(shift["batches"], 1);
  EXPECT_EQ(shift["order_list"][0]["order_id"], "B");
}

// The file name carries the single date, or for a range both dates joined by '_'.
TEST_F(ReportRoutesTest, CsvIsADownloadNamedAfterThePeriod) {
  const HttpResponse csv = app_.handle_request(get("/report/summary.csv?from=2026-12-16"));
  ASSERT_EQ(csv.status_code(), 200);
  EXPECT_THAT(header(csv, "Content-Type"), HasSubstr("text/csv"));
  EXPECT_EQ(header(csv, "Content-Disposition"), "attachment; filename=\"report-2026-12-16.csv\"");
  // Rows end in CRLF. The order id and order number "=C" both get a leading apostrophe, so a
  // spreadsheet shows them as text instead of reading a formula.
  EXPECT_THAT(body(csv), HasSubstr("\r\n'=C,'=C,R1,"));
  const HttpResponse range =
      app_.handle_request(get("/report/summary.csv?from=2026-12-01&to=2026-12-31"));
  EXPECT_EQ(header(range, "Content-Disposition"),
            "attachment; filename=\"report-2026-12-01_2026-12-31.csv\"");
}

TEST_F(ReportRoutesTest, PeriodsThatCannotBeReportedAre400WithAReason) {
  struct Case {
    const char* query;
    const char* reason;
  } cases[] = {
      {"", "from: missing (YYYY-MM-DD)\n"},
      {"?from=", "from: missing (YYYY-MM-DD)\n"},
      {"?from=2026-13-01", "from: not a date (YYYY-MM-DD)\n"},
      {"?from=2026-12-16&to=2026-12-15", "to: before from\n"},
      {"?from=2026-12-16&from_time=25:00", "from_time: not a time (HH:MM)\n"},
      {"?from=2026-12-16&from_time=14:00&to_time=06:00", "the period ends before it starts\n"},
      {"?from=2020-01-01&to=2026-12-31", "a report covers at most 366 days\n"},
  };
  // Each bad query must give the same 400 with the same plain-text reason, ending in a newline, on
  // both the JSON and the CSV route. Month 13 is not a date and hour 25 is not a time. 14:00 to
  // 06:00 on one day ends before it starts. 2020-01-01 to 2026-12-31 is longer than 366 days.
  for (const auto& c : cases) {
    for (const char* route : {"/report/summary", "/report/summary.csv"}) {
      SCOPED_TRACE(std::string(route) + c.query);
      const HttpResponse r = app_.handle_request(get(std::string(route) + c.query));
      EXPECT_EQ(r.status_code(), 400);
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(body(r), c.reason);
    }
  }
}

TEST(QueryValue, FirstArgumentDecoded) {
  // query_value returns only the first match, decoded. A name without '=' gives an empty string,
  // and an absent name gives nullopt. The name is decoded too, so fro%6D matches "from". '+'
  // becomes a space. "from_time" does not match "from", because whole names are compared. An empty
  // segment from "&&" is skipped.
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"from=2026-12-16&to=2026-12-17", "to", "2026-12-17"},
      {"to=a&to=b", "to", "a"},
      {"from", "from", ""},
      {"from=", "from", ""},
      {"x=1", "from", std::nullopt},
      {"", "from", std::nullopt},
      {"fro%6D=a+b%2Cc", "from", "a b,c"},
      {"from_time=06:00", "from", std::nullopt},
      {"a=1&&from=2", "from", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.want) << c.query;
}

}  // namespace
}  // namespace dunra::report_routes_test
