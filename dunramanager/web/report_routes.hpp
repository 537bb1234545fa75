// The production report on the web: the page "/report" and its data,
// "/report/summary" as JSON for the page and other programs and
// "/report/summary.csv" for spreadsheets. The handlers read only the batch
// journal's files, never the manager state, so they may run on any number of
// connection threads while the loop thread appends to the journal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunra {

class HttpRouter;

struct ReportRouteFolders {
  std::filesystem::path templates;    // report.html
  std::filesystem::path statics;      // the static files the page names
  std::filesystem::path journal_dir;  // empty: every report is empty
};

// Adds the report's routes. "/report/summary" and "/report/summary.csv" take
// the query arguments "from", "to" (YYYY-MM-DD), "from_time" and "to_time"
// (HH:MM, Prague time; see report_period); an empty argument counts as
// absent. A period that cannot be reported is answered 400 with a one-line
// reason in plain text.
void add_report_routes(HttpRouter& router, ReportRouteFolders folders);

// The percent-decoded value ("+" is a blank) of the first argument `name` of
// the query text (without "?"); an argument without "=" has the value "".
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace dunra
