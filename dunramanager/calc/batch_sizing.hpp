// Batch sizing: how an order's volume is split into mixer batches (the batch
// volume limit, the number of batches, the volume of each) and which batches
// are still to be sent. Pure functions of their arguments: the caller owns
// every value; any thread may call them.
//
// Worked example (uneven batches, V = 1.8 m3, L = 0.6 m3): 1.8 / 0.6 is
// 2.9999999999999996 in binary floating point; rounded to 10 decimal places it
// is 3, so the count is 3. The floating-point remainder of 1.8 by 0.6 is about
// 1.1e-16, which rounds to 0 at 10 places, so there is no last batch: three
// full batches of 0.6. Likewise 0.3 by 0.1: the remainder 0.09999999999999998
// rounds to the limit itself and again counts as no remainder.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

// The batch volume limit L in m3: the smallest of the values that are known
// among the recipe's "Batch_Volume_Limit", `mixer_volume` and `override_limit`.
// A value of 0 counts as known. A recipe that is no map, lacks the key, or
// holds null or a non-number there contributes nothing. Absent when no value
// is known.
std::optional<double> calc_batch_volume_limit(const Value& recipe,
                                              std::optional<double> mixer_volume,
                                              std::optional<double> override_limit);

// The number of batches for `volume` m3 under `limit`: volume / limit rounded
// to 10 decimal places, then up to the next whole number (6 / 3 -> 2,
// 8 / 3 -> 3, 6.000000000001 / 3 -> 2, a volume of 0 -> 0). Absent when the
// limit is absent or not positive, and when the quotient is not finite or
// too large for a count (no split can be made of such values).
std::optional<std::int64_t> calc_batch_count(double volume, std::optional<double> limit);

// How an order's volume is split: the number of batches, the volume of each
// (m3) and of a smaller last one.
struct BatchSplit {
  std::optional<std::int64_t> batch_count;
  std::optional<double> batch_volume;
  std::optional<double> batch_volume_last;
};

// The split as the order dialog and the tools show it: a map with the keys
// "batch_count" (integer), "batch_volume" and "batch_volume_last" (floats),
// in that order, each null when absent.
Value to_value(const BatchSplit& split);

// The split of an order of `volume` m3; a member is absent where the rules
// below give none.
// - `continuous_mode`: 1 batch of the whole volume, whatever the limit.
// - `uneven_batches`: with more than one batch, full batches of `limit` and a
//   last batch of the remainder (none when the remainder, rounded to 10
//   places, is 0 or equals the limit rounded likewise); with one batch or
//   fewer, or no count, a batch volume of `volume`.
// - neither: equal batches of volume / count; batch volume null when the
//   count is absent or 0.
BatchSplit calc_batch_volume_etc(double volume, bool continuous_mode, bool uneven_batches,
                                 std::optional<double> limit);

// The sequence numbers from 1 to `batch_count` that are not in `batches_sent`
// (duplicates and numbers out of range in the list are harmless). Empty when
// the count is absent, 0 or negative.
std::set<std::int64_t> get_batches_not_sent(std::optional<std::int64_t> batch_count,
                                            const std::vector<std::int64_t>& batches_sent);

}  // namespace dunra
