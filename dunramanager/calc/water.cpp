/*
 * Computes the water quantities of a batch from a recipe view and plant readings. These are the
 * liquid and solids of the recipe's own water, the water brought in by aggregates, admixtures and
 * bin flushes, the water-to-cement ratio, and the split of a liquid amount over candidate waters.
 * Each Value-taking overload builds a RecipeView with view_recipe and forwards to the view
 * overload, so each rule is written once. distribute_water groups candidates with equal density
 * and temperature and starts all liquid in the least dense, warmest group. It then moves liquid
 * towards denser groups in halving steps while the solids and temperature limits hold.
 * recalc_water turns names into ids for it.
 */
#include "dunramanager/calc/water.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"

// Every sum below is written in the order of operations the plant's results
// were established with; the distribution compares such sums against limits,
// so regrouping a single term would change which steps are taken.

namespace dunra {
namespace {

// The first element of the silo's density pair. current_density in the distribution uses the
// second element instead. Without a silo or a reading the density is 1.0.
double average_density(const std::string* silo, const SiloDensities& d) {
  if (!silo) return 1.0;
  const auto it = d.find(*silo);
  return it == d.end() ? 1.0 : it->second.first;
}

}  // namespace

double get_water_correction_op(const OrderParameters& params, const Value& recipe_defaults) {
  // Only presence is tested, so an explicit order value of 0 still wins over the recipe default.
  if (params.water_correction) return params.water_correction->value();
  return number_at(recipe_defaults, "water_correction").value_or(0.0);
}

double get_water_correction_op(const ManagerState& state, const OrderParameters& params) {
  // params._recipe is dereferenced without a check, so the order must carry its recipe.
  return get_water_correction_op(params, recipe_defaults(state, (*params._recipe)["Number"]));
}

double get_water_correction(const ManagerState& state, const std::string& order_id) {
  const auto it = state.order_params.find(order_id);
  // An order the state does not hold gives 0.0, the same as having no correction.
  return it == state.order_params.end() ? 0.0 : get_water_correction_op(state, it->second);
}

std::vector<std::string_view> get_available_waters(const RecipeView& recipe,
                                                   const PlacementIndex& placements,
                                                   bool legacy_water, bool recycled_water_disabled) {
  std::vector<std::string_view> names;
  // Keeps the order in which names are first seen and drops empty and repeated names. A water that
  // is both a recipe material and a placement is therefore listed once, at its recipe position.
  const auto add = [&](std::string_view n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  const bool have_placements = placements.is_object();
  if (legacy_water) {
    for (const auto& m : recipe.materials)
      if (m.is("Water")) add(m.name);
    // Recycled placements are always skipped here, whatever recycled_water_disabled says; recycled
    // waters named by the recipe are kept unless the filter below drops them.
    if (have_placements)
      for (const auto& [key, p] : placements.value().get_ref<const Value::object_t&>())
        if (text_view(p, "type") == "Water") {
          const std::string_view n = text_view(p, "name");
          if (!n.empty() && !is_water_recycled(n, placements)) add(n);
        }
  } else if (have_placements) {
    // In the order of the silo keys, without copying them.
    std::vector<const std::pair<const std::string, Value>*> entries;
    for (const auto& entry : placements.value().get_ref<const Value::object_t&>())
      entries.push_back(&entry);
    // Sorting pointers to the entries by key gives ascending key order, whatever order the object
    // iterates in.
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      const Value& p = entry->second;
      if (text_view(p, "type") == "Water") add(text_view(p, "name"));
    }
  }
  // Runs after both branches, so in legacy mode it also removes recycled waters that came from
  // recipe materials.
  if (recycled_water_disabled)
    std::erase_if(names, [&](std::string_view n) { return is_water_recycled(n, placements); });
  // The views point into the texts of recipe and placements, which must outlive the returned
  // vector.
  return names;
}

std::vector<std::string> get_available_waters(const Value& recipe, const PlacementIndex& placements,
                                              bool legacy_water, bool recycled_water_disabled) {
  const std::vector<std::string_view> names = get_available_waters(
      view_recipe(recipe, placements), placements, legacy_water, recycled_water_disabled);
  // Copying into strings gives the caller owned names that do not depend on the temporary view.
  return {names.begin(), names.end()};
}

std::pair<double, double> get_pure_water_and_solids(const RecipeView& recipe,
                                                    const SiloDensities& densities,
                                                    bool pure_liquid) {
  double liquid = 0.0;
  double solids = 0.0;
  for (const auto& m : recipe.materials) {
    if (!m.is("Water") || m.name.empty()) continue;
    const double a = average_density(m.silo, densities);
    const double w = m.weight_number().value_or(0.0);
    // pure_liquid changes only the liquid sum; the solids are still taken from the silo's density.
    liquid += pure_liquid ? w * 1.0 : w * m_to_liquids(a);
    solids += w * m_to_solids(a);
  }
  return {liquid, solids};
}

std::pair<double, double> get_pure_water_and_solids(const Value& recipe, const PlacementIndex& placements,
                                                    const SiloDensities& densities,
                                                    bool pure_liquid) {
  return get_pure_water_and_solids(view_recipe(recipe, placements), densities, pure_liquid);
}

double get_water_in_aggregates(const RecipeView& recipe, const SiloReadings& moistures,
                               bool subtract_internal_humidity) {
  double total = 0.0;
  for (const auto& m : recipe.materials) {
    if (!m.is("Aggregate") || m.name.empty()) continue;
    double moisture = 0.0;
    if (m.silo) {
      const auto it = moistures.find(*m.silo);
      if (it != moistures.end()) moisture = it->second;
    }
    // Humidity is read only when subtracting, because && stops early; a non-numeric value counts
    // as 0.
    const double h = subtract_internal_humidity && m.internal_humidity->is_number()
                         ? m.internal_humidity->get<double>()
                         : 0.0;
    // Moisture and humidity are percentages of the weight. For example, 1000 kg at 5 % moisture
    // and 1 % internal humidity add 1000 * (5 - 1) / 100 = 40 kg. Humidity above the silo moisture
    // makes the term negative.
    total += m.weight_number().value_or(0.0) * (moisture - h) / 100;
  }
  return total;
}

double get_water_in_aggregates(const Value& recipe, const PlacementIndex& placements,
                               const SiloReadings& moistures, bool subtract_internal_humidity) {
  return get_water_in_aggregates(view_recipe(recipe, placements), moistures,
                                 subtract_internal_humidity);
}

double get_water_in_admixtures(const RecipeView& recipe) {
  double total = 0.0;
  for (const auto& m : recipe.materials) {
    // Unlike the other sums, unnamed admixtures count here too.
    if (!m.is("Admixture")) continue;
    const auto weight = m.weight_number();
    if (!weight) continue;
    const double dh = m.dehydrate->is_number() ? m.dehydrate->get<double>() : 100.0;
    // For example, 5 kg with Dehydrate 30 adds 5 * 70 / 100 = 3.5 kg. Without Dehydrate, dh is 100
    // and the admixture adds nothing.
    total += *weight * (100 - dh) / 100;
  }
  return total;
}

double get_water_in_admixtures(const Value& recipe) {
  // Admixture water needs no silo lookups, so a null placements value is enough.
  return get_water_in_admixtures(view_recipe(recipe, null_value()));
}

double get_flush_water(const RecipeView& recipe, const Plant& plant) {
  std::vector<std::string_view> bins;
  for (const auto& m : recipe.materials) {
    // A material with zero or absent weight, or without a silo, does not trigger its bin's flush.
    if (m.name.empty() || m.weight_number().value_or(0.0) == 0.0 || !m.silo) continue;
    const std::string_view bin = plant.bin_of(*m.silo);
    // Bins are collected before summing so each one counts once. Two weighed materials in silos
    // under the same bin with flush_weight 20 add 20, not 40.
    if (!bin.empty() && std::find(bins.begin(), bins.end(), bin) == bins.end()) bins.push_back(bin);
  }
  double total = 0.0;
  for (const auto bin : bins)
    if (const auto f = number_at(member(plant.structure(), bin), "flush_weight")) total += *f;
  return total;
}

namespace {

// A material's own ACCAWR. The record reader converts only the listed
// material fields, so this one arrives as the file's text ("0,4"); read it as
// a number, decimal comma allowed. Absent when missing or not a number.
std::optional<double> own_accawr(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string text = v.get<std::string>();
  // Every comma becomes a point, so "0,4" is parsed as "0.4".
  std::replace(text.begin(), text.end(), ',', '.');
  const auto k = parse_ini_float(text);
  // Infinite and NaN results are rejected so one bad field cannot make the cement sum non-finite.
  if (!k || !std::isfinite(*k)) return std::nullopt;
  return k;
}

}  // namespace

std::optional<double> calc_water_to_cement_ratio(const RecipeView& recipe, double water) {
  const double recipe_k = recipe.accawr.value_or(0.0);
  double c = 0.0;
  for (const auto& m : recipe.materials) {
    if (m.name.empty()) continue;
    const double w = m.weight_number().value_or(0.0);
    if (m.is("Cement"))
      c += w;
    else if (m.is("Addition"))
      c += w * own_accawr(*m.accawr).value_or(recipe_k);
  }
  // A recipe with no cement, or with only zero-factor additions, gives no ratio instead of a
  // division by zero.
  if (c == 0.0) return std::nullopt;
  return water / c;
}

std::optional<double> calc_water_to_cement_ratio(const Value& recipe, double water) {
  return calc_water_to_cement_ratio(view_recipe(recipe, null_value()), water);
}

double calc_batch_solids2(const std::vector<std::pair<double, double>>& density_mass) {
  double total = 0.0;
  for (const auto& [density, mass] : density_mass) total += mass * m_to_solids(density);
  return total;
}

double calc_batch_temp2(const std::vector<std::pair<std::optional<double>, double>>& temp_mass) {
  double mean = 0.0;
  double so_far = 0.0;
  for (const auto& [t, m] : temp_mass) {
    if (m == 0.0 || !t) continue;
    // A running mean. For example, 20 kg at 10 gives 10; then 20 kg at 30 gives (10 * 20 + 30 *
    // 20) / 40 = 20.
    mean = (mean * so_far + *t * m) / (so_far + m);
    so_far += m;
  }
  return mean;
}

double calc_batch_temp(const Dict<double>& masses, const SiloReadings& temperatures) {
  std::vector<std::pair<std::optional<double>, double>> pairs;
  // The iteration order of masses sets the order of the running mean.
  for (const auto& [silo, mass] : masses) {
    const auto it = temperatures.find(silo);
    pairs.emplace_back(it == temperatures.end() ? std::nullopt : std::optional(it->second), mass);
  }
  return calc_batch_temp2(pairs);
}

std::vector<std::pair<std::size_t, double>> distribute_water(
    double liquid, double allowed_solids, std::optional<double> target_temperature,
    const std::vector<WaterCandidate>& waters) {
  std::vector<std::pair<std::size_t, double>> result;
  if (waters.empty()) return result;
  // A target of exactly 0 is treated as no target at all.
  if (target_temperature && *target_temperature == 0.0) target_temperature.reset();
  // Taken out of the optional once: g++ -O2 cannot see through it in the loop
  // below and warns of an uninitialised read.
  const bool has_target = target_temperature.has_value();
  const double target = target_temperature.value_or(0.0);

  struct Group {
    double density;
    double temperature;
    std::vector<std::size_t> ids;
  };
  std::vector<Group> groups;  // in order of first occurrence: the order of every sum
  groups.reserve(waters.size());
  for (const auto& w : waters) {
    // A candidate without a temperature takes no part in grouping or distribution.
    if (!w.temperature) continue;
    const double t = *w.temperature;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
      return x.density == w.density && x.temperature == t;
    });
    // Waters with identical density and temperature become one group and are moved as one water.
    // An id repeated within a group is stored once. The same id with different readings lands in
    // two groups and is kept in both.
    if (g == groups.end())
      groups.push_back({w.density, t, {w.id}});
    else if (std::find(g->ids.begin(), g->ids.end(), w.id) == g->ids.end())
      g->ids.push_back(w.id);
  }
  // If no candidate has a temperature, nothing is distributed, even when liquid is positive.
  if (groups.empty()) return result;
  const std::size_t n = groups.size();

  std::vector<std::size_t> clean_first(n);
  for (std::size_t i = 0; i < n; ++i) clean_first[i] = i;
  // The start order is least dense first and, at equal density, warmest first. Exact ties cannot
  // occur because each group's (density, temperature) pair is unique.
  std::stable_sort(clean_first.begin(), clean_first.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a].density != groups[b].density) return groups[a].density < groups[b].density;
    return groups[a].temperature > groups[b].temperature;
  });

  // The density factors of each group, worked out once: the search below
  // asks for them some hundred times. One block holds them and the two
  // amount lists, which trade places after each accepted step.
  std::vector<double> numbers(4 * n, 0.0);
  double* to_m = numbers.data();
  double* solids_share = to_m + n;
  // amounts and candidate are pointers rather than fixed slots, so amounts always designates the
  // last accepted state.
  double* amounts = solids_share + n;
  double* candidate = amounts + n;
  for (std::size_t i = 0; i < n; ++i) {
    to_m[i] = liquids_to_m(groups[i].density);
    solids_share[i] = m_to_solids(groups[i].density);
  }
  const auto solids_of = [&](const double* a) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * solids_share[i];
    return s;
  };
  // calc_batch_temp2 over the groups, without building its pair list.
  const auto temp_of = [&](const double* a) {
    double mean = 0.0;
    double so_far = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double m = a[i];
      if (m == 0.0) continue;
      mean = (mean * so_far + groups[i].temperature * m) / (so_far + m);
      so_far += m;
    }
    return mean;
  };

  // All liquid starts in the first group of that order, turned into mass by its density factor;
  // every other group starts at 0.
  amounts[clean_first[0]] = liquid * to_m[clean_first[0]];

  for (std::size_t fi = 0; fi < n; ++fi) {
    const std::size_t f = clean_first[fi];
    // Each source f gives to every later group t, the last one first. A group that received liquid
    // as a target can pass it on when its own turn as source comes.
    for (std::size_t ti = n - 1; ti > fi; --ti) {
      const std::size_t t = clean_first[ti];
      double step = 1000.0;
      while (step > 0.001) {
        // The step is in liquid and halves before each try: 500, 250 and so on down to about
        // 0.00095, which is twenty tries per pair. Each size is tried once, so less than 1000 of
        // liquid can move per pair.
        step = step / 2;
        // A step larger than what f still holds is skipped, so no amount goes negative.
        if (amounts[f] < step * to_m[f]) continue;
        std::copy(amounts, amounts + n, candidate);
        candidate[f] = amounts[f] - step * to_m[f];
        candidate[t] = amounts[t] + step * to_m[t];
        // The limit applies to the solids of the whole candidate state, not only to the moved
        // part.
        if (solids_of(candidate) > allowed_solids) continue;
        if (has_target) {
          const double cand_t = temp_of(candidate);
          // A move is refused only if the result is below target and also cooler than now. Moves
          // that warm the mix, or that keep it at or above target, pass.
          if (cand_t < target && cand_t < temp_of(amounts)) continue;
        }
        // Accepted moves swap the pointers, so the old state becomes scratch space for the next
        // try.
        std::swap(amounts, candidate);
      }
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    // Residues of 0.002 or less left by halving become 0. Each group's amount is then split
    // equally over its ids, so 0.9 over three ids gives 0.3 each.
    const double amount = amounts[i] <= 0.002 ? 0.0 : amounts[i];
    const double share = amount / static_cast<double>(groups[i].ids.size());
    // Every id of every group is emitted, with 0.0 when its group got nothing.
    for (const std::size_t id : groups[i].ids) result.emplace_back(id, share);
  }
  return result;
}

Dict<double> recalc_water(double liquid, double allowed_solids,
                          std::optional<double> target_temperature,
                          const std::vector<std::string>& names, const Dict<double>& densities,
                          const Dict<double>& temperatures) {
  // A name given twice is one water: it takes the place of its first mention.
  std::vector<WaterCandidate> waters;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto first = std::find(names.begin(), names.end(), names[i]);
    const auto d = densities.find(names[i]);
    const auto t = temperatures.find(names[i]);
    if (d == densities.end() || t == temperatures.end()) continue;
    // first - names.begin() is the index of the name's first mention, so repeated names carry the
    // same id and are merged by the grouping. A name lacking a density or a temperature is
    // skipped.
    waters.push_back({static_cast<std::size_t>(first - names.begin()), d->second, t->second});
  }
  Dict<double> result;
  for (const auto& [id, share] :
       distribute_water(liquid, allowed_solids, target_temperature, waters))
    result[names[id]] = share;
  return result;
}

}  // namespace dunra
