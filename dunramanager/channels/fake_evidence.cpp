/*
 * For every batch of an order not yet completed, builds a batch request whose materials all weigh
 * 0, a first evidence with those zero weights, and a second evidence holding only the time fields.
 * It returns outbox steps that publish these as .be1 and .be2 files in man_dis_dir.
 * stage_fake_evidence_files drives the work: gen_zeroed_batch_request turns each recipe material
 * into a zeroed record, and both evidence builders derive from that request. The records are
 * written into staged copies of the order's working file. Nothing appears in man_dis_dir until the
 * caller runs the returned steps in order.
 */
#include "dunramanager/channels/fake_evidence.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/outbox.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

// Finds the silo from the material's name through the placements. The bin is looked up by the type
// class of `_type` and the silo number only when the silo is in the structure and the bin map is
// not empty. Any lookup that fails leaves its field null.
Value zeroed_material(const Value& m, const Value& placements, const StructureDict& structure,
                      const SiloToBin& silo_to_bin) {
  const std::string name = text_at(m, "Name");
  const auto silo = material_name_to_silo(name, placements);
  const auto n = get_index(silo);
  Value placement = nullptr;
  if (silo && placements.is_object() && placements.contains(*silo)) placement = placements[*silo];

  Value bin = nullptr;
  const auto& classes = subtype_to_type();
  const auto cls = classes.find(text_at(m, "_type"));
  if (silo && n && cls != classes.end() && !silo_to_bin.empty() && structure.is_object() &&
      structure.contains(*silo)) {
    const auto b = silo_to_bin.find({cls->second, *n});
    if (b != silo_to_bin.end()) bin = b->second;
  }
  const std::string long_name = text_at(m, "Long_Name");
  Value rec = Value::object();
  rec["_k_orig"] = member(m, "_k_orig");
  rec["_type"] = member(m, "_type");
  rec["Name"] = name;
  // The material's own long name wins; an empty one falls back to the placement's name_long.
  rec["Long_Name"] = !long_name.empty() ? Value(long_name) : member(placement, "name_long");
  rec["Delay"] = member(m, "Delay");
  rec["Bin"] = bin;
  rec["Silo_Major"] = n ? Value(*n) : Value(nullptr);
  rec["Silo_Minor"] = member(placement, "silo_minor");
  rec["Weight"] = 0.0;
  return rec;
}

}  // namespace

// `t` is `now` floored to whole seconds, e.g. 12.7 gives 12. Recipe materials with an empty Name
// get no record.
Value gen_zeroed_batch_request(const Value& /*order*/, const Value& recipe,
                               std::int64_t sequence, std::int64_t batch_count,
                               const Value& placements, const StructureDict& structure,
                               const SiloToBin& silo_to_bin, double now) {
  const PragueDateTime dt = prague_date_time(now);
  Value r = Value::object();
  r["Date"] = dt.date;
  r["Time"] = dt.time;
  r["t"] = static_cast<std::int64_t>(std::floor(now));
  r["Sequence"] = sequence;
  r["Total"] = batch_count;
  r["Volume"] = 0.0;
  r["materials"] = Value::array();
  for (const auto& m : materials_of(recipe))
    if (!text_at(m, "Name").empty())
      r["materials"].push_back(zeroed_material(m, placements, structure, silo_to_bin));
  return r;
}

Value zeroed_batch_evidence1_from_batch_request(const Value& request) {
  Value e = filter_by_key(request, {"t", "Date", "Time"});
  // filter_by_key keeps the request's order; the evidence lists "t" first.
  Value out = Value::object();
  for (const char* k : {"t", "Date", "Time"})
    if (e.contains(k)) out[k] = e[k];
  out["materials"] = Value::array();
  for (const auto& m : materials_of(request)) {
    // Each material keeps only its key and humidity, and its Weight is the integer 0.
    Value entry = filter_by_key(m, {"_k_orig", "Humidity"});
    entry["Weight"] = 0;
    out["materials"].push_back(std::move(entry));
  }
  return out;
}

// Copies only the request's time fields; the result holds no consistency.
Value batch_evidence2_from_batch_request(const Value& request) {
  Value out = Value::object();
  for (const char* k : {"t", "Date", "Time"})
    if (request.contains(k)) out[k] = request[k];
  return out;
}

// Entries keep the map's own iteration order. A non-object gives an empty object.
Value filter_by_key(const Value& map, const std::vector<std::string>& keys) {
  Value out = Value::object();
  if (!map.is_object()) return out;
  for (const auto& [k, v] : map.items())
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) out[k] = v;
  return out;
}

std::vector<OutboxStep> stage_fake_evidence_files(const ManagerState& state, const std::string& id,
                                                  std::int64_t batch_count, double now) {
  const OrderParameters& o = state.order_params.at(id);
  std::vector<OutboxStep> steps;
  double t = now;
  // Sequences run from 1 to batch_count, skipping completed ones; e.g. batch_count 3 with batch 2
  // completed yields files for 1 and 3.
  for (std::int64_t i = 1; i <= batch_count; ++i) {
    if (std::find(o.batches_completed.begin(), o.batches_completed.end(), i) !=
        o.batches_completed.end())
      continue;
    const Value order = order_from_ini_f(o.ffn);
    const Value recipe = recipe_from_ini_f(o.ffn);
    // A throw here drops the steps already built for earlier batches.
    if (order.is_null() || recipe.is_null())
      throw Error(o.ffn + ": working file without \"Order\" or \"Recipe\"");
    spdlog::debug("creating fake evidences for order {} with sequence {}", id, i);
    const Value request =
        gen_zeroed_batch_request(order, recipe, i, batch_count, state.plant->placements(),
                                 state.plant->structure(), state.plant->silo_to_bin(), t);
    // Names are the directory, the id and the sequence in two digits; e.g. id A and batch 3 give
    // A_03.be1 and A_03.be2.
    const std::string base = fmt::format("{}/{}_{:02}", state.settings.man_dis_dir, id, i);
    const std::string be1 = base + ".be1";
    const std::string be2 = base + ".be2";
    OutboxStep publish1 = stage_copy(o.ffn, be1);
    batch_request_to_ini_f(request, publish1.from);
    batch_evidence1_to_ini_f(zeroed_batch_evidence1_from_batch_request(request), publish1.from);
    spdlog::debug("copying {} to {}", publish1.from, staged_path(be2).string());
    // Staged from the filled .be1 staging, so the .be2 also carries the request and the first
    // evidence.
    OutboxStep publish2 = stage_copy(publish1.from, be2);
    batch_evidence2_to_ini_f(batch_evidence2_from_batch_request(request), publish2.from);
    // Per batch: publish .be1, wait 1 s, publish .be2, then wait 1 s.
    for (auto step : {std::move(publish1), wait_step(1.0), std::move(publish2), wait_step(1.0)})
      steps.push_back(std::move(step));
    // e.g. now 100 gives request times 100, 102 and 104 for three batches.
    t += 2.0;
  }
  return steps;
}

}  // namespace dunra
