/*
 * Checks whether an order's batches fit the plant and gathers the order's problems and warnings.
 * check_loads adds each named material's batch weight to its bin and its scale, per delay group,
 * and passes excess above a bin's capacity along overflow links. It returns overloaded bins,
 * scales and overflow cycles as "load > limit" texts, along with low and high fill warnings.
 * check_capacities_op computes the batch through gen_next_batch_request_materials for the full and
 * any smaller last batch volume and checks both. find_problems_and_warnings adds checks of volume,
 * limit, cements, placements, silos, correction mode and delays, giving texts led by braced keys.
 */
#include "dunramanager/calc/capacity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"

namespace dunra {
namespace {

// A number of the structure or of a record, keeping its kind: the details show
// a capacity stored as 3000 without a point and a sum of weights with one.
std::optional<Number> amount_of(const Value& v) {
  // Unsigned values above the int64 range become floats; every other number keeps its integer or
  // float kind, and anything else is no amount.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Number(static_cast<double>(u));
    return Number(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return Number(v.get<std::int64_t>());
  if (v.is_number_float()) return Number(v.get<double>());
  return std::nullopt;
}

std::optional<Number> amount_at(const Value* node, const char* key) {
  // A missing node has no amount.
  if (!node) return std::nullopt;
  return amount_of(member(*node, key));
}

Number plus(const Number& a, const Number& b) {
  // Integer only when both are: 3000 + 500 stays an integer, 3000 + 500.0 becomes a float.
  if (a.is_integer() && b.is_integer()) return Number(a.integer() + b.integer());
  return Number(a.value() + b.value());
}

Number minus(const Number& a, const Number& b) {
  if (a.is_integer() && b.is_integer()) return Number(a.integer() - b.integer());
  return Number(a.value() - b.value());
}

std::string amount_text(const Number& n) {
  // The text follows the number's kind, so integer capacities print without a point.
  return n.is_integer() ? format_int(n.integer()) : format_float(n.value());
}

std::string over_text(const Number& load, const Number& limit) {
  return amount_text(load) + " > " + amount_text(limit);
}

// Loads per (node, delay group), in the order they were first added; a few
// dozen entries at most, so lookups are linear.
struct Load {
  std::string node;
  // The record's delay when the checks are delay-aware, else 0 for every record; loads of
  // different groups are never summed.
  double group;
  Number amount;
};
using Loads = std::vector<Load>;

// An index, not a reference, is returned because push_back may reallocate; a missing pair is
// appended with a default Number that add_load adds to.
std::size_t load_index(Loads& loads, const std::string& node, double group) {
  for (std::size_t i = 0; i < loads.size(); ++i)
    if (loads[i].node == node && loads[i].group == group) return i;
  loads.push_back(Load{node, group, Number()});
  return loads.size() - 1;
}

void add_load(Loads& loads, const std::string& node, double group, const Number& w) {
  const std::size_t i = load_index(loads, node, group);
  loads[i].amount = plus(loads[i].amount, w);
}

// Nodes in the order they were first loaded.
std::vector<std::string> nodes_of(const Loads& loads) {
  std::vector<std::string> out;
  for (const auto& l : loads)
    if (std::find(out.begin(), out.end(), l.node) == out.end()) out.push_back(l.node);
  return out;
}

// The greatest load of `node` over its delay groups (the first of equal ones).
std::optional<Number> greatest_load(const Loads& loads, const std::string& node) {
  std::optional<Number> best;
  for (const auto& l : loads)
    if (l.node == node && (!best || l.amount.value() > best->value())) best = l.amount;
  return best;
}

// The bin an overfilled bin spills into, when the overflow rule applies to it:
// a numeric `capacity` and a non-empty `overflows_to`.
// Moves the excess of overfilled bins along their overflow links, pass after
// pass, until a pass changes nothing. The bound only matters for a cycle of
// links that cannot hold its load, which would pass the excess round for
// ever: every arrangement that can settle does so well within it (excess
// moves at least one link per pass, and each bin fills at most once).
void overflow(Loads& bins, const OverflowLinks& overflow_links) {
  const std::size_t links = overflow_links.links.size();
  // The bound grows with the square of the link count: 2 links allow 16 passes.
  const std::size_t max_passes = (links + 2) * (links + 2);
  for (std::size_t pass = 0; pass < max_passes; ++pass) {
    bool changed = false;
    // Only bins present at the start of a pass are visited; a target appended during the pass is
    // handled in the next.
    const std::size_t present = bins.size();
    for (std::size_t i = 0; i < present; ++i) {
      const OverflowLink* link = overflow_links.of(bins[i].node);
      if (!link) continue;
      const Number capacity = *amount_of(*link->capacity);
      if (!(bins[i].amount.value() > capacity.value())) continue;
      // A bin overflowing into itself has nowhere to put the excess; keeping
      // the load shows the overload instead of losing it.
      if (link->target == bins[i].node) continue;
      // Example: a bin of capacity 3000 loaded with 3500 keeps 3000, and its target gains 500 in
      // the same delay group.
      const Number excess = minus(bins[i].amount, capacity);
      const double group = bins[i].group;
      const std::size_t t = load_index(bins, std::string(link->target), group);
      bins[t].amount = plus(bins[t].amount, excess);
      bins[i].amount = capacity;
      changed = true;
    }
    // Nothing moved: every linked bin is within capacity or points at itself.
    if (!changed) return;
  }
}

// For the bins of each overflow cycle that cannot hold its load in some delay
// group: "TOTAL > SUM" over the cycle's bins (the greatest total over the
// groups), by bin.
std::map<std::string, std::string> overfull_cycle_details(const Loads& bins,
                                                          const OverflowLinks& links) {
  std::map<std::string, std::string> details;
  // Delay groups in the order first seen.
  std::vector<double> groups;
  for (const auto& l : bins)
    if (std::find(groups.begin(), groups.end(), l.group) == groups.end()) groups.push_back(l.group);
  // A cycle's limit is the sum of its bins' capacities, its load per group the sum of their loads
  // after overflow. Example: bins of 3000 and 2000 holding 5600 in one group each get "5600 >
  // 5000".
  for (const auto& cycle : links.cycles) {
    std::optional<Number> capacities;
    for (const auto& b : cycle) {
      const Number c = *amount_of(*links.of(b)->capacity);
      capacities = capacities ? plus(*capacities, c) : c;
    }
    std::optional<Number> worst;
    for (const double g : groups) {
      std::optional<Number> total;
      for (const auto& b : cycle)
        for (const auto& l : bins)
          if (l.node == b && l.group == g) total = total ? plus(*total, l.amount) : l.amount;
      if (total && total->value() > capacities->value() &&
          (!worst || total->value() > worst->value()))
        worst = total;
    }
    if (!worst) continue;
    // Each bin of the cycle gets the same text, which check_loads reports in place of that bin's
    // own comparison.
    for (const auto& b : cycle) details[b] = over_text(*worst, *capacities);
  }
  return details;
}

std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

std::string fill_text(const char* key, const std::string& where, const std::string& name,
                      double w, const char* op, double limit) {
  // Braces are doubled for fmt, so the text reads like "{bin_low_fill}: B - N (150.0 < 300.0)",
  // with weights at one decimal.
  return fmt::format("{{{}}}: {} - {} ({} {} {})", key, where, name, one_decimal(w), op,
                     one_decimal(limit));
}

void add_once(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& key,
              std::string text) {
  // Only the first text for a key is kept, so the same material in two records warns once.
  if (seen.insert(key).second) list.push_back(std::move(text));
}

// What the checks read of a batch's material record.
struct MaterialLoad {
  std::string_view key;          // `_k_orig` when a text
  std::optional<Number> weight;  // `Weight`
  std::optional<double> delay;   // `Delay` when a number
};

CapacityFindings check_loads(const Value& recipe, const std::vector<MaterialLoad>& materials,
                             const PlacementIndex& placements, const StructureDict& structure,
                             const OverflowLinks& links, bool delay_aware, double low_share,
                             double high_share) {
  // Only named recipe materials count, under their recipe name.
  std::vector<std::pair<std::string, std::string>> names;  // key -> name
  // A material with no key or no name is ignored; a repeated key keeps its first name.
  for (const auto& m : materials_of(recipe)) {
    const std::string key = text_at(m, "_k_orig");
    const std::string name = text_at(m, "Name");
    if (key.empty() || name.empty()) continue;
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const auto& e) { return e.first == key; });
    if (!known) names.emplace_back(key, name);
  }

