// Where the manager's web data lies (the folders templates/ and static/ and
// captions.json): beside the program in a build tree, where the build copies
// them, and in share/ of the installed tree otherwise, found from the
// program's own place so that an installed tree can be moved (DESTDIR,
// another prefix). Any thread; reads the file system only.
#pragma once

#include <filesystem>

namespace dunra {

// `exe_dir` when it holds a folder "templates" (a build tree); otherwise the
// installed data folder relative to it ("../share/dunra" from "bin"), which
// is answered whether it exists or not: a missing file then fails where it
// is read, with its path.
std::filesystem::path manager_data_dir(const std::filesystem::path& exe_dir);

// The same for the running program (/proc/self/exe).
std::filesystem::path manager_data_dir();

}  // namespace dunra
