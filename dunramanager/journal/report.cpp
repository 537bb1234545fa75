/*
 * Turns batch journal lines, each a JSON value, into a CSV export and a per-material summary. Both
 * first pass the lines through dosed_once, which keeps the first "dosed" line of each batch, a
 * batch being identified by order id, order number and sequence. journal_csv pairs each kept line
 * with the last "completed" line of the same batch to add consistency and mixing duration, and
 * writes one row per dosed material. journal_summary folds the materials of the kept lines into
 * one accumulator per material name and type.
 */
#include "dunramanager/journal/report.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/journal/csv.hpp"

namespace dunra {
namespace {

// Shared null that at returns for a missing key, so lookups can be chained without checks.
const Value kNull = nullptr;

// A value that is not an object, or lacks the key, gives kNull instead of throwing.
const Value& at(const Value& v, const char* key) {
  return v.is_object() && v.contains(key) ? v[key] : kNull;
}

// Flattens a value to text for keys and comparisons: null becomes empty, integers print plainly,
// other numbers go through format_float, and arrays are joined with "; " (so [1, "a"] gives "1;
// a"); anything else is dumped as JSON.
std::string cell(const Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return format_float(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v) out += (out.empty() ? "" : "; ") + cell(e);
    return out;
  }
  return v.dump();
}

// Both sequence and order_number must be present; order_id may be missing and then adds an empty
// part to the key.
bool names_a_batch(const Value& line) {
  return !at(line, "sequence").is_null() && !at(line, "order_number").is_null();
}

// Which batch a line is about.
std::string batch_key(const Value& line) {
  // The newline keeps the parts apart, so order number "1" with sequence "23" does not collide
  // with "12" and "3".
  return cell(at(line, "order_id")) + "\n" + cell(at(line, "order_number")) + "\n" +
         cell(at(line, "sequence"));
}

}  // namespace

// The pointers point into `lines` and stay valid only while it is alive and unchanged. Lines of
// any other kind are dropped, and a repeated batch keeps its first line in input order.
std::vector<const Value*> dosed_once(const std::vector<Value>& lines) {
  std::set<std::string> seen;
  std::vector<const Value*> out;
  for (const auto& l : lines)
    // A line that names no batch (an evidence that could not be matched)
    // stands for itself.
    if (cell(at(l, "kind")) == "dosed" && (!names_a_batch(l) || seen.insert(batch_key(l)).second))
      out.push_back(&l);
  return out;
}

const std::vector<std::string>& journal_csv_columns() {
  static const std::vector<std::string> k{
      "date", "time", "order_id", "order_number", "recipe_number", "recipe_name", "sequence",
      "total", "volume", "water_correction", "consistency_target", "consistency",
      "mixing_duration", "key", "name", "type", "silo", "requested_kg", "dosed_kg",
      "correction_kg", "deviation_kg", "deviation_pct", "tolerance_pct", "verdict", "problems"};
  return k;
}

std::string journal_csv(const std::vector<Value>& lines) {
  // A later completed line of the same batch overwrites an earlier one, so the last one wins.
  std::map<std::string, const Value*> completed;
  for (const auto& l : lines)
    if (cell(at(l, "kind")) == "completed" && names_a_batch(l)) completed[batch_key(l)] = &l;
  std::vector<std::string> header;
  for (const auto& c : journal_csv_columns()) header.push_back(csv_text(c));
  std::string out = csv_row(header);
  for (const Value* lp : dosed_once(lines)) {
    const Value& l = *lp;
    const auto c = names_a_batch(l) ? completed.find(batch_key(l)) : completed.end();
    const Value& done = c == completed.end() ? kNull : *c->second;
    std::vector<std::string> batch;
    for (const char* k : {"date", "time", "order_id", "order_number", "recipe_number",
                          "recipe_name", "sequence", "total", "volume", "water_correction",
                          "consistency_target"})
      batch.push_back(csv_field(at(l, k)));
    batch.push_back(csv_field(at(done, "consistency")));
    batch.push_back(csv_field(at(done, "mixing_duration")));
    const Value& materials = at(l, "materials");
    const std::string problems = csv_field(at(l, "problems"));
    // A batch with no materials still gets one row: the batch fields padded with empty cells up to
    // the problems column.
    if (!materials.is_array() || materials.empty()) {
      std::vector<std::string> fields = batch;
      // The 13 batch fields are padded to 24 cells, so problems lands in column 25, the last.
      fields.resize(journal_csv_columns().size() - 1);
      fields.push_back(problems);
      out += csv_row(fields);
      continue;
    }
    // Each material row repeats the batch fields and the batch's problems.
    for (const auto& m : materials) {
      std::vector<std::string> fields = batch;
      for (const char* k : {"key", "name", "type", "silo", "requested", "dosed", "correction",
                            "deviation_kg", "deviation_pct", "tolerance_pct", "verdict"})
        fields.push_back(csv_field(at(m, k)));
      fields.push_back(problems);
      out += csv_row(fields);
    }
  }
  return out;
}