  CapacityFindings out;
  Loads bins;
  Loads scales;
  std::set<std::string> warned;
  for (const auto& record : materials) {
    const auto& w = record.weight;
    // Absent and zero weights carry no load and no warning; records whose key is no named recipe
    // material are skipped as well.
    if (!w || w->value() == 0) continue;
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const auto& e) { return e.first == record.key; });
    if (named == names.end()) continue;
    const std::string& name = named->second;
    const double group = delay_aware ? record.delay.value_or(0.0) : 0.0;

    // The bin comes from the material's silo placement, the scale from the bin; an empty scale
    // name counts as none.
    const auto bin = find_bin_for(material_name_to_silo(name, placements), structure);
    std::optional<std::string> scale;
    if (bin) scale = find_scale_for(*bin, structure);
    if (scale && scale->empty()) scale.reset();
    if (bin) add_load(bins, *bin, group, *w);
    if (scale) add_load(scales, *scale, group, *w);

    const double weight = w->value();
    // Fill warnings need a positive weight and a positive capacity or range; a negative weight
    // still adds to the loads above.
    if (bin && weight > 0) {
      const auto capacity = amount_at(node_of(structure, *bin), "capacity");
      if (capacity && capacity->value() > 0) {
        const double limit = capacity->value() * low_share;
        // Example: capacity 3000 and a low_share of 0.1 give a limit of 300, so 150 kg warns. The
        // dedupe key joins kind, node and name with newlines.
        if (weight < limit)
          add_once(out.fill_warnings, warned, "bin\n" + *bin + "\n" + name,
                   fill_text("bin_low_fill", *bin, name, weight, "<", limit));
      }
    }
    if (scale && weight > 0) {
      const auto range = amount_at(node_of(structure, *scale), "range");
      if (range && range->value() > 0) {
        const double low = range->value() * low_share;
        const double high = range->value() * high_share;
        // A scale weight is reported either under low_share or over high_share of the range, never
        // both.
        if (weight < low)
          add_once(out.fill_warnings, warned, "low\n" + *scale + "\n" + name,
                   fill_text("scale_low_fill", *scale, name, weight, "<", low));
        else if (weight > high)
          add_once(out.fill_warnings, warned, "high\n" + *scale + "\n" + name,
                   fill_text("scale_high_fill", *scale, name, weight, ">", high));
      }
    }
  }

  // Overflow runs only after every record is added, so each bin's excess is judged on its full
  // load per group.
  overflow(bins, links);
  const auto cycle_details = overfull_cycle_details(bins, links);

  std::vector<std::string> bin_order = nodes_of(bins);
  // Cycle bins that took no load themselves follow the loaded bins, in the map's name order.
  for (const auto& [b, detail] : cycle_details)
    if (std::find(bin_order.begin(), bin_order.end(), b) == bin_order.end()) bin_order.push_back(b);
  for (const auto& b : bin_order) {
    // A cycle bin reports the cycle's total instead of its own load.
    if (const auto it = cycle_details.find(b); it != cycle_details.end()) {
      out.bin_details[b] = it->second;
      continue;
    }
    const Value* node = node_of(structure, b);
    std::optional<Number> capacity = amount_at(node, "capacity");
    // A bin without its own capacity is limited by the range of the scale it names.
    if (!capacity && node) {
      const std::string scale = text_at(*node, "scale");
      if (!scale.empty()) capacity = amount_at(node_of(structure, scale), "range");
    }
    // The worst delay group decides: each group's load is compared to the capacity on its own.
    const auto load = greatest_load(bins, b);
    if (!capacity)
      out.bin_details[b] = "{unknown_capacity}";
    else if (load && load->value() > capacity->value())
      out.bin_details[b] = over_text(*load, *capacity);
  }
  // Scales take no overflow; their summed loads are compared to the range directly.
  for (const auto& s : nodes_of(scales)) {
    const auto range = amount_at(node_of(structure, s), "range");
    const auto load = greatest_load(scales, s);
    if (!range)
      out.scale_details[s] = "{unknown_range}";
    else if (load && load->value() > range->value())
      out.scale_details[s] = over_text(*load, *range);
  }
  return out;
}

}  // namespace

