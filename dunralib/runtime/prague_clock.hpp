// The plant's wall clock: the date and time texts that the manager stamps on
// the files it writes for the control program ("Date" DD.MM.YYYY, "Time"
// HH:MM:SS), in the zone Europe/Prague. Pure functions of the time passed in;
// any thread may call them.
#pragma once

#include <string>

namespace dunra {

struct PragueDateTime {
  std::string date;  // "16.12.2026"
  std::string time;  // "07:41:05"
};

// The Prague wall-clock date and time of `t` (seconds since the epoch; the
// fraction is dropped). Throws dunra::Error when the zone database has no
// Europe/Prague.
PragueDateTime prague_date_time(double t);

}  // namespace dunra
