#include "dunralib/runtime/prague_clock.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "dunralib/formats/error.hpp"

namespace dunra {

PragueDateTime prague_date_time(double t) {
  static const cctz::time_zone prague = [] {
    cctz::time_zone tz;
    if (!cctz::load_time_zone("Europe/Prague", &tz))
      throw Error("time zone Europe/Prague is not in the system's zone database");
    return tz;
  }();
  const auto tp = std::chrono::time_point_cast<cctz::seconds>(
      std::chrono::system_clock::time_point{}) +
                  cctz::seconds(static_cast<std::int64_t>(std::floor(t)));
  const cctz::civil_second cs = cctz::convert(tp, prague);
  return {fmt::format("{:02}.{:02}.{:04}", cs.day(), cs.month(), cs.year()),
          fmt::format("{:02}:{:02}:{:02}", cs.hour(), cs.minute(), cs.second())};
}

}  // namespace dunra