CapacityFindings check_capacities(const Value& recipe, const Value& materials,
                                  const PlacementIndex& placements, const StructureDict& structure,
                                  bool delay_aware, double low_share, double high_share) {
  std::vector<MaterialLoad> loads;
  // Anything but a list contributes no loads, which leaves the findings empty.
  if (materials.is_array())
    for (const auto& r : materials)
      loads.push_back({text_view(r, "_k_orig"), amount_of(member(r, "Weight")),
                       number_at(r, "Delay")});
  return check_loads(recipe, loads, placements, structure, overflow_links(structure), delay_aware,
                     low_share, high_share);
}

CapacityFindings check_capacities(const Value& recipe, const std::vector<BatchRecord>& records,
                                  const Plant& plant, bool delay_aware, double low_share,
                                  double high_share) {
  std::vector<MaterialLoad> loads;
  loads.reserve(records.size());
  // Record weights are always floats, so their sums print with a point; a non-numeric delay
  // becomes no delay.
  for (const auto& r : records)
    loads.push_back({r.key_text(), r.weight ? std::optional<Number>(Number(*r.weight)) : std::nullopt,
                     r.delay->is_number() ? std::optional<double>(r.delay->get<double>())
                                          : std::nullopt});
  return check_loads(recipe, loads, plant.placement_index(), plant.structure(),
                     plant.overflow_links(), delay_aware, low_share, high_share);
}

