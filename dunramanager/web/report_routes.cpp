/*
 * Serves the production report as an HTML page and as JSON and CSV data over a period read from
 * the batch journal. The query text is split by query_value, and report_for turns its four
 * arguments into a period with report_period before the report is built from the journal folder. A
 * ReportQueryError raised for that period becomes a 400 plain-text answer through bad_request. The
 * handlers capture only folder paths, so they share no state with each other.
 */
#include "dunramanager/web/report_routes.hpp"

#include <algorithm>

#include "dunralib/http/app.hpp"
#include "dunramanager/journal/production_report.hpp"
#include "dunramanager/web/templates.hpp"

namespace dunra {
namespace {

// Turns an empty value ("from=" or a bare "from") into nullopt, so that an empty argument and a
// missing one reach report_period alike.
std::optional<std::string> argument(const HttpRequest& request, std::string_view name) {
  auto v = query_value(request.query, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The report the request asks for; throws ReportQueryError for its period.
ProductionReport report_for(const HttpRequest& request, const std::filesystem::path& dir) {
  // All four arguments are read before report_period decides whether the period can be reported;
  // its ReportQueryError passes through to the route.
  const ReportPeriod period =
      report_period(argument(request, "from"), argument(request, "to"),
                    argument(request, "from_time"), argument(request, "to_time"));
  return production_report_from_journal(dir, period);
}

HttpResponse bad_request(const std::string& reason) {
  // The reason gets a trailing newline to make the one-line plain-text body.
  HttpResponse r = text_response(reason + "\n", "text/plain; charset=utf-8");
  r.status = http_status_text(400);
  return r;
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // Each pass takes the text up to the next '&'; the last part has no '&', which empties the query
  // and ends the loop, so "a=1&b" is seen as "a=1" then "b".
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = part.find('=');
    const auto decoded = [](std::string_view s) {
      std::string t(s);
      std::replace(t.begin(), t.end(), '+', ' ');
      return percent_decode(t);
    };
    // The name is decoded before the comparison, so "a+b=1" matches the name "a b".
    if (decoded(part.substr(0, eq)) != name) continue;
    // Only the first matching argument counts: for "x=1&x=2" the answer is "1".
    return eq == std::string_view::npos ? std::string() : decoded(part.substr(eq + 1));
  }
  return std::nullopt;
}

void add_report_routes(HttpRouter& router, ReportRouteFolders folders) {
  // The page needs no journal; it is rendered from the template on each request.
  router.get("/report", [folders](const HttpRequest&, const RouteParams&) {
    return text_response(render_template(folders.templates, folders.statics, "report.html", {}));
  });
  router.get("/report/summary",
             [dir = folders.journal_dir](const HttpRequest& r, const RouteParams&) {
               try {
                 const ProductionReport report = report_for(r, dir);
                 HttpResponse out = json_response(production_report_json(report));
                 // Today's report grows with every batch.
                 out.set_header("Cache-Control", "no-cache");
                 return out;
               } catch (const ReportQueryError& e) {
                 return bad_request(e.what());
               }
             });
  router.get("/report/summary.csv", [dir = folders.journal_dir](const HttpRequest& r,
                                                                const RouteParams&) {
    try {
      const ProductionReport report = report_for(r, dir);
      HttpResponse out = text_response(production_report_csv(report), "text/csv; charset=utf-8");
      // The dates are checked calendar dates: nothing in them can break the header.
      const std::string name = report.period.from == report.period.to
                                   ? report.period.from
                                   : report.period.from + "_" + report.period.to;
      out.set_header("Content-Disposition", "attachment; filename=\"report-" + name + ".csv\"");
      out.set_header("Cache-Control", "no-cache");
      return out;
    } catch (const ReportQueryError& e) {
      return bad_request(e.what());
    }
  });
}

}  // namespace dunra
