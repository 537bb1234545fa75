/*
 * Keeps one account per order number, created on first mention by any on_* callback. on_request
 * fixes the recipe, volume and ordered weights from a request carrying a recipe object, and later
 * requests only add sequences and Total. on_dosed adds up dosed kilograms per material, converting
 * aggregates to dry weight so they compare with the recipe. render_text and to_json report the
 * batch sets and each material's deviation, iterating orders in map order (sorted by number).
 */
#include "tools/plantsim/summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace dunra::plantsim {
namespace {

// A missing key or null gives "", and a non-string value gives its JSON text, so the number 42
// becomes "42".
std::string text_of(const Value& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

MaterialTotal* find_material(OrderAccount& o, const std::string& key) {
  for (auto& m : o.materials)
    if (m.key == key) return &m;
  return nullptr;
}

// Gives "1,2,3" for {1,2,3} and "-" for an empty set, keeping the table columns filled.
std::string join(const std::set<long>& s) {
  std::string out;
  for (long v : s) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out.empty() ? "-" : out;
}

}  // namespace

std::optional<double> deviation_percent(double dosed, std::optional<double> ordered) {
  // Returns nothing for an absent or zero order to avoid dividing by zero. For example, dosed 102
  // against ordered 100 gives +2.
  if (!ordered || *ordered == 0) return std::nullopt;
  return (dosed - *ordered) / *ordered * 100;
}

OrderAccount& Summary::order(const std::string& number) {
  // operator[] inserts a fresh account when the number is new, so every callback registers the
  // order even before its request arrives.
  auto& o = orders_[number];
  o.number = number;
  return o;
}

void Summary::on_request(const Value& order_rec, const Value& recipe, long sequence,
                         std::optional<long> total) {
  auto& o = order(text_of(order_rec, "Number"));
  o.requested.insert(sequence);
  if (total) o.total = total;
  // Targets are taken only while no recipe number is recorded and the recipe is an object.
  if (!o.recipe.empty() || !recipe.is_object()) return;
  o.recipe = text_of(recipe, "Number");
  // Volume is read first because each ordered weight is Weight × Volume; Weight 300 with Volume 2
  // gives 600 kg.
  if (auto v = order_rec.find("Volume"); v != order_rec.end() && v->is_number())
    o.volume = v->get<double>();
  if (auto ms = recipe.find("materials"); ms != recipe.end() && ms->is_array()) {
    for (const auto& m : *ms) {
      // Recipe entries without a Name get no material row.
      if (text_of(m, "Name").empty()) continue;
      MaterialTotal t;
      t.key = m.value("_k_orig", "");
      t.type = m.value("_type", "");
      if (auto w = m.find("Weight"); w != m.end() && w->is_number())
        t.ordered = w->get<double>() * o.volume;
      o.materials.push_back(std::move(t));
    }
  }
}

void Summary::on_dosed(const std::string& number, long sequence,
                       const std::vector<DosedMaterial>& dosed) {
  auto& o = order(number);
  o.dosed.insert(sequence);
  for (const auto& d : dosed) {
    auto* t = find_material(o, d.key);
    if (!t) {
      // A key absent from the recipe gets no ordered weight, so its deviation shows as "-".
      o.materials.push_back({d.key, d.type, std::nullopt, 0, 0});
      t = &o.materials.back();
    }
    // The recipe states aggregates dry; the plant weighs them wet.
    t->dosed += d.type == "Aggregate" ? dry_weight(d.dosed, d.humidity) : d.dosed;
    // Kept as requested, without the dry conversion applied to the dosed total.
    t->largest_request = std::max(t->largest_request, d.requested);
  }
}

void Summary::on_completed(const std::string& number, long sequence) {
  order(number).completed.insert(sequence);
}

void Summary::on_evidence(const std::string& number, long sequence, int kind) {
  auto& o = order(number);
  // Kind 1 counts into be1_written and every other kind into be2_written, one count per write for
  // that sequence.
  ++(kind == 1 ? o.be1_written : o.be2_written)[sequence];
}

void Summary::on_interrupted(const std::string& number) {
  order(number).interrupted = true;
}

bool Summary::completed(const std::string& number) const {
  auto it = orders_.find(number);
  if (it == orders_.end() || !it->second.total) return false;
  // With Total 3, sequences 1, 2 and 3 must all be completed. With Total 0 the loop is empty and
  // the result is true.
  for (long s = 1; s <= *it->second.total; ++s)
    if (!it->second.completed.count(s)) return false;
  return true;
}

std::string Summary::render_text() const {
  std::string out = "summary of " + std::to_string(orders_.size()) +
                    " order(s); aggregates are weighed wet and compared without their moisture\n";
  for (const auto& [number, o] : orders_) {
    out += fmt::format("order {} recipe {} volume {} m3{}\n", number, o.recipe, o.volume,
                       o.interrupted ? " (interrupted)" : "");
    out +=
        fmt::format("  batches: total {}, requested {} [{}], dosed {} [{}], completed {} [{}]\n",
                    o.total ? std::to_string(*o.total) : "?", o.requested.size(), join(o.requested),
                    o.dosed.size(), join(o.dosed), o.completed.size(), join(o.completed));
    out += fmt::format("  {:<12} {:>11} {:>11} {:>9}\n", "material", "ordered kg", "dosed kg",
                       "dev %");
    for (const auto& m : o.materials) {
      auto dev = deviation_percent(m.dosed, m.ordered);
      out += fmt::format("  {:<12} {:>11} {:>11.2f} {:>9}{}\n", m.key,
                         m.ordered ? fmt::format("{:.2f}", *m.ordered) : "-", m.dosed,
                         dev ? fmt::format("{:+.3f}", *dev) : "-",
                         m.type == "Water" ? "  (follows moisture and correction)" : "");
    }
  }
  return out;
}

Value Summary::to_json() const {
  Value out = Value::object();
  for (const auto& [number, o] : orders_) {
    Value j = Value::object();
    j["recipe"] = o.recipe;
    j["volume"] = o.volume;
    // Null when no request has carried a Total.
    j["total"] = o.total ? Value(*o.total) : Value();
    j["requested"] = o.requested;
    j["dosed"] = o.dosed;
    j["completed"] = o.completed;
    Value be = Value::object();
    // Evidence is listed only for requested sequences, with 0 where nothing was written.
    for (long s : o.requested)
      be[std::to_string(s)] = {{"be1", o.be1_written.count(s) ? o.be1_written.at(s) : 0},
                               {"be2", o.be2_written.count(s) ? o.be2_written.at(s) : 0}};
    j["evidence_written"] = std::move(be);
    j["interrupted"] = o.interrupted;
    Value ms = Value::array();
    for (const auto& m : o.materials) {
      auto dev = deviation_percent(m.dosed, m.ordered);
      ms.push_back({{"key", m.key},
                    {"type", m.type},
                    {"ordered", m.ordered ? Value(*m.ordered) : Value()},
                    {"dosed", m.dosed},
                    {"largest_request", m.largest_request},
                    {"deviation_percent", dev ? Value(*dev) : Value()}});
    }
    j["materials"] = std::move(ms);
    out[number] = std::move(j);
  }
  return out;
}

}  // namespace dunra::plantsim
