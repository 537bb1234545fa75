/*
 * Runs one channel of the simulated control program against the manager's exchange folders. Each
 * step lists the to-control folder and takes in batch requests and interruption notices. A request
 * is parsed and checked, its file is removed, and it is dosed, leaving timed events behind. The
 * step then runs every event whose time has come. Events refer to batches by index into batches_,
 * which only grows, so an index stays valid while its events wait. Summary is told of each
 * request, dosing, completion, interruption and evidence file written.
 */
#include "tools/plantsim/control.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunralib/formats/records.hpp"
#include "tools/plantsim/dosing.hpp"
#include "tools/plantsim/faults.hpp"

namespace fs = std::filesystem;

namespace dunra::plantsim {
namespace {

// `ext` must be lower case, because only the name's characters are lowered; "A.BRQ" matches
// ".brq".
bool ends_with_nocase(const std::string& name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - ext.size() + i])) != ext[i])
      return false;
  return true;
}

// Callers pass only names that passed is_batch_request_name, so the last four characters are
// ".brq". For example, "A12_03.brq" with kind 1 gives "A12_03.be1" in `dir`; any kind other than 1
// gives ".be2".
fs::path evidence_path(const std::string& dir, const std::string& request_name, int kind) {
  std::string base = request_name.substr(0, request_name.size() - 4);
  return fs::path(dir) / (base + (kind == 1 ? ".be1" : ".be2"));
}

}  // namespace

bool is_batch_request_name(const std::string& name) {
  return !is_tmp_fn(name) && ends_with_nocase(name, ".brq");
}

void write_evidence_file(const DunraConfigParser& parser, const fs::path& destination) {
  const fs::path tmp = copy_safe_tmp_path(destination);
  try {
    parser.write_file(tmp);
    // The rename happens only after the whole file is written, so on a throw `destination` is
    // never touched.
    fs::rename(tmp, destination);
  } catch (const std::exception& e) {
    std::error_code ec;
    // Only a file we wrote is removed; a directory in the way is not ours.
    if (fs::is_regular_file(tmp, ec)) fs::remove(tmp, ec);
    throw Error("cannot write " + destination.string() + ": " + e.what());
  }
}

// Both engines come from opts.seed, so the same seed and the same request files give the same
// weights and the same faults.
ControlChannel::ControlChannel(ChannelDirs dirs, const Options& opts, Summary& summary)
    : dirs_(std::move(dirs)),
      opts_(opts),
      summary_(summary),
      weigh_rng_(opts.seed),
      // A second engine of its own, so fault rates never shift the weights.
      fault_rng_(opts.seed ^ 0x9e3779b97f4a7c15ULL) {}

void ControlChannel::step(double now, double wall) {
  std::vector<std::string> names;
  try {
    // A listing failure leaves `names` empty, but the pass still goes on to run the due events.
    names = list_regular_files(dirs_.path_to);
  } catch (const std::exception& e) {
    spdlog::error("channel {}: cannot list {}: {}", dirs_.name, dirs_.path_to, e.what());
  }
  // Requests of one order come one at a time, but several channels' worth
  // may wait after a pause; take them in name order for a stable account.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (is_batch_request_name(name))
      take_in(name, now, wall);
    else if (!is_tmp_fn(name) && ends_with_nocase(name, ".int"))
      take_interruption(name);
  }

  // stable_sort keeps insertion order among equal times. So events queued for the same instant run
  // in the order take_in added them: dosed, completed, then the writes.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  // After sorting, the due events form a prefix of events_.
  std::size_t due = 0;
  while (due < events_.size() && events_[due].at <= now) ++due;
  // The due events are moved out before any runs, so events_ then holds only future events.
  std::vector<Event> ready(events_.begin(), events_.begin() + static_cast<long>(due));
  events_.erase(events_.begin(), events_.begin() + static_cast<long>(due));
  for (const auto& e : ready) run(e, wall);
}

