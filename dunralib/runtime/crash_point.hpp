// Crash points: named boundaries between the steps by which the manager
// changes files that other programs see and its own state file. A test run
// sets DUNRA_CRASH_AT to one name ("evidence.save.after") or a name and an
// occurrence ("evidence.save.after#3"), and the process kills itself with
// SIGKILL the first (or n-th) time it reaches that point: no destructor,
// flush or handler runs, as with a power cut or a killed task. Without the
// variable a point costs one test of a flag. Any thread may reach a point.
#pragma once

#include <string_view>

namespace dunra {

// Kills the process when `name` is the point DUNRA_CRASH_AT asks for and this
// is the asked occurrence; else returns at once. Before the kill one line
// "crash point <name> reached" goes to the standard error stream, so a
// campaign can tell the kill it asked for from any other end.
void crash_point(std::string_view name);

}  // namespace dunra
