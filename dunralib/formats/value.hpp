// The value model shared by every module: records, material entries, structure
// nodes, placements and displays are ordered JSON maps. A key holding null is
// "absent"; a missing key is a different thing. Integers and floating numbers
// stay distinct (is_number_integer / is_number_float).
// Values are plain data: whoever holds one owns it; no locking inside.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dunra {

using Value = nlohmann::ordered_json;

}  // namespace dunra
