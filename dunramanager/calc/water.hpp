// The water of a batch: the liquid and solids a recipe's water stands for,
// the water brought by aggregates, admixtures and bin flushes, the operator's
// water correction, and the distribution of the remaining liquid over the
// plant's waters (as much dense recycled water as the allowed solids permit,
// kept at the target temperature). Pure functions of the values handed in;
// the loop thread and the web thread call them at the same time.
//
// Worked example of the distribution: 117 kg/m3 of liquid over two clean
// waters (density 1.0) at 15 C: both form one group, which gets all of it,
// and the names share it, 58.5 kg/m3 each. With a clean water at 40 C and a
// recycled water (1.1) at 10 C, everything starts in the clean water and
// moves to the recycled water in halving steps of liquid (500, 250, ... down
// to about 0.00095 kg) while the solids stay within the limit and the water
// stays at or above the target temperature (or warms).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dunralib/plant/structure.hpp"
#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/calc/recipe_view.hpp"
#include "dunramanager/dict.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The order's water correction in kg of liquid per m3: its `water_correction`
// when present; else the "water_correction" stored in `defaults_by_recipe`
// under the recipe's `Number` (a text, or an integer rendered as digits) when
// that entry and value are present and numeric; else 0.
double get_water_correction_op(const ManagerState& state, const OrderParameters& params);
// The same with the recipe's entry of `defaults_by_recipe` (null when none).
double get_water_correction_op(const OrderParameters& params, const Value& recipe_defaults);
// The same for the order `order_id`; 0 for an order the state does not hold.
double get_water_correction(const ManagerState& state, const std::string& order_id);

// The names of the waters a batch may use, in the order their records take.
// Legacy mode: the `Name` of every recipe material of `_type` "Water" with a
// non-empty name, in recipe order, then the `name` of every placement of
// `type` "Water" with a non-empty name that is not recycled water and not
// yet listed, in placement order. Otherwise: every placement of `type`
// "Water" with a non-empty name, in ascending order of placement key. With
// recycled water disabled every recycled water is dropped. A name is listed
// once. Non-map recipe or placements count as empty.
std::vector<std::string> get_available_waters(const Value& recipe, const PlacementIndex& placements,
                                              bool legacy_water, bool recycled_water_disabled);
// The same as views of the recipe's and the placements' texts.
std::vector<std::string_view> get_available_waters(const RecipeView& recipe,
                                                   const PlacementIndex& placements,
                                                   bool legacy_water, bool recycled_water_disabled);

// (liquid, solids) in kg/m3 of the recipe's water: for every material of
// `_type` "Water" with a non-empty `Name`, in recipe order, with a = the
// average density of its silo in `densities` (1.0 when it has no silo or the
// silo is missing): liquid += Weight * m_to_liquids(a) (Weight * 1.0 with
// `pure_liquid`), solids += Weight * m_to_solids(a). An absent `Weight`
// counts as 0.
std::pair<double, double> get_pure_water_and_solids(const Value& recipe, const PlacementIndex& placements,
                                                    const SiloDensities& densities,
                                                    bool pure_liquid);
std::pair<double, double> get_pure_water_and_solids(const RecipeView& recipe,
                                                    const SiloDensities& densities,
                                                    bool pure_liquid);

// Water brought by the aggregates, kg/m3: the sum over materials of `_type`
// "Aggregate" with a non-empty `Name` of Weight * (m - h) / 100, m the
// moisture of its silo (0 without one), h its `Internal_Humidity` (0 when
// absent) when `subtract_internal_humidity`, else 0. May be negative.
double get_water_in_aggregates(const Value& recipe, const PlacementIndex& placements,
                               const SiloReadings& moistures, bool subtract_internal_humidity);
double get_water_in_aggregates(const RecipeView& recipe, const SiloReadings& moistures,
                               bool subtract_internal_humidity);

// Water brought by the admixtures, kg/m3: the sum over materials of `_type`
// "Admixture" with a present `Weight` (named or not) of
// Weight * (100 - dh) / 100, dh the `Dehydrate`, 100 when absent.
double get_water_in_admixtures(const Value& recipe);
double get_water_in_admixtures(const RecipeView& recipe);

// Flush water in kg per batch: the `flush_weight` of the bin below the silo
// of every material with a non-empty `Name` and a non-zero `Weight`, each
// bin counted once; bins without a numeric `flush_weight` add nothing. The
// recipe's silos and their bins are those of `plant`.
double get_flush_water(const RecipeView& recipe, const Plant& plant);

// `water` / c, c the cement sum: in recipe order, over materials with a
// non-empty `Name`, the `Weight` of each of `_type` "Cement" and Weight * k
// of each of `_type` "Addition", k its own `ACCAWR` (a number, or a text
// read as one with "," or "." as decimal point), else the recipe's,
// else 0.0. Absent when c is 0.
std::optional<double> calc_water_to_cement_ratio(const Value& recipe, double water);
std::optional<double> calc_water_to_cement_ratio(const RecipeView& recipe, double water);

// The distribution of `liquid` kg/m3 over the waters `names`, given each
// name's density and temperature (a name missing from either map is left
// out and gets nothing). Returns kg/m3 of water per name that got a share
// (amounts of 0.002 or less are 0.0); empty without names or groups. A
// target of 0 counts as none. Names with equal (density, temperature) share
// their group's amount equally.
Dict<double> recalc_water(double liquid, double allowed_solids,
                          std::optional<double> target_temperature,
                          const std::vector<std::string>& names, const Dict<double>& densities,
                          const Dict<double>& temperatures);

// One water taking part in the distribution: `id` is the caller's (waters of
// equal id are one), `temperature` absent leaves it out.
struct WaterCandidate {
  std::size_t id;
  double density;
  std::optional<double> temperature;
};
// recalc_water on candidates: (id, kg/m3) for every water that got a share,
// in the order recalc_water lists its names.
std::vector<std::pair<std::size_t, double>> distribute_water(
    double liquid, double allowed_solids, std::optional<double> target_temperature,
    const std::vector<WaterCandidate>& waters);

// Sum of mass * m_to_solids(density) over the (density, mass) pairs, in order.
double calc_batch_solids2(const std::vector<std::pair<double, double>>& density_mass);

// Mass-weighted mean temperature over (temperature, mass) pairs, in order,
// skipping pairs of mass 0 or absent temperature:
// mean = (mean * so_far + t * m) / (so_far + m). 0.0 when no pair counts.
double calc_batch_temp2(const std::vector<std::pair<std::optional<double>, double>>& temp_mass);
// The same over silos: mass per silo with each silo's temperature (absent
// when `temperatures` has no entry), in the order of `masses`.
double calc_batch_temp(const Dict<double>& masses, const SiloReadings& temperatures);

}  // namespace dunra