void ControlChannel::reject(const fs::path& path, const std::string& why) {
  spdlog::error("channel {}: rejecting batch request {}: {}", dirs_.name, path.string(), why);
  try {
    fs::path dir = fs::path(dirs_.path_to) / "rejected";
    fs::create_directories(dir);
    // The request is moved to a "rejected" folder inside path_to, out of the folder listed each
    // pass and kept for inspection.
    fs::rename(path, dir / path.filename());
  } catch (const std::exception& e) {
    // Left where it is it would be retried every pass; remove it instead.
    spdlog::error("channel {}: cannot move {} to rejected: {}", dirs_.name, path.string(),
                  e.what());
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void ControlChannel::take_in(const std::string& name, double now, double wall) {
  const fs::path path = fs::path(dirs_.path_to) / name;
  Batch b;
  b.name = name;
  Value order, recipe;
  // Any throw while reading the file or one of its sections rejects the request.
  try {
    b.file = DunraConfigParser(path);
    order = order_from_ini(b.file);
    recipe = recipe_from_ini(b.file);
    b.request = batch_request_from_ini(b.file);
  } catch (const std::exception& e) {
    reject(path, e.what());
    return;
  }
  if (order.is_null() || recipe.is_null() || b.request.is_null()) {
    reject(path, "missing section Order, Recipe or Batch_Request");
    return;
  }
  auto seq = b.request.find("Sequence");
  auto number = order.find("Number");
  // Sequence must be an integer, and Number must be a non-empty string.
  if (seq == b.request.end() || !seq->is_number_integer() || number == order.end() ||
      !number->is_string() || number->get<std::string>().empty()) {
    reject(path, "no Sequence in Batch_Request or no Number in Order");
    return;
  }
  std::error_code ec;
  // The request is removed before any answer is queued. If removal fails, or the file is already
  // gone, nothing is dosed or recorded.
  if (!fs::remove(path, ec)) {
    // Someone else took it (or it cannot be removed): answering it would
    // answer a request that may come again.
    spdlog::error("channel {}: cannot remove {}: {}", dirs_.name, path.string(), ec.message());
    return;
  }
  b.number = number->get<std::string>();
  b.sequence = seq->get<long>();
  std::optional<long> total;
  if (auto t = b.request.find("Total"); t != b.request.end() && t->is_number_integer())
    total = t->get<long>();

  // Durations are divided by the speed factor: dosing_time 60 with speed 4 gives 15 s of monotonic
  // time. mixing_raw stays unscaled for the evidence record, while `mixing` sets the timing.
  const double dosing = opts_.dosing_time / opts_.speed;
  const double mixing_raw = mixing_seconds(recipe, opts_.mixing_time);
  const double mixing = mixing_raw / opts_.speed;
  // weigh_rng_ is drawn first by dose_batch and then by make_evidence2, so this call order fixes
  // the weights a seed gives. Record times are wall time plus the scaled delays.
  b.dosed = dose_batch(b.request, opts_.spreads, weigh_rng_, wall + dosing);
  b.evidence2 =
      make_evidence2(b.request, recipe_consistency(recipe, opts_.consistency_by_recipe),
                     opts_.consistency_spread, mixing_raw, weigh_rng_, wall + dosing + mixing);
  auto plan = plan_evidence(dosing, mixing, opts_.faults, opts_.late_by / opts_.speed, fault_rng_);

  std::string faults;
  // Each fault adds ", f", and substr(1) drops the leading comma. For example, faults a and b log
  // ", faults: a, b".
  for (const auto& f : plan.faults) faults += ", " + f;
  spdlog::info("channel {}: took batch request {} (order {}, batch {}){}", dirs_.name, name,
               b.number, b.sequence, faults.empty() ? "" : ", faults:" + faults.substr(1));
  summary_.on_request(order, recipe, b.sequence, total);

  // The index is taken before push_back, so it is the new batch's position.
  const std::size_t index = batches_.size();
  batches_.push_back(std::move(b));
  events_.push_back({now + dosing, What::kDosed, 0, index});
  events_.push_back({now + dosing + mixing, What::kCompleted, 0, index});
  // Event times are offsets from `now`, and the write events use the offsets chosen by
  // plan_evidence.
  for (const auto& w : plan.writes) events_.push_back({now + w.at, What::kWrite, w.kind, index});
}

void ControlChannel::take_interruption(const std::string& name) {
  const fs::path path = fs::path(dirs_.path_to) / name;
  std::string number = "?";
  try {
    DunraConfigParser p(path);
    // number stays "?" when the file is unreadable or has no Order Number.
    if (auto n = ini_get_empty_to_none(p, "Order", "Number")) number = *n;
  } catch (const std::exception& e) {
    spdlog::error("channel {}: unreadable interruption notice {}: {}", dirs_.name, path.string(),
                  e.what());
  }
  spdlog::info("channel {}: order {} interrupted ({})", dirs_.name, number, name);
  // The summary is told only when a number was read. The notice is removed in every case, so it is
  // not read again next pass.
  if (number != "?") summary_.on_interrupted(number);
  std::error_code ec;
  fs::remove(path, ec);
}

void ControlChannel::run(const Event& e, double /*wall*/) {
  Batch& b = batches_[e.batch];
  switch (e.what) {
    case What::kDosed:
      summary_.on_dosed(b.number, b.sequence, b.dosed.materials);
      return;
    case What::kCompleted:
      summary_.on_completed(b.number, b.sequence);
      return;
    case What::kWrite:
      break;
  }
  const fs::path dest = evidence_path(dirs_.path_from, b.name, e.kind);
  try {
    // A copy is written, so b.file stays as read for the other evidence write. Evidence 1 is
    // always added, and kind 2 also gets Batch_Evidence2.
    DunraConfigParser p = b.file;
    generic_to_ini(b.dosed.evidence1, p, "Batch_Evidence1");
    if (e.kind == 2) generic_to_ini(b.evidence2, p, "Batch_Evidence2");
    write_evidence_file(p, dest);
    spdlog::info("channel {}: wrote {}", dirs_.name, dest.string());
    summary_.on_evidence(b.number, b.sequence, e.kind);
  } catch (const std::exception& ex) {
    // A failed write is only logged: the summary is not told and the event is not queued again.
    spdlog::error("channel {}: evidence {} not written: {}", dirs_.name, dest.string(), ex.what());
  }
}

}  // namespace dunra::plantsim
