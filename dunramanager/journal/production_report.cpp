/*
 * Turns journal records into a production report for a checked period and renders it as JSON or
 * CSV. report_period validates the query text into a half-open epoch range.
 * ProductionReportBuilder::add takes records in journal order: the first dosed record of each
 * batch key counts, and the latest completed record of that key supplies its consistency. finish()
 * attaches those consistencies, sorts recipes by key and materials by class, and remaps each
 * batch's recipe index. The two renderers only read the finished report, so one report can give
 * both outputs.
 */
#include "dunramanager/journal/production_report.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "dunralib/formats/number_format.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/journal/csv.hpp"

namespace dunra {
namespace {

bool two_digits(std::string_view s) {
  return s.size() == 2 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9';
}

// "HH:MM" as hour and minute; throws ReportQueryError naming `what`.
std::pair<int, int> time_of_day(const std::string& text, const char* what) {
  const std::string_view s = text;
  // The text must be exactly five characters with the colon at index 2, so "7:30" and "07:30:00"
  // fail the shape check.
  if (s.size() != 5 || s[2] != ':' || !two_digits(s.substr(0, 2)) || !two_digits(s.substr(3, 2)))
    throw ReportQueryError(std::string(what) + ": not a time (HH:MM)");
  // For example, "08:05" gives h = 8 and m = 5, while "24:00" passes the shape check but fails the
  // range check below.
  const int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  if (h > 23 || m > 59) throw ReportQueryError(std::string(what) + ": not a time (HH:MM)");
  return {h, m};
}

const std::string& checked_date(const std::string& text, const char* what) {
  // Returns its argument itself, so a caller can check and copy in one step; which dates count is
  // decided by is_calendar_date.
  if (!is_calendar_date(text))
    throw ReportQueryError(std::string(what) + ": not a date (YYYY-MM-DD)");
  return text;
}

// Classes in the order the records list them; a class no record knows comes
// after them.
std::size_t class_rank(const std::string& type) {
  // This is the index of the type within material_classes(). An unknown type gets the list's size,
  // so all unknown classes tie after the known ones, and callers then break the tie by the type
  // text.
  const auto& classes = material_classes();
  return static_cast<std::size_t>(std::find(classes.begin(), classes.end(), type) -
                                  classes.begin());
}

bool in_period(const JournalRecord& r, const ReportPeriod& p) {
  // A record with t is placed by epoch time in [start, end), so a record exactly at end is
  // excluded. Without t, only whole-day queries can place it, by comparing its YYYY-MM-DD date as
  // text. A record with neither t nor a date is never in the period.
  if (r.t) return *r.t >= p.start && *r.t < p.end;
  return !p.from_time && !p.to_time && !r.date.empty() && r.date >= p.from && r.date <= p.to;
}

bool is_out(const JournalMaterialRecord& m) {
  // Only the exact verdict text "out" counts; an empty or any other verdict is treated as within
  // tolerance.
  return m.verdict == "out";
}

// The report's JSON text is written straight out: a month of batches is a
// few hundred thousand values, which a JSON tree costs several times over
// to build, render and free. Numbers go through the one number rendering.
class JsonText {
 public:
  // The text built so far; callers may reserve it ahead and move it out when done.
  std::string out;

  // An opened container is itself an item of its parent, so it gets a comma when needed, and its
  // first member gets none.
  JsonText& open(char c) {
    item();
    out += c;
    first_ = true;
    return *this;
  }
  JsonText& close(char c) {
    // After a close, the container is a finished item, so a following sibling gets a comma. For
    // example, open('[') text("a") text("b") close(']') text("c") gives ["a","b"],"c".
    out += c;
    first_ = false;
    return *this;
  }
  // The key of the next member.
  JsonText& key(std::string_view k) {
    item();
    quoted(k);
    out += ':';
    first_ = true;  // the value follows without a comma
    return *this;
  }
  JsonText& null() {
    item();
    out += "null";
    return *this;
  }
  JsonText& number(double x) {
    // NaN and infinities have no JSON form, so they render as null.
    if (!std::isfinite(x)) return null();
    item();
    out += format_float(x);
    return *this;
  }
  JsonText& integer(std::int64_t x) {
    item();
    out += format_int(x);
    return *this;
  }
  JsonText& text(std::string_view s) {
    item();
    quoted(s);
    return *this;
  }
  JsonText& text(const std::string& s) { return text(std::string_view(s)); }
  // In these overloads an absent value renders as null, never as an empty text or zero.
  JsonText& number(const std::optional<double>& x) { return x ? number(*x) : null(); }
  JsonText& integer(const std::optional<std::int64_t>& x) { return x ? integer(*x) : null(); }
  JsonText& text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }

