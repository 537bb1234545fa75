// The Prague wall clock both ways: moments to date and time texts, and
// report dates and times back to moments, across the changes of summer time.
#include "dunralib/runtime/prague_clock.hpp"

#include <gtest/gtest.h>

#include "dunralib/formats/error.hpp"

namespace dunra::prague_clock_test {
namespace {

TEST(PragueClock, CalendarDates) {
  for (const char* day : {"2026-12-16", "2028-02-29", "2000-02-29", "1999-12-31", "9999-12-31"})
    EXPECT_TRUE(is_calendar_date(day)) << day;
  for (const char* bad :
       {"2026-02-29", "1900-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "2026-12-00",
        "2026-1-16", "16.12.2026", "2026-12-16 ", "0999-12-31", "2026-12-1x", "", "+026-12-16"})
    EXPECT_FALSE(is_calendar_date(bad)) << bad;

  EXPECT_EQ(add_days("2026-12-31", 1), "2027-01-01");
  EXPECT_EQ(add_days("2028-03-01", -1), "2028-02-29");
  EXPECT_EQ(add_days("2026-12-16", 0), "2026-12-16");
  EXPECT_EQ(days_between("2026-12-01", "2026-12-31"), 30);
  EXPECT_EQ(days_between("2026-12-31", "2026-12-01"), -30);
  EXPECT_EQ(days_between("2028-01-01", "2029-01-01"), 366);
  EXPECT_THROW(add_days("2026-02-30", 1), Error);
  EXPECT_THROW(days_between("2026-12-01", "x"), Error);
}

TEST(PragueClock, WallClockTimesToMoments) {
  struct Case {
    const char* name;
    const char* day;
    int hour, minute;
    double want;  // from the zone database by another reader
  } cases[] = {
      {"winter midnight", "2026-12-16", 0, 0, 1797375600},
      {"summer time", "2026-07-01", 6, 0, 1782878400},
      {"skipped by the change to summer time", "2026-03-29", 2, 30, 1774746000},
      {"the change to summer time", "2026-03-29", 3, 0, 1774746000},
      {"repeated by the change back: the first", "2026-10-25", 2, 30, 1792888200},
      {"after the change back", "2026-10-25", 3, 0, 1792893600},
  };
  for (const auto& c : cases) EXPECT_EQ(prague_epoch(c.day, c.hour, c.minute), c.want) << c.name;
  // And back: the texts of the moment.
  EXPECT_EQ(prague_date_time(1797375600).date, "16.12.2026");
  EXPECT_EQ(prague_date_time(1797375600).time, "00:00:00");

  EXPECT_THROW(prague_epoch("2026-02-30", 0, 0), Error);
  EXPECT_THROW(prague_epoch("2026-12-16", 24, 0), Error);
  EXPECT_THROW(prague_epoch("2026-12-16", 0, 60), Error);
  EXPECT_THROW(prague_epoch("2026-12-16", -1, 0), Error);
}

}  // namespace
}  // namespace dunra::prague_clock_test
