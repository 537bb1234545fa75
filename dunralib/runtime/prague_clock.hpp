// The plant's wall clock: the date and time texts that the manager stamps on
// the files it writes for the control program ("Date" DD.MM.YYYY, "Time"
// HH:MM:SS), in the zone Europe/Prague, and the way back from a Prague date
// and time to a moment (for the periods of the production report). Pure
// functions of the values passed in; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace dunra {

// Seconds since the epoch, from the system clock: the one wall clock of the
// manager (ticks, notices, journal lines, stream lines).
double wall_clock_now();

struct PragueDateTime {
  std::string date;  // "16.12.2026"
  std::string time;  // "07:41:05"
};

// The Prague wall-clock date and time of `t` (seconds since the epoch; the
// fraction is dropped). Throws dunra::Error when the zone database has no
// Europe/Prague.
PragueDateTime prague_date_time(double t);

// Whether `iso` is a calendar day written "YYYY-MM-DD" (years 1000 to 9999):
// "2028-02-29" is, "2026-02-29" and "2026-2-3" are not.
bool is_calendar_date(std::string_view iso);

// The calendar day `days` after `iso` (before it for a negative count), as
// "YYYY-MM-DD". Throws dunra::Error when `iso` is no calendar day.
std::string add_days(std::string_view iso, int days);

// How many days `to` lies after `from` (negative when before). Throws
// dunra::Error when either is no calendar day.
long days_between(std::string_view from, std::string_view to);

// Seconds since the epoch at the Prague wall-clock time `hour`:`minute` on
// the day `iso`. A time that the change to summer time skips (02:30 on its
// day) is the moment of the change; a time that the change back repeats is
// its first occurrence:
//   prague_epoch("2026-12-16", 0, 0)  == 1797375600   (23:00 UTC the day before)
//   prague_epoch("2026-03-29", 2, 30) == prague_epoch("2026-03-29", 3, 0)
// Throws dunra::Error for a day that is no calendar day, an hour outside 0
// to 23 or a minute outside 0 to 59, and when the zone database has no
// Europe/Prague.
double prague_epoch(std::string_view iso, int hour, int minute);

}  // namespace dunra