CapacityFindings check_capacities_op(const PlantContext& plant, const OrderParameters& params,
                                     const Value& recipe_defaults, const OrderBatchSettings& order,
                                     std::optional<double> batch_volume_limit) {
  // Without an order volume, or a batch volume from the split (no usable limit in even mode, say),
  // the findings stay empty.
  const auto volume = params._order->volume();
  if (!volume) return {};
  const BatchSplit split = calc_batch_volume_etc(*volume, params.continuous_mode.value_or(false),
                                                 params.uneven_batches, batch_volume_limit);
  const auto& batch_volume = split.batch_volume;
  if (!batch_volume) return {};

  // The batch uses the order's water and solids corrections and temperature; no weighing-error
  // correction is applied.
  OrderBatchSettings batch_order{
      .water_correction = get_water_correction_op(params, recipe_defaults),
      .solids_correction = number_at(recipe_defaults, "solids_correction"),
      .target_temperature = std::nullopt,
      .recycled_water_disabled = order.recycled_water_disabled,
      .banned_waters = order.banned_waters,
  };
  if (params.water_temperature) batch_order.target_temperature = params.water_temperature->value();
  // Loads are split by delay only when a structure file name is set.
  const bool delay_aware =
      plant.settings.structure_hjson_fn && !plant.settings.structure_hjson_fn->empty();

  auto check = [&](double v) {
    const Batch batch =
        gen_next_batch_request_materials(batch_inputs(plant, *params._recipe, v, batch_order));
    CapacityFindings f =
        check_capacities(params._recipe.record(), batch.records, plant.plant, delay_aware);
    // A water that found no free key is never dosed (its share goes to the
    // other waters); the operator should know why it stays unused.
    for (const auto name : batch.water.waters_without_key)
      f.fill_warnings.push_back("{water_without_key}: " + std::string(name));
    return f;
  };

  CapacityFindings out = check(*batch_volume);
  const auto& last = split.batch_volume_last;
  // Example: 2.0 m3 in uneven mode under a 0.75 m3 limit is checked at 0.75 and again at the last
  // 0.5.
  if (last && *last != *batch_volume) {
    // Only the fill warnings of the smaller last batch are news; its loads are
    // smaller than a full batch's.
    const CapacityFindings last_findings = check(*last);
    // A last-batch warning equal to a full-batch one is dropped; the others get the "{last_batch}
    // " prefix.
    for (const auto& w : last_findings.fill_warnings)
      if (std::find(out.fill_warnings.begin(), out.fill_warnings.end(), w) ==
          out.fill_warnings.end())
        out.fill_warnings.push_back("{last_batch} " + w);
  }
  return out;
}

