// The value model shared by every module: records, material entries, structure
// nodes, placements and displays are ordered JSON maps. A key holding null is
// "absent"; a missing key is a different thing. Integers and floating numbers
// stay distinct (is_number_integer / is_number_float).
// Values are plain data: whoever holds one owns it; no locking inside.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dunra {

using Value = nlohmann::ordered_json;

// How deeply arrays and maps may nest in a value (a scalar is 0, "[[1]]" is
// 2). Much of the code walks values recursively, the library's own copy and
// compare among it, so the readers of outside text (JSON, Hjson) refuse
// deeper text and the JSON writer refuses or cuts deeper values: no value,
// however hostile, can exhaust a thread's stack. Far above what any plant
// file, record, request or state file needs.
inline constexpr int kMaxNesting = 512;

}  // namespace dunra
