/*
 * Converts between epoch seconds and Prague civil dates and times through cctz, with the zone
 * loaded once, and does day arithmetic on YYYY-MM-DD strings. civil_day_of checks both the form of
 * a date and that the day exists. checked_day turns a refusal into an Error and is the entry point
 * for add_days, days_between and prague_epoch.
 */
#include "dunralib/runtime/prague_clock.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "dunralib/formats/error.hpp"

namespace dunra {

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}
namespace {

const cctz::time_zone& prague_zone() {
  // If loading throws, the static stays uninitialised and the next call tries again.
  static const cctz::time_zone prague = [] {
    cctz::time_zone tz;
    if (!cctz::load_time_zone("Europe/Prague", &tz))
      throw Error("time zone Europe/Prague is not in the system's zone database");
    return tz;
  }();
  return prague;
}

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number_of(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Refuses wrong forms and days that do not exist. cctz turns "2023-02-30" into 2023-03-02, so its
// month differs and the date is refused. Years below 1000 are refused too.
std::optional<cctz::civil_day> civil_day_of(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-' || !digits(iso.substr(0, 4)) ||
      !digits(iso.substr(5, 2)) || !digits(iso.substr(8, 2)))
    return std::nullopt;
  const int y = number_of(iso.substr(0, 4)), m = number_of(iso.substr(5, 2)),
            d = number_of(iso.substr(8, 2));
  // cctz normalises 30 February into March: a day that does not come back
  // unchanged does not exist.
  const cctz::civil_day day(y, m, d);
  if (y < 1000 || day.year() != y || day.month() != m || day.day() != d) return std::nullopt;
  return day;
}

cctz::civil_day checked_day(std::string_view iso) {
  const auto day = civil_day_of(iso);
  if (!day) throw Error("not a calendar date (YYYY-MM-DD): " + std::string(iso));
  return *day;
}

}  // namespace

PragueDateTime prague_date_time(double t) {
  const cctz::time_zone& prague = prague_zone();
  // floor rounds fractional times down, so -0.5 falls in the second before the epoch. The date is
  // formatted as DD.MM.YYYY and the time as HH:MM:SS.
  const auto tp = std::chrono::time_point_cast<cctz::seconds>(
      std::chrono::system_clock::time_point{}) +
                  cctz::seconds(static_cast<std::int64_t>(std::floor(t)));
  const cctz::civil_second cs = cctz::convert(tp, prague);
  return {fmt::format("{:02}.{:02}.{:04}", cs.day(), cs.month(), cs.year()),
          fmt::format("{:02}:{:02}:{:02}", cs.hour(), cs.minute(), cs.second())};
}

bool is_calendar_date(std::string_view iso) { return civil_day_of(iso).has_value(); }

std::string add_days(std::string_view iso, int days) {
  // The result crosses month and year ends: "2024-02-28" plus 2 gives "2024-03-01".
  const cctz::civil_day d = checked_day(iso) + days;
  return fmt::format("{:04}-{:02}-{:02}", d.year(), d.month(), d.day());
}

long days_between(std::string_view from, std::string_view to) {
  // The result is negative when `to` is earlier than `from`.
  return static_cast<long>(checked_day(to) - checked_day(from));
}

double prague_epoch(std::string_view iso, int hour, int minute) {
  const cctz::civil_day day = checked_day(iso);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
    throw Error(fmt::format("not a time of day: {:02}:{:02}", hour, minute));
  const cctz::civil_second cs(day.year(), day.month(), day.day(), hour, minute, 0);
  const cctz::time_zone::civil_lookup l = prague_zone().lookup(cs);
  // A time in the spring gap, such as 02:30 on the change day, maps to the transition instant. For
  // the repeated autumn hour, pre gives the earlier occurrence, the one still on summer-time
  // offset.
  const auto tp = l.kind == cctz::time_zone::civil_lookup::SKIPPED ? l.trans : l.pre;
  return static_cast<double>(tp.time_since_epoch().count());
}

}  // namespace dunra