 private:
  void item() {
    // Writes the separating comma before every item except the first of a container or a value
    // right after its key.
    if (!first_) out += ',';
    first_ = false;
  }
  // Valid UTF-8 as it is (the journal reader has checked it); quotes,
  // backslashes and control characters escaped.
  void quoted(std::string_view s) {
    out += '"';
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // Ordinary bytes, including UTF-8 multibyte sequences, are passed over and copied later in
      // one append per run.
      if (c != '"' && c != '\\' && c >= 0x20) continue;
      // Flushes the plain run before the byte that needs escaping, then starts the next run just
      // after that byte.
      out.append(s, run, i - run);
      run = i + 1;
      static const char kHex[] = "0123456789abcdef";
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
      }
    }
    // Flushes the trailing plain run; for a text needing no escapes this is its only append.
    out.append(s, run, s.size() - run);
    out += '"';
  }

  // True when the next item is the first of its container or follows a key, so it takes no comma.
  bool first_ = true;
};

std::optional<double> difference_pct(double requested, double dosed) {
  // A zero request has no relative base, so the result is absent rather than infinite. For
  // example, requested 200 and dosed 210 give (210 - 200) / 200 * 100 = 5.
  if (requested == 0) return std::nullopt;
  return (dosed - requested) / requested * 100.0;
}

// "YYYY-MM-DD HH:MM:SS" in Prague time.
std::string prague_text(double t) {
  const PragueDateTime d = prague_date_time(t);
  // Rearranges prague_date_time's DD.MM.YYYY date into YYYY-MM-DD, as journal_date does, then
  // appends its time text.
  return d.date.substr(6, 4) + "-" + d.date.substr(3, 2) + "-" + d.date.substr(0, 2) + " " + d.time;
}

}  // namespace

ReportPeriod report_period(const std::optional<std::string>& from,
                           const std::optional<std::string>& to,
                           const std::optional<std::string>& from_time,
                           const std::optional<std::string>& to_time) {
  if (!from) throw ReportQueryError("from: missing (YYYY-MM-DD)");
  ReportPeriod p;
  p.from = checked_date(*from, "from");
  // When to is absent, the report covers the single from day.
  p.to = to ? checked_date(*to, "to") : p.from;
  // from_time is checked before the day count, so a malformed from_time is reported even when the
  // range is also bad.
  const auto [fh, fm] = from_time ? time_of_day(*from_time, "from_time") : std::pair{0, 0};
  p.from_time = from_time;
  p.to_time = to_time;
  // The count includes both ends. A to before from leaves less than one day and is refused with
  // the next check.
  const long days = days_between(p.from, p.to) + 1;
  if (days < 1) throw ReportQueryError("to: before from");
  if (days > kReportMaxDays)
    throw ReportQueryError("a report covers at most " + std::to_string(kReportMaxDays) + " days");
  p.start = prague_epoch(p.from, fh, fm);
  // With to_time the period ends at that minute of the to date. Without it, the period ends at
  // midnight opening the day after to, so the whole to day is included.
  if (to_time) {
    const auto [th, tm] = time_of_day(*to_time, "to_time");
    p.end = prague_epoch(p.to, th, tm);
  } else {
    p.end = prague_epoch(add_days(p.to, 1), 0, 0);
  }
  // Equal start and end are refused too; for example, from equal to to with both times at 08:00.
  if (p.end <= p.start) throw ReportQueryError("the period ends before it starts");
  return p;
}

std::pair<std::string, std::string> report_file_dates(const ReportPeriod& period) {
  // The file range is one day wider on each side than the period. The day before lets an earlier
  // dosed record of a batch mark it as seen, so a repeat inside the period is not counted again.
  // The day after supplies completed records that come after the period ends.
  return {add_days(period.from, -1), add_days(period.to, 1)};
}

