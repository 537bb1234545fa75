/*
 * Builds journal lines from batch evidence files. read_common fills the fields both kinds of line
 * share (local time, file name, order, recipe, request) and collects problem texts;
 * dosed_batch_line then compares each material's requested and dosed weights against the
 * tolerances, and completed_batch_line reads the "Batch_Evidence2" results. Every field is preset
 * to null before anything is read, so a line that stops early still has all its keys. Missing
 * sections and unreadable values become problem texts instead of exceptions, and finish moves
 * those texts into the line.
 */
#include "dunramanager/journal/batch_lines.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <filesystem>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/order_lookup.hpp"
#include "dunramanager/journal/journal.hpp"

namespace dunra {
namespace {

// A section as key -> text with the material keys split per prefix, or null
// when the file has no such section.
Value raw_section(const DunraConfigParser& p, const std::string& name, bool materials) {
  // Null tells callers to record a problem, and every reader below treats a null map as empty, so
  // a missing section needs no special case.
  if (!p.has_section(name)) return nullptr;
  Value m = Value::object();
  for (const auto& [k, v] : p.section(name).items()) m[k] = v;
  return materials ? deprefix_dict(m) : m;
}

// Gives empty text for a non-object map, a missing key or a non-text value, which lets all helpers
// run on null sections.
std::string batch_text_of(const Value& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return {};
  return map[key].get<std::string>();
}

enum class Read { kAbsent, kNumber, kNotNumber };

// A number as the plant writes it (a decimal comma allowed); absent for a
// missing or empty value; not-a-number for anything else, infinities and
// NaN included.
std::pair<Read, double> batch_number_of(const Value& map, const char* key) {
  std::string s = batch_text_of(map, key);
  // A blank or whitespace-only value counts as absent, not as not-a-number; "1,5" becomes "1.5"
  // and reads as 1.5.
  if (s.find_first_not_of(" \t") == std::string::npos) return {Read::kAbsent, 0.0};
  for (char& c : s)
    if (c == ',') c = '.';
  const auto v = parse_ini_float(s);
  if (!v || !std::isfinite(*v)) return {Read::kNotNumber, 0.0};
  return {Read::kNumber, *v};
}

Value number_or_null(const Value& map, const char* key) {
  const auto [r, v] = batch_number_of(map, key);
  return r == Read::kNumber ? Value(v) : Value(nullptr);
}

// Whatever parse_ini_int rejects, empty text included, becomes null.
Value integer_or_null(const Value& map, const char* key) {
  const auto v = parse_ini_int(batch_text_of(map, key));
  return v ? Value(*v) : Value(nullptr);
}

// Empty text becomes null, so an absent field and an empty one look the same in the line.
Value text_or_null(const Value& map, const char* key) {
  const std::string s = batch_text_of(map, key);
  return s.empty() ? Value(nullptr) : Value(s);
}

// Rounded for the record: grams are the finest a plant scale shows.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

// Carries the line under construction from read_common to the line builders. parser and order
// point into the file and the state, so a Common must not outlive them.
struct Common {
  Value line = Value::object();
  Value problems = Value::array();
  const DunraConfigParser* parser = nullptr;  // null when the file could not be read
  const OrderParameters* order = nullptr;
  Value request;  // raw, split by prefix; null when missing
};

// The fields both kinds of line share, from the file and the queue.
Common read_common(const ManagerState& state, const EvidenceFile& file, const char* kind,
                   double t) {
  Common c;
  Value& line = c.line;
  line["kind"] = kind;
  line["date"] = nullptr;
  line["time"] = nullptr;
  // date and time were set to null first, so a failed local-time conversion leaves them null and
  // adds a problem.
  try {
    line["date"] = journal_date(t);
    line["time"] = prague_date_time(t).time;
  } catch (const std::exception& e) {
    c.problems.push_back(std::string("no local time: ") + e.what());
  }
  line["t"] = t;
  line["file"] = std::filesystem::path(file.path).filename().string();
  for (const char* k : {"order_id", "order_number", "recipe_number", "recipe_name", "sequence",
                        "total", "volume"})
    line[k] = nullptr;
  try {
    // parsed() rethrows what reading threw; on return here the line holds only kind, time, t, file
    // and nulls.
    c.parser = &file.parsed();
  } catch (const std::exception& e) {
    c.problems.push_back(std::string("file not readable: ") + e.what());
    return c;
  }
  const DunraConfigParser& p = *c.parser;
  const Value order = raw_section(p, "Order", false);
  if (order.is_null()) {
    c.problems.push_back("no \"Order\" section");
  } else {
    line["order_number"] = text_or_null(order, "Number");
    const std::string number = batch_text_of(order, "Number");
    // An empty number skips the lookup but still records a problem quoting the empty number.
    const auto id = number.empty() ? std::nullopt : find_order_by_number(state.order_params, number);
    if (id) {
      line["order_id"] = *id;
      c.order = &state.order_params.at(*id);
    } else {
      c.problems.push_back("no queued order with the number \"" + number + "\"");
    }
  }
  const Value recipe = raw_section(p, "Recipe", false);
  line["recipe_number"] = text_or_null(recipe, "Number");
  line["recipe_name"] = text_or_null(recipe, "Name");
  // true splits the material keys per prefix for the material loop.
  c.request = raw_section(p, "Batch_Request", true);
  if (c.request.is_null()) {
    c.problems.push_back("no \"Batch_Request\" section: the request cannot be found");
  } else {
    line["sequence"] = integer_or_null(c.request, "Sequence");
    line["total"] = integer_or_null(c.request, "Total");
    line["volume"] = number_or_null(c.request, "Volume");
    if (line["sequence"].is_null()) c.problems.push_back("request without a \"Sequence\"");
  }
  // An order that has left the queue (a restart drops one whose batches were
  // all sent) is still named by the file: "<id>_<NN>.be1" for its batch NN.
  if (line["order_id"].is_null() && line["sequence"].is_number_integer()) {
    const std::string stem = std::filesystem::path(file.path).stem().string();
    const std::string suffix = fmt::format("_{:02}", line["sequence"].get<std::int64_t>());
    if (stem.size() > suffix.size() && stem.ends_with(suffix))
      line["order_id"] = stem.substr(0, stem.size() - suffix.size());
  }
  return c;
}

// Takes Common by value so that the problems and the line can be moved out.
Value finish(Common c) {
  c.line["problems"] = std::move(c.problems);
  return std::move(c.line);
}

// No order or a non-integer sequence gives no correction; otherwise the order's error_cor entry
// for this batch number is looked up, then the material key.
std::optional<double> correction_of(const OrderParameters* order, const Value& sequence,
                                    const std::string& key) {
  if (!order || !sequence.is_number_integer()) return std::nullopt;
  const auto cor = order->error_cor.find(sequence.get<std::int64_t>());
  if (cor == order->error_cor.end()) return std::nullopt;
  const auto it = cor->second.find(key);
  if (it == cor->second.end()) return std::nullopt;
  return it->second.value();
}

}  // namespace

Value dosed_batch_line(const ManagerState& state, const EvidenceFile& file,
                       const BatchTolerances& tolerances, double t) {
  Common c = read_common(state, file, "dosed", t);
  Value& line = c.line;
  // When "Water_Correction" gives no number, the key "Water_Corection" is tried.
  line["water_correction"] = number_or_null(c.request, "Water_Correction");
  if (line["water_correction"].is_null())
    line["water_correction"] = number_or_null(c.request, "Water_Corection");
  line["consistency_target"] = number_or_null(c.request, "Consistency_Target");
  line["tolerance_set"] = tolerances.set;
  line["materials"] = Value::array();
  line["out_of_tolerance"] = 0;
  // Without a readable file or a request, the line keeps its empty material list and
  // out_of_tolerance 0.
  if (!c.parser || c.request.is_null()) return finish(std::move(c));

  const Value evidence = raw_section(*c.parser, "Batch_Evidence1", true);
  if (evidence.is_null()) c.problems.push_back("no \"Batch_Evidence1\" section");
  // out counts materials judged out. dosed_weights counts materials whose evidence has weight
  // text, readable or not, and feeds the final problem check.
  int out = 0;
  int dosed_weights = 0;
  for (const auto& [prefix, type] : generate_material_prefixes_with_types()) {
    const Value rq = c.request.contains(prefix) ? c.request[prefix] : Value();
    const Value ev = evidence.is_object() && evidence.contains(prefix) ? evidence[prefix] : Value();
    if (!rq.is_object() && !ev.is_object()) continue;
    const auto [rq_read, requested] = batch_number_of(rq, "Weight");
    const auto [ev_read, dosed] = batch_number_of(ev, "Weight");
    const std::string name = batch_text_of(rq, "Name");
    // The request names every recipe slot and every water, dosed or not: a
    // slot without a name or weight, or a material neither asked for nor
    // dosed, is no material of this batch.
    const bool nothing_dosed = ev_read == Read::kAbsent || (ev_read == Read::kNumber && dosed == 0);
    // Example: a request weight of "0" with no evidence is skipped, but a request of "0" with 12.5
    // dosed is kept and judged.
    if (nothing_dosed && ((name.empty() && rq_read == Read::kAbsent) ||
                          (rq_read == Read::kNumber && requested == 0)))
      continue;
    if (ev_read != Read::kAbsent) ++dosed_weights;

    Value m = Value::object();
    m["key"] = prefix;
    m["name"] = name.empty() ? Value(nullptr) : Value(name);
    m["type"] = type;
    m["silo"] = integer_or_null(rq, "Silo_Major");
    m["requested"] = rq_read == Read::kNumber ? Value(requested) : Value(nullptr);
    m["dosed"] = ev_read == Read::kNumber ? Value(dosed) : Value(nullptr);
    const auto cor = correction_of(c.order, line["sequence"], prefix);
    // + 0.0: a correction of -0 is no correction.
    m["correction"] = cor ? Value(*cor + 0.0) : Value(nullptr);
    m["deviation_kg"] = nullptr;
    m["deviation_pct"] = nullptr;
    const auto tol = tolerance_for(tolerances, type);
    m["tolerance_pct"] = tol ? Value(*tol) : Value(nullptr);

    // Request faults are checked before evidence faults, so a material with both reports only the
    // request one.
    std::string verdict;
    if (rq_read == Read::kNotNumber) {
      verdict = "requested_not_a_number";
      c.problems.push_back(prefix + ": requested weight \"" + batch_text_of(rq, "Weight") +
                           "\" is not a number");
    } else if (rq_read == Read::kAbsent) {
      verdict = "no_requested_weight";
      c.problems.push_back(prefix + ": no requested weight");
    } else if (ev_read == Read::kNotNumber) {
      verdict = "dosed_not_a_number";
      c.problems.push_back(prefix + ": dosed weight \"" + batch_text_of(ev, "Weight") +
                           "\" is not a number");
    } else if (ev_read == Read::kAbsent) {
      verdict = "no_dosed_weight";
      c.problems.push_back(prefix + ": no dosed weight");
    } else {
      // With no tolerance known, judge_weight gets 0 so the deviations are still recorded; the
      // verdict is then "no_tolerance" and the material does not count as out.
      const WeightVerdict v = judge_weight(requested, dosed, tol.value_or(0.0));
      m["deviation_kg"] = round3(v.deviation_kg);
      if (v.deviation_pct) m["deviation_pct"] = round3(*v.deviation_pct);
      if (!tol) {
        verdict = "no_tolerance";
      } else {
        verdict = v.within ? "ok" : "out";
        if (!v.within) ++out;
      }
    }
    m["verdict"] = verdict;
    line["materials"].push_back(std::move(m));
  }
  // Only checked when "Batch_Evidence1" exists; its absence was already recorded above.
  if (evidence.is_object() && dosed_weights == 0) c.problems.push_back("no dosed weights in the evidence");
  line["out_of_tolerance"] = out;
  return finish(std::move(c));
}

Value completed_batch_line(const ManagerState& state, const EvidenceFile& file, double t) {
  Common c = read_common(state, file, "completed", t);
  Value& line = c.line;
  line["consistency"] = nullptr;
  line["mixing_duration"] = nullptr;
  if (!c.parser) return finish(std::move(c));
  const Value evidence = raw_section(*c.parser, "Batch_Evidence2", false);
  if (evidence.is_null()) {
    c.problems.push_back("no \"Batch_Evidence2\" section");
    return finish(std::move(c));
  }
  // The evidence's volume replaces the request's only when it is a number; otherwise the request's
  // volume stays.
  const Value volume = number_or_null(evidence, "Volume");
  if (!volume.is_null()) line["volume"] = volume;
  line["consistency"] = number_or_null(evidence, "Consistency");
  line["mixing_duration"] = number_or_null(evidence, "Mixing_Duration");
  // number_or_null turns an unreadable value into null, so this check is what tells an unreadable
  // consistency from a missing one. A bad mixing duration gets no such problem.
  if (batch_number_of(evidence, "Consistency").first == Read::kNotNumber)
    c.problems.push_back("consistency \"" + batch_text_of(evidence, "Consistency") + "\" is not a number");
  return finish(std::move(c));
}

}  // namespace dunra
