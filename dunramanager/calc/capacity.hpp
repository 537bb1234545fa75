// The checks that decide whether an order may be produced: a usable volume and
// batch volume limit, every recipe material placed in a silo that exists, and
// no bin or scale overloaded by one batch. Problems block sending (the control
// channel skips the order, the order dialog disables "produce"); warnings are
// only shown. The loop thread runs them for queued orders while a channel is
// free, the web thread for the order in the dialog; all are pure functions of
// their arguments.
//
// Worked example: two aggregates of 1800.0 and 1500.0 kg in AggregateBin1 of
// capacity 3000 (an integer in the structure) give the problem
// "{bin_overload}: AggregateBin1 (3300.0 > 3000)". On a plant with
// structure.hjson and delays 0 and 10 they are dosed one after the other, so
// the loads 1800.0 and 1500.0 count apart and nothing is reported. When the
// bin overflows into AggregateBin2 of capacity 2000, 300.0 kg move there and
// nothing is reported either.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/calc/batch_record.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/dict.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

struct ProblemsAndWarnings {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// What the capacity check of one batch (or of an order) found.
struct CapacityFindings {
  Dict<std::string> bin_details;    // bin -> "3300.0 > 3000" or "{unknown_capacity}"
  Dict<std::string> scale_details;  // scale -> "1100.0 > 1000" or "{unknown_range}"
  std::vector<std::string> fill_warnings;
};

// Problems and warnings of an order, with `batch_volume_limit` L as the
// caller computed it; placements, `disallow_multiple_cements` and
// `legacy_water` come from `plant`, the water and solids corrections by
// default from `recipe_defaults` (the recipe's entry of the state's
// `defaults_by_recipe`, null when none). Problems in this order:
// "{disallowed_batch_volume}" (order `Volume` absent, not a number or <= 0),
// "{disallowed_batch_volume_limit}" (L absent or <= 0),
// "{multiple_cements_in_recipe}" (with `disallow_multiple_cements`, more than
// one named material whose key begins with "Cement"), "{not_placed}: NAME"
// per unplaced named material, then the capacity check's
// "{bin_overload}: BIN (DETAIL)" and "{scale_overload}: SCALE (DETAIL)", then
// "{unknown_batch_correction}" (order without a correction mode) or
// "{unknown_batch_correction}: MODE" (one other than "none", "next",
// "remaining": its batches could not be computed), then
// "{silo_does_not_exist}: SILO". Warnings: "{no_cement_in_recipe}", the fill
// warnings, "{volume_too_small_for_continuous_production}: v < 2m" (one
// decimal each) and, with `show_material_delays_warnings`, the delay check's.
// The capacity check's warnings include "{water_without_key}: NAME" for a
// water that found no free request key (it is not dosed).
// The capacity check runs only when every material is placed, L is present
// and non-zero, `check_capacities` is set, the order is not in continuous
// mode and its volume is present and non-zero. Never throws for missing
// plant data.
ProblemsAndWarnings find_problems_and_warnings(const PlantContext& plant,
                                               const OrderParameters& params,
                                               const Value& recipe_defaults,
                                               const OrderBatchSettings& order,
                                               std::optional<double> batch_volume_limit);

// The capacity check of an order: the split of its `Volume` by
// `batch_volume_limit` (computed afresh, with the order's continuous mode and
// uneven batches), one batch's materials without error correction (water
// correction from get_water_correction_op, solids correction from
// `recipe_defaults`, target temperature from the order), then
// check_capacities, delay aware on plants with `structure_hjson_fn`. A
// smaller last batch is checked too; its fill warnings that the full batch
// does not have are added with the prefix "{last_batch} ", its overloads are
// not used. Finds nothing when the split has no batch volume (no volume or no
// usable limit: the order has a problem for that already).
// The recycled-water flag and the banned waters are taken from `order`; its
// other members are worked out here as said above.
CapacityFindings check_capacities_op(const PlantContext& plant, const OrderParameters& params,
                                     const Value& recipe_defaults, const OrderBatchSettings& order,
                                     std::optional<double> batch_volume_limit);

// The capacity check of one batch's material records. A record counts when
// its `Weight` is a non-zero number and its `_k_orig` is the key of a named
// recipe material (so waters outside the recipe do not); it loads the bin
// below its silo (find_bin_for) and that bin's scale (find_scale_for), per
// delay group (its `Delay`, absent = 0.0, when `delay_aware`; else one group).
// Fill warnings, once per bin or scale and name, with one decimal:
// "{bin_low_fill}: BIN - NAME (w < limit)" below `low_share` of the bin's
// capacity, "{scale_low_fill}: ..." below `low_share` of the scale's range,
// "{scale_high_fill}: SCALE - NAME (w > limit)" above `high_share` of it.
// Overflow: passes until nothing changes move a bin's excess over its
// `capacity` into its `overflows_to`. A bin's load is its greatest over the
// delay groups; its capacity is `capacity`, else its scale's `range`. Details:
// "LOAD > CAPACITY" in shortest round-trip form, an integer of the structure
// kept without a point; "{unknown_capacity}" / "{unknown_range}" when there
// is none. Bins and scales in the order they were first loaded.
// Overflow links that form a cycle: a cycle whose bins hold the load settles
// as usual; one that cannot hold it (a bin overflowing into itself included)
// would pass the excess round for ever, so the passes stop after enough
// rounds for any holding arrangement to settle, and every bin of such a cycle
// gets the detail "TOTAL > SUM", the load of the cycle's bins together over
// their capacities together (the greatest over the delay groups).
CapacityFindings check_capacities(const Value& recipe, const Value& materials,
                                  const PlacementIndex& placements, const StructureDict& structure,
                                  bool delay_aware = false, double low_share = 0.01,
                                  double high_share = 0.99);
// The same on the records of calc_batch, on a plant snapshot.
CapacityFindings check_capacities(const Value& recipe, const std::vector<BatchRecord>& records,
                                  const Plant& plant, bool delay_aware = false,
                                  double low_share = 0.01, double high_share = 0.99);

// The `Name` of every recipe material with a non-empty name that no placement
// names (`name` or `name_long`), in recipe order.
std::vector<std::string> check_placements(const Value& recipe, const PlacementIndex& placements);

// "{silo_does_not_exist}: SILO" for every named, placed recipe material whose
// placement key is not a node of the structure, in recipe order.
std::vector<std::string> check_recipe_materials(const Value& recipe_materials,
                                                const PlacementIndex& placements,
                                                const StructureDict& structure);

// "{delay_not_same}: NAME" for every material whose `Delay` differs from that
// of the first material (by ascending delay, stable) reaching the same last
// container before the mixer. A missing `Delay` counts as 0.0, an empty
// (null) one as absent; a container whose first delay is absent is not
// checked. Materials without name or placement are skipped.
std::vector<std::string> check_material_delays(const Value& recipe_materials, const Plant& plant);

}  // namespace dunra