Value journal_summary(const std::vector<Value>& lines) {
  struct Acc {
    std::string material, type;
    std::int64_t batches = 0, judged = 0, out = 0, unjudged = 0;
    double requested = 0, dosed = 0, dev_kg = 0, dev_pct = 0;
    std::int64_t pct_count = 0;
    std::optional<double> worst_kg, worst_pct;
  };
  std::vector<Acc> accs;
  std::map<std::string, std::size_t> index;
  for (const Value* l : dosed_once(lines)) {
    if (!at(*l, "materials").is_array()) continue;
    for (const auto& m : at(*l, "materials")) {
      std::string material = cell(at(m, "name"));
      // A material without a name is grouped under its key; the same name with different types
      // stays in separate accumulators.
      if (material.empty()) material = cell(at(m, "key"));
      const std::string type = cell(at(m, "type"));
      const std::string id = material + "\n" + type;
      auto [it, fresh] = index.emplace(id, accs.size());
      if (fresh) {
        accs.emplace_back();
        accs.back().material = material;
        accs.back().type = type;
      }
      Acc& a = accs[it->second];
      ++a.batches;
      const auto rq = number_of(at(m, "requested"));
      const auto ds = number_of(at(m, "dosed"));
      // A row without both weights counts in batches and unjudged but adds nothing to the sums or
      // deviations.
      if (!rq || !ds) {
        ++a.unjudged;
        continue;
      }
      ++a.judged;
      a.requested += *rq;
      a.dosed += *ds;
      const double dev = *ds - *rq;
      a.dev_kg += dev;
      // Keeps the signed deviation of largest magnitude; on a tie the earlier one stays.
      if (!a.worst_kg || std::fabs(dev) > std::fabs(*a.worst_kg)) a.worst_kg = dev;
      // The percentage mean runs only over rows that carry deviation_pct, so pct_count can be
      // below judged.
      if (const auto pct = number_of(at(m, "deviation_pct"))) {
        a.dev_pct += *pct;
        ++a.pct_count;
        if (!a.worst_pct || std::fabs(*pct) > std::fabs(*a.worst_pct)) a.worst_pct = *pct;
      }
      if (cell(at(m, "verdict")) == "out") ++a.out;
    }
  }
  // Rounds to three decimals, so 1.23456 becomes 1.235; an empty value becomes null.
  const auto opt = [](std::optional<double> x) {
    return x ? Value(std::round(*x * 1000.0) / 1000.0) : Value(nullptr);
  };
  Value out = Value::array();
  // Summaries come out in order of each material's first appearance.
  for (const Acc& a : accs) {
    Value s = Value::object();
    s["material"] = a.material;
    s["type"] = a.type;
    s["batches"] = a.batches;
    s["requested_kg"] = opt(a.requested);
    s["dosed_kg"] = opt(a.dosed);
    // The mean is over judged rows: deviations of +2 and -1 give 0.5.
    s["mean_deviation_kg"] = a.judged ? opt(a.dev_kg / static_cast<double>(a.judged)) : Value(nullptr);
    s["mean_deviation_pct"] =
        a.pct_count ? opt(a.dev_pct / static_cast<double>(a.pct_count)) : Value(nullptr);
    s["worst_deviation_kg"] = opt(a.worst_kg);
    s["worst_deviation_pct"] = opt(a.worst_pct);
    s["out_of_tolerance"] = a.out;
    s["unjudged"] = a.unjudged;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace dunra