struct ProductionReportBuilder::State {
  // Holds all mutable builder state behind one pointer. rep fills as records arrive and is
  // completed by finish().
  ProductionReport rep;
  // Every batch the records name, by its identity: whether its first
  // record came (and which batch of the period it made), and the
  // consistency of its last second evidence, wherever that lies.
  struct Seen {
    // dosed is set by the batch's first dosed record even when that record falls outside the
    // period. completed and consistency come from the latest completed record.
    bool dosed = false, completed = false;
    // The batch's index in rep.batches, or kNone while its first record has not come or fell
    // outside the period.
    std::size_t batch = kNone;
    std::optional<double> consistency;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, Seen> seen;
  using RecipeKey = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Maps each (number, name) pair to its index in rep.recipes in first-appearance order; the map's
  // own key order later gives the sorted order.
  std::map<RecipeKey, std::size_t> recipe_index;
  // Parallel to the unsorted rep.recipes: the distinct order keys of each recipe, whose count
  // becomes the recipe's orders figure.
  std::vector<std::set<std::string>> recipe_orders;
  // A plant has a few dozen material and silo pairs: a list searched in
  // place costs less than building a map key for every material of every
  // batch. Sorted at the end.
  std::vector<ReportMaterial> materials;
  // Maps an order key to its index in rep.orders, which keeps first-appearance order.
  std::unordered_map<std::string, std::size_t> order_index;