std::vector<std::string> check_placements(const Value& recipe, const PlacementIndex& placements) {
  std::vector<std::string> out;
  for (const auto& m : materials_of(recipe)) {
    const std::string name = text_at(m, "Name");
    // Only named materials need a placement.
    if (!name.empty() && !material_name_to_silo(name, placements)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> check_recipe_materials(const Value& recipe_materials,
                                                const PlacementIndex& placements,
                                                const StructureDict& structure) {
  std::vector<std::string> out;
  if (!recipe_materials.is_array()) return out;
  for (const auto& m : recipe_materials) {
    const std::string name = text_at(m, "Name");
    if (name.empty()) continue;
    const auto silo = material_name_to_silo(name, placements);
    // A placed material whose silo is no node of the structure is reported by its silo.
    if (silo && !node_of(structure, *silo)) out.push_back("{silo_does_not_exist}: " + *silo);
  }
  return out;
}

std::vector<std::string> check_material_delays(const Value& recipe_materials, const Plant& plant) {
  std::vector<std::string> out;
  if (!recipe_materials.is_array()) return out;
  // Sorted by delay (stable), each delay read once.
  std::vector<std::pair<double, const Value*>> by_delay;
  // Absent or non-numeric delays sort as 0; the stable sort keeps recipe order among equal delays.
  for (const auto& m : recipe_materials)
    by_delay.emplace_back(number_at(m, "Delay").value_or(0.0), &m);
  std::stable_sort(by_delay.begin(), by_delay.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Value*> sorted;
  for (const auto& [d, m] : by_delay) sorted.push_back(m);

  // A delay missing from the recipe is 0.0; an empty one is unknown.
  auto delay_of = [](const Value& m) -> std::optional<double> {
    // A missing `Delay` key counts as 0, but a present non-numeric one as unknown.
    if (!m.is_object() || !m.contains("Delay")) return 0.0;
    return number_at(m, "Delay");
  };
  // The first delay met per container; a recipe has a dozen materials.
  std::vector<std::pair<std::string_view, std::optional<double>>> recorded;
  for (const Value* m : sorted) {
    const std::string_view name = text_view(*m, "Name");
    if (name.empty()) continue;
    const std::string* silo = plant.placement_index().silo_of(name);
    if (!silo) continue;
    const std::string_view container = plant.last_container_before_mixer(*silo);
    const auto delay = delay_of(*m);
    const auto it = std::find_if(recorded.begin(), recorded.end(),
                                 [&](const auto& r) { return r.first == container; });
    if (it == recorded.end()) {
      recorded.emplace_back(container, delay);
      continue;
    }
    // A container whose first delay is unknown is compared with nothing more.
    if (!it->second) continue;
    // Example: delays 0 and 5 in one container: 0 is met first, so the material with 5 is reported
    // by name; an unknown delay against a known one is reported too.
    if (delay != it->second) out.push_back("{delay_not_same}: " + std::string(name));
  }
  return out;
}

ProblemsAndWarnings find_problems_and_warnings(const PlantContext& plant,
                                               const OrderParameters& params,
                                               const Value& recipe_defaults,
                                               const OrderBatchSettings& order,
                                               std::optional<double> batch_volume_limit) {
  ProblemsAndWarnings out;
  const StructureDict& structure = plant.plant.structure();
  const Value& recipe = params._recipe.record();
  const Value& materials = materials_of(recipe);
  const auto volume = params._order->volume();
  const auto& limit = batch_volume_limit;

  // These are recorded as problems and the remaining checks still run.
  if (!volume || *volume <= 0) out.problems.push_back("{disallowed_batch_volume}");
  if (!limit || *limit <= 0) out.problems.push_back("{disallowed_batch_volume_limit}");

  if (plant.settings.disallow_multiple_cements) {
    // Cements are counted here by a `_k_orig` beginning with "Cement", while has_cement below
    // tests `_type`; both count only named materials.
    const auto cements = std::count_if(materials.begin(), materials.end(), [](const Value& m) {
      return text_at(m, "_k_orig").starts_with("Cement") && !text_at(m, "Name").empty();
    });
    if (cements > 1) out.problems.push_back("{multiple_cements_in_recipe}");
  }
  const bool has_cement = std::any_of(materials.begin(), materials.end(), [](const Value& m) {
    return text_at(m, "_type") == "Cement" && !text_at(m, "Name").empty();
  });
  if (!has_cement) out.warnings.push_back("{no_cement_in_recipe}");

  const PlacementIndex& placements = plant.plant.placement_index();
  const auto not_placed = check_placements(recipe, placements);
  for (const auto& name : not_placed) out.problems.push_back("{not_placed}: " + name);

  const bool continuous = params.continuous_mode.value_or(false);
  // Capacities are checked only when every material is placed, limit and volume are non-zero, the
  // setting asks for it and production is not continuous.
  if (not_placed.empty() && limit && *limit != 0 && plant.settings.check_capacities &&
      !continuous && volume && *volume != 0) {
    const CapacityFindings f = check_capacities_op(plant, params, recipe_defaults, order, limit);
    for (const auto& [bin, detail] : f.bin_details)
      out.problems.push_back("{bin_overload}: " + bin + " (" + detail + ")");
    for (const auto& [scale, detail] : f.scale_details)
      out.problems.push_back("{scale_overload}: " + scale + " (" + detail + ")");
    out.warnings.insert(out.warnings.end(), f.fill_warnings.begin(), f.fill_warnings.end());
  }

  if (continuous) {
    const auto mixer = get_mixer_volume(structure);
    // Example: a 1.5 m3 mixer and a 2.0 m3 continuous order warn with "2.0 < 3.0".
    if (mixer && *mixer != 0 && volume && *volume != 0 && *volume < 2 * *mixer)
      out.warnings.push_back(
          fmt::format("{{volume_too_small_for_continuous_production}}: {} < {}",
                      one_decimal(*volume), one_decimal(2 * *mixer)));
  }

  // Batches of an order without a known correction mode cannot be computed;
  // as a problem the order waits visibly until the operator picks a mode.
  const auto& mode = params.batch_correction;
  // An absent mode gives the bare key, an unknown one appends its text.
  if (!mode)
    out.problems.push_back("{unknown_batch_correction}");
  else if (!mode->known())
    out.problems.push_back("{unknown_batch_correction}: " + mode->text());

  const auto missing_silos = check_recipe_materials(materials, placements, structure);
  // Missing silos go to the problems; delay warnings are worked out only when none is missing and
  // the setting is on.
  if (!missing_silos.empty()) {
    out.problems.insert(out.problems.end(), missing_silos.begin(), missing_silos.end());
  } else if (plant.settings.show_material_delays_warnings) {
    // Only shown as warnings: not worked out when they would not be shown.
    const auto delays = check_material_delays(materials, plant.plant);
    out.warnings.insert(out.warnings.end(), delays.begin(), delays.end());
  }
  return out;
}

}  // namespace dunra
