// Files shared with the plant's other programs through common directories:
// which names are still being written (temporary names), how a directory is
// listed with first-seen times, and the safe copy that makes a file appear
// whole under its final name. No data of its own; any thread may call these,
// each call working only on the paths it is given.
#pragma once

#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace dunra {

// True for a name that a writer is still filling: it ends in "_", contains
// "._", or ends in ".tmp", ".wrk" or ".wrd" (all case-sensitive). Every
// directory scan skips such names.
bool is_tmp_fn(std::string_view name);

// The base name of `path` without its directory and its last extension:
// "/x/A123.ord" gives "A123", "A1.b.ord" gives "A1.b", "A1" gives "A1".
std::string strip_fn(const std::string& path);

// The temporary name a safe copy to `destination` is written under: the
// destination with its last character replaced by "_" ("A1.acc" -> "A1.ac_").
std::filesystem::path copy_safe_tmp_path(const std::filesystem::path& destination);

// Copies the content and permission bits of `source` to
// copy_safe_tmp_path(destination), then renames that file over `destination`
// in one step, so a peer never sees a half-written file under the final name.
// The copy's modification time is the time of the copy. Throws dunra::Error
// naming both files when anything fails; the temporary file is then removed
// and `destination` is left as it was.
void copy_safe(const std::filesystem::path& source, const std::filesystem::path& destination);

// The names of the regular files (symbolic links followed) directly in
// `directory`, in the order the directory lists them. A name that vanishes
// while being looked at is left out. Throws std::filesystem::filesystem_error
// when the directory cannot be listed.
std::vector<std::string> list_regular_files(const std::filesystem::path& directory);

// Each regular file of `directory` with the time it was first seen: the time
// from `earlier` for a name it holds, else `t`; names no longer listed drop
// out. The result is in listing order. `Map` is an insertion-ordered map from
// name to time (begin/end/find/operator[], times constructible from double). Throws
// as list_regular_files.
template <class Map>
Map find_files_with_t(const std::filesystem::path& directory, double t, const Map& earlier) {
  Map seen;
  // A directory mostly lists the same names in the same order as last time:
  // the entry after the last one found is tried before a search.
  auto next = earlier.begin();
  for (const auto& name : list_regular_files(directory)) {
    const auto it = next != earlier.end() && next->first == name ? next : earlier.find(name);
    if (it != earlier.end()) {
      seen[name] = it->second;
      next = std::next(it);
    } else {
      seen[name] = t;
    }
  }
  return seen;
}

}  // namespace dunra