  void add_batch(const JournalRecord& r);
};

ProductionReportBuilder::ProductionReportBuilder(ReportPeriod period)
    : s_(std::make_unique<State>()) {
  s_->rep.period = std::move(period);
}

ProductionReportBuilder::~ProductionReportBuilder() = default;

void ProductionReportBuilder::add(const JournalRecord& r) {
  if (r.kind == JournalRecord::Kind::kCompleted) {
    // A completed record without a sequence and an order number cannot be matched to a batch, so
    // it is dropped.
    if (!r.names_a_batch()) return;
    State::Seen& seen = s_->seen[r.batch_key()];
    // Each later completed record of the key overwrites the consistency, including one that comes
    // before the dosed record.
    seen.completed = true;
    seen.consistency = r.consistency;
    return;
  }
  if (r.kind != JournalRecord::Kind::kDosed) return;
  // A repeated first evidence is the same batch: only its first record
  // counts, as dosed_once counts them. A record that names no batch stands
  // for itself.
  State::Seen* seen = nullptr;
  if (r.names_a_batch()) {
    seen = &s_->seen[r.batch_key()];
    // For example, with a first dosed record before the period start and a repeat inside it: the
    // first sets dosed and fails in_period, so the repeat returns here and the batch is not
    // counted.
    if (seen->dosed) return;
    seen->dosed = true;
  }
  if (!in_period(r, s_->rep.period)) return;
  // Only batches placed in the period get an index, so finish attaches consistency only to them.
  if (seen) seen->batch = s_->rep.batches.size();
  s_->add_batch(r);
}

void ProductionReportBuilder::State::add_batch(const JournalRecord& r) {
  // The index is taken before emplace_back, so it is the new batch's position and the one listed
  // in out_of_tolerance.
  const std::size_t index = rep.batches.size();
  ReportBatch& b = rep.batches.emplace_back();
  b.t = r.t;
  b.date = r.date;
  b.time = r.time;
  b.tolerance_set = r.tolerance_set;
  b.order_id = r.order_id;
  b.order_number = r.order_number;
  b.recipe_number = r.recipe_number;
  b.recipe_name = r.recipe_name;
  b.sequence = r.sequence;
  b.volume = r.volume;
  b.consistency_target = r.consistency_target;

  // A missing volume adds zero to the totals, while the batch itself keeps the absent value for
  // the series.
  const double volume = r.volume.value_or(0.0);
  rep.volume += volume;
  // A linear search over a short list that keeps the tolerance sets in first-seen order; an empty
  // set name is not listed.
  if (!r.tolerance_set.empty() && std::find(rep.tolerance_sets.begin(), rep.tolerance_sets.end(),
                                            r.tolerance_set) == rep.tolerance_sets.end())
    rep.tolerance_sets.push_back(r.tolerance_set);

  const auto [rit, fresh_recipe] =
      recipe_index.emplace(RecipeKey{r.recipe_number, r.recipe_name}, rep.recipes.size());
  if (fresh_recipe) {
    // A new recipe starts with zero counters; its orders figure is filled in by finish.
    rep.recipes.push_back({r.recipe_number, r.recipe_name, 0, 0, 0.0});
    recipe_orders.emplace_back();
  }
  // This is the unsorted recipe index, which finish remaps after sorting.
  b.recipe = rit->second;
  ReportRecipe& recipe = rep.recipes[b.recipe];
  ++recipe.batches;
  recipe.volume += volume;

  // An order is its id; a line without one (an evidence that matched no
  // queued order) is known by its order number.
  std::string order_key =
      r.order_id ? "id\n" + *r.order_id : "number\n" + r.order_number.value_or("");
  // The "id\n" and "number\n" prefixes keep an order id apart from an order number with the same
  // text.
  recipe_orders[b.recipe].insert(order_key);
  const auto [oit, fresh_order] = order_index.emplace(std::move(order_key), rep.orders.size());
  // A new order takes the recipe of its first batch; later batches of another recipe do not change
  // it.
  if (fresh_order) {
    ReportOrder& o = rep.orders.emplace_back();
    o.order_id = r.order_id;
    o.order_number = r.order_number;
    o.recipe_number = r.recipe_number;
    o.recipe_name = r.recipe_name;
  }
  b.order = oit->second;
  ReportOrder& order = rep.orders[b.order];
  ++order.batches;
  order.volume += volume;
  if (r.t) {
    // first_t is the t of the order's first batch added and last_t that of its latest one, in
    // record order, not a minimum and maximum.
    if (!order.first_t) order.first_t = r.t;
    order.last_t = r.t;
  }

  for (const JournalMaterialRecord& m : r.materials) {
    const std::size_t rank = class_rank(m.type);
    // A material without a name is listed under its key.
    const std::string& name = m.name.empty() ? m.key : m.name;
    auto it = std::find_if(materials.begin(), materials.end(), [&](const ReportMaterial& x) {
      // Silo, name and type must all match, so one material dosed from two silos gives two rows.
      return x.silo == m.silo && x.name == name && x.type == m.type;
    });
    if (it == materials.end()) {
      it = materials.insert(materials.end(), ReportMaterial{});
      it->name = name;
      it->type = m.type;
      it->silo = m.silo;
    }
    ReportMaterial& total = *it;
    ++total.batches;
    if (m.requested) total.requested += *m.requested;
    if (m.dosed) total.dosed += *m.dosed;
    // A material missing requested or dosed still adds the value it has, but is also counted as
    // incomplete.
    if (!m.requested || !m.dosed) ++total.incomplete;
    // The whole material record is copied into the batch, so the report no longer depends on the
    // reused record.
    if (is_out(m)) b.out_of_tolerance.push_back(m);

    // The classes stay in class order: a batch has a handful of them.
    auto c = std::find_if(b.classes.begin(), b.classes.end(),
                          [&](const ReportClassDeviation& x) { return x.type == m.type; });
    // A new class is inserted before the first class with a greater (rank, type) pair, keeping
    // b.classes sorted. For example, a rank-1 class goes between classes of rank 0 and rank 2.
    if (c == b.classes.end()) {
      c = std::find_if(b.classes.begin(), b.classes.end(), [&](const ReportClassDeviation& x) {
        return std::make_pair(class_rank(x.type), std::string_view(x.type)) >
               std::make_pair(rank, std::string_view(m.type));
      });
      // deviation_pct starts absent, so the first material with a deviation sets it.
      c = b.classes.insert(c, ReportClassDeviation{m.type, std::nullopt, m.tolerance_pct, false});
    }
    c->out = c->out || is_out(m);
    // The class shows its largest absolute deviation with that material's tolerance; for example,
    // -3.2 replaces 2.5.
    if (m.deviation_pct &&
        (!c->deviation_pct || std::fabs(*m.deviation_pct) > std::fabs(*c->deviation_pct))) {
      c->deviation_pct = m.deviation_pct;
      c->tolerance_pct = m.tolerance_pct;
    }
    // Until some material has a deviation, the class takes the first tolerance it meets.
    if (!c->tolerance_pct) c->tolerance_pct = m.tolerance_pct;
  }
  if (!b.out_of_tolerance.empty()) {
    // A batch is listed once, however many of its materials are out.
    rep.out_of_tolerance.push_back(index);
    ++order.batches_out_of_tolerance;
  }
}

ProductionReport ProductionReportBuilder::finish() {
  // The report and material list are moved out, so the builder holds no usable report afterwards.
  State& s = *s_;
  ProductionReport& rep = s.rep;
  // Consistency is attached here rather than in add because a batch's completed record may come
  // after its dosed record.
  for (const auto& [key, seen] : s.seen)
    if (seen.batch != State::kNone && seen.completed)
      rep.batches[seen.batch].consistency = seen.consistency;
  // Recipes by number then name: the order of the map, not of appearance.
  std::vector<std::size_t> new_index(rep.recipes.size());
  std::vector<ReportRecipe> sorted;
  // new_index maps each unsorted recipe position to its place in the map's key order.
  for (const auto& [key, index] : s.recipe_index) {
    new_index[index] = sorted.size();
    sorted.push_back(rep.recipes[index]);
    sorted.back().orders = static_cast<std::int64_t>(s.recipe_orders[index].size());
  }
  rep.recipes = std::move(sorted);
  // Batches refer to recipes by index, so they must follow the new order.
  for (ReportBatch& b : rep.batches) b.recipe = new_index[b.recipe];
  rep.materials = std::move(s.materials);
  std::sort(rep.materials.begin(), rep.materials.end(),
            [](const ReportMaterial& a, const ReportMaterial& b) {
              // Materials are sorted by class rank, then type text, then name and silo, so unknown
              // classes stay after known ones and among themselves by text.
              return std::forward_as_tuple(class_rank(a.type), a.type, a.name, a.silo) <
                     std::forward_as_tuple(class_rank(b.type), b.type, b.name, b.silo);
            });
  return std::move(rep);
}

ProductionReport production_report(const std::vector<JournalRecord>& records,
                                   const ReportPeriod& period) {
  // Records are added in vector order, which should be journal order for the first-record rule to
  // hold.
  ProductionReportBuilder builder(period);
  for (const JournalRecord& r : records) builder.add(r);
  return builder.finish();
}

ProductionReport production_report_from_journal(const std::filesystem::path& dir,
                                                const ReportPeriod& period) {
  ProductionReportBuilder builder(period);
  // An empty directory path yields a report with its period set and no batches.
  if (!dir.empty()) {
    const auto [first, last] = report_file_dates(period);
    for_each_journal_record(dir, first, last, [&](const JournalRecord& r) { builder.add(r); });
  }
  return builder.finish();
}

std::string production_report_json(const ProductionReport& rep) {
  const ReportPeriod& p = rep.period;
  JsonText j;
  // The reserve estimate is about 256 bytes per batch plus room for the summary lists.
  j.out.reserve(256 * rep.batches.size() + 4096);
  j.open('{');
  j.key("from").text(p.from).key("to").text(p.to);
  j.key("from_time").text(p.from_time).key("to_time").text(p.to_time);
  j.key("start").number(p.start).key("end").number(p.end);
  j.key("batches").integer(static_cast<std::int64_t>(rep.batches.size()));
  j.key("volume").number(rep.volume);
  j.key("orders").integer(static_cast<std::int64_t>(rep.orders.size()));
  j.key("batches_out_of_tolerance").integer(static_cast<std::int64_t>(rep.out_of_tolerance.size()));
  j.key("tolerance_sets").open('[');
  for (const auto& set : rep.tolerance_sets) j.text(set);
  j.close(']');

  j.key("recipes").open('[');
  for (const ReportRecipe& r : rep.recipes) {
    j.open('{').key("recipe_number").text(r.recipe_number).key("recipe_name").text(r.recipe_name);
    j.key("orders").integer(r.orders).key("batches").integer(r.batches);
    j.key("volume").number(r.volume).close('}');
  }
  j.close(']');

  j.key("materials").open('[');
  for (const ReportMaterial& m : rep.materials) {
    j.open('{').key("name").text(m.name).key("type").text(m.type).key("silo").integer(m.silo);
    j.key("requested").number(m.requested).key("dosed").number(m.dosed);
    // The difference is always a number, while difference_pct is null for a zero request.
    j.key("difference").number(m.dosed - m.requested);
    j.key("difference_pct").number(difference_pct(m.requested, m.dosed));
    j.key("batches").integer(m.batches).key("incomplete").integer(m.incomplete).close('}');
  }
  j.close(']');

  j.key("out_of_tolerance").open('[');
  for (const std::size_t index : rep.out_of_tolerance) {
    const ReportBatch& b = rep.batches[index];
    j.open('{').key("order_id").text(b.order_id).key("order_number").text(b.order_number);
    j.key("sequence").integer(b.sequence).key("date").text(b.date).key("time").text(b.time);
    j.key("t").number(b.t).key("recipe_number").text(b.recipe_number);
    j.key("recipe_name").text(b.recipe_name).key("tolerance_set").text(b.tolerance_set);
    j.key("materials").open('[');
    for (const JournalMaterialRecord& m : b.out_of_tolerance) {
      j.open('{').key("key").text(m.key);
      // An empty name renders as null here, although CSV writes it as an empty text.
      if (m.name.empty())
        j.key("name").null();
      else
        j.key("name").text(m.name);
      j.key("type").text(m.type).key("silo").integer(m.silo);
      j.key("requested").number(m.requested).key("dosed").number(m.dosed);
      j.key("deviation_kg").number(m.deviation_kg).key("deviation_pct").number(m.deviation_pct);
      j.key("tolerance_pct").number(m.tolerance_pct).close('}');
    }
    j.close(']').close('}');
  }
  j.close(']');

  j.key("order_list").open('[');
  for (const ReportOrder& o : rep.orders) {
    j.open('{').key("order_id").text(o.order_id).key("order_number").text(o.order_number);
    j.key("recipe_number").text(o.recipe_number).key("recipe_name").text(o.recipe_name);
    j.key("batches").integer(o.batches).key("volume").number(o.volume);
    j.key("batches_out_of_tolerance").integer(o.batches_out_of_tolerance);
    j.key("first_t").number(o.first_t).key("last_t").number(o.last_t).close('}');
  }
  j.close(']');

  // The charts' data in columns: a month holds ten thousand batches.
  j.key("series").open('{');
  // Each column is one array over all batches in batch order, so position i in every column is
  // batch i. The order and recipe columns hold indexes into order_list and recipes.
  const auto column = [&](const char* name, const auto& value) {
    j.key(name).open('[');
    for (const ReportBatch& b : rep.batches) value(b);
    j.close(']');
  };
  column("t", [&](const ReportBatch& b) { j.number(b.t); });
  column("order", [&](const ReportBatch& b) { j.integer(static_cast<std::int64_t>(b.order)); });
  column("sequence", [&](const ReportBatch& b) { j.integer(b.sequence); });
  column("recipe", [&](const ReportBatch& b) { j.integer(static_cast<std::int64_t>(b.recipe)); });
  column("volume", [&](const ReportBatch& b) { j.number(b.volume); });
  column("consistency", [&](const ReportBatch& b) { j.number(b.consistency); });
  column("consistency_target", [&](const ReportBatch& b) { j.number(b.consistency_target); });
  // Per class, its batches.
  std::map<std::pair<std::size_t, std::string>,
           std::vector<std::pair<std::size_t, const ReportClassDeviation*>>>
      classes;
  // Keyed by (rank, type), so the deviation series come out in class order, each point holding its
  // batch index.
  for (std::size_t i = 0; i < rep.batches.size(); ++i)
    for (const ReportClassDeviation& c : rep.batches[i].classes)
      classes[{class_rank(c.type), c.type}].emplace_back(i, &c);
  j.key("deviation").open('[');
  for (const auto& [cls, points] : classes) {
    j.open('{').key("type").text(cls.second);
    j.key("batch").open('[');
    // The four arrays below are parallel: position k in each belongs to the same point.
    for (const auto& [i, c] : points) j.integer(static_cast<std::int64_t>(i));
    j.close(']').key("deviation_pct").open('[');
    for (const auto& [i, c] : points) j.number(c->deviation_pct);
    j.close(']').key("tolerance_pct").open('[');
    for (const auto& [i, c] : points) j.number(c->tolerance_pct);
    j.close(']').key("out").open('[');
    // out is written as 1 or 0 rather than true or false.
    for (const auto& [i, c] : points) j.integer(c->out ? 1 : 0);
    j.close(']').close('}');
  }
  j.close(']');
  // The first close ends series and the second ends the top-level object.
  j.close('}');
  j.close('}');
  return std::move(j.out);
}

std::string production_report_csv(const ProductionReport& rep) {
  // Every section is a title row, a header row and its data rows, with a blank line before each
  // later section.
  const auto header = [](std::initializer_list<const char*> names) {
    std::vector<std::string> f;
    for (const char* n : names) f.push_back(csv_text(n));
    return csv_row(f);
  };
  const auto text = [](const std::optional<std::string>& s) {
    // An absent value becomes an empty field, unlike JSON's null.
    return s ? csv_text(*s) : std::string();
  };
  const auto number = [](const auto& x) { return csv_field(Value(x)); };
  // For absent optionals, maybe gives an empty field, while number renders the value it is given.
  const auto maybe = [](const auto& x) { return x ? csv_field(Value(*x)) : std::string(); };
  const ReportPeriod& p = rep.period;

  std::string sets;
  // Tolerance sets are joined with "; " into one field.
  for (const auto& s : rep.tolerance_sets) sets += (sets.empty() ? "" : "; ") + s;
  std::string out = csv_row({csv_text("summary")});
  out += header({"from", "to", "from_time", "to_time", "batches", "volume_m3", "orders",
                 "batches_out_of_tolerance", "tolerance_sets"});
  out += csv_row({csv_text(p.from), csv_text(p.to), text(p.from_time), text(p.to_time),
                  number(rep.batches.size()), number(rep.volume), number(rep.orders.size()),
                  number(rep.out_of_tolerance.size()), csv_text(sets)});

  out += "\r\n" + csv_row({csv_text("recipes")});
  out += header({"recipe_number", "recipe_name", "orders", "batches", "volume_m3"});
  for (const ReportRecipe& r : rep.recipes)
    out += csv_row({text(r.recipe_number), text(r.recipe_name), number(r.orders), number(r.batches),
                    number(r.volume)});

  out += "\r\n" + csv_row({csv_text("materials")});
  out += header({"name", "type", "silo", "requested_kg", "dosed_kg", "difference_kg",
                 "difference_pct", "batches", "incomplete"});
  for (const ReportMaterial& m : rep.materials)
    out += csv_row({csv_text(m.name), csv_text(m.type), maybe(m.silo), number(m.requested),
                    number(m.dosed), number(m.dosed - m.requested),
                    maybe(difference_pct(m.requested, m.dosed)), number(m.batches),
                    number(m.incomplete)});

  out += "\r\n" + csv_row({csv_text("out_of_tolerance")});
  out += header({"date", "time", "order_id", "order_number", "sequence", "recipe_number",
                 "recipe_name", "tolerance_set", "key", "name", "type", "silo", "requested_kg",
                 "dosed_kg", "deviation_kg", "deviation_pct", "tolerance_pct"});
  // Each out-of-tolerance material gets its own row, with the batch's fields repeated on every
  // row.
  for (const std::size_t index : rep.out_of_tolerance) {
    const ReportBatch& b = rep.batches[index];
    for (const JournalMaterialRecord& m : b.out_of_tolerance)
      out += csv_row({csv_text(b.date), csv_text(b.time), text(b.order_id), text(b.order_number),
                      maybe(b.sequence), text(b.recipe_number), text(b.recipe_name),
                      csv_text(b.tolerance_set), csv_text(m.key), csv_text(m.name),
                      csv_text(m.type), maybe(m.silo), maybe(m.requested), maybe(m.dosed),
                      maybe(m.deviation_kg), maybe(m.deviation_pct), maybe(m.tolerance_pct)});
  }

  out += "\r\n" + csv_row({csv_text("orders")});
  out += header({"order_id", "order_number", "recipe_number", "recipe_name", "batches", "volume_m3",
                 "batches_out_of_tolerance", "first", "last"});
  for (const ReportOrder& o : rep.orders)
    out +=
        csv_row({text(o.order_id), text(o.order_number), text(o.recipe_number), text(o.recipe_name),
                 number(o.batches), number(o.volume), number(o.batches_out_of_tolerance),
                 o.first_t ? csv_text(prague_text(*o.first_t)) : std::string(),
                 o.last_t ? csv_text(prague_text(*o.last_t)) : std::string()});
  return out;
}

}  // namespace dunra
