#include "dunramanager/channels/evidence.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/channels/change_log.hpp"
#include "dunramanager/channels/file_fixups.hpp"
#include "dunramanager/journal/batch_lines.hpp"
#include "dunramanager/journal/evidence_file.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/order_lookup.hpp"
#include "dunramanager/outbox.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

constexpr double kEvidenceMinListedSeconds = 1.0;
constexpr std::size_t kHistoryLength = 10;

std::string lower_suffix(const std::string& name) {
  return to_lower_ascii(name.size() >= 4 ? name.substr(name.size() - 4) : name);
}

bool contains(const std::vector<std::int64_t>& list, std::int64_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

// A required record of an evidence file, or a failure naming the file.
Value require(Value record, const char* section, const std::string& path) {
  if (record.is_null()) throw Error(path + ": no \"" + section + "\" section");
  return record;
}

std::int64_t sequence_of(const Value& request, const std::string& path) {
  const Value& s = member(request, "Sequence");
  if (!s.is_number_integer()) throw Error(path + ": batch request without \"Sequence\"");
  return s.get<std::int64_t>();
}

// The queued order the evidence's "Order" names, or absent (logged).
std::optional<std::string> matching_order(const ManagerState& state, const DunraConfigParser& p,
                                          const std::string& path) {
  const Value order = order_from_ini(p);
  if (order.is_null()) {
    spdlog::error("failed to load order from {}", path);
    return std::nullopt;
  }
  const Value& number = member(order, "Number");
  auto id = number.is_null() ? std::nullopt
                             : find_order_by_number(state.order_params, render_ini_value(number));
  if (!id) spdlog::error("unable to match batch evidence with any order");
  return id;
}

// The journal lines of one evidence file, built before the loaders run (so
// they see the order as it was) and written after them.
bool dosed_before(const ManagerState& state, const Value& line) {
  const Value& id = member(line, "order_id");
  const Value& seq = member(line, "sequence");
  if (!id.is_string() || !seq.is_number_integer()) return false;
  const auto it = state.order_params.find(id.get<std::string>());
  return it != state.order_params.end() &&
         contains(it->second.batches_dosed, seq.get<std::int64_t>()) &&
         !contains(it->second.batches_assumed_dosed, seq.get<std::int64_t>());
}

// For the evidence of an order no longer queued (a restart drops one whose
// batches were all sent): whether its batch has a first-evidence line
// already, in the journal or waiting in the outbox to be appended.
bool dosed_line_of_gone_order(const ManagerState& state, const BatchJournal& journal,
                              const Value& line) {
  const Value& id = member(line, "order_id");
  const Value& seq = member(line, "sequence");
  if (!id.is_string() || !seq.is_number_integer() ||
      state.order_params.contains(id.get<std::string>()))
    return false;
  const auto same_batch = [&](const Value& other) {
    return member(other, "kind") == "dosed" && member(other, "order_id") == id &&
           member(other, "sequence") == seq && member(other, "repeat") != true;
  };
  for (const auto& job : state.outbox)
    for (const auto& step : job.steps)
      if (step.op == "journal" && step.line.is_string() &&
          same_batch(Value::parse(step.line.get<std::string>(), nullptr, false)))
        return true;
  return journal.has_batch_line(
      "dosed", id.get<std::string>(), seq.get<std::int64_t>(),
      member(line, "t").is_number() ? member(line, "t").get<double>() : 0.0);
}

// The journal lines of one evidence file, built before the loaders run, so
// that they see the order as it was; none without a journal.
std::vector<Value> journal_lines_before(const ManagerState& state, const BatchJournal* journal,
                                        const EvidenceFile& file, bool second, double t) {
  std::vector<Value> lines;
  if (!journal) return lines;
  try {
    Value dosed = dosed_batch_line(state, file, journal->tolerances(), t);
    const bool repeat =
        dosed_before(state, dosed) || dosed_line_of_gone_order(state, *journal, dosed);
    // A second evidence holds the first evidence's weights too; it stands for
    // the first one only when that never came.
    if (!second || !repeat) {
      // Recorded all the same: after a restart the batches sent count as
      // dosed, and the evidence that comes then is the batch's only record.
      // Readers count a batch once.
      dosed["repeat"] = repeat;
      lines.push_back(std::move(dosed));
    }
    if (second) lines.push_back(completed_batch_line(state, file, t));
  } catch (...) {
    log_failure(LogLevel::kError, "cannot build batch journal line for " + file.path,
                std::current_exception());
  }
  return lines;
}

// Marks the order's batch when a material was out of tolerance and the batch
// was taken in, and leaves the lines to the outbox: they reach the journal
// once the state that took the evidence in is saved, so a kill between the
// two neither loses a line nor writes one twice. A journal that cannot be
// written is logged then; the evidence has been taken in all the same.
void journal_lines_after(ManagerState& state, const std::vector<Value>& lines, OutboxJob& job) {
  for (const Value& line : lines) {
    job.steps.push_back(journal_step(line));
    const Value& out = member(line, "out_of_tolerance");
    if (!out.is_number_integer() || out.get<std::int64_t>() == 0) continue;
    std::string which;
    for (const auto& m : member(line, "materials"))
      if (member(m, "verdict") == "out")
        which += fmt::format("{}{} {:+.2f} %", which.empty() ? "" : ", ", member(m, "key").get<std::string>(),
                             member(m, "deviation_pct").is_number() ? member(m, "deviation_pct").get<double>() : 0.0);
    spdlog::warn("batch {} of order {} out of tolerance: {}", member(line, "sequence").dump(),
                 member(line, "order_id").is_string() ? member(line, "order_id").get<std::string>() : "?", which);
    if (!dosed_before(state, line)) continue;  // not taken in: nothing to mark
    OrderParameters& o = state.order_params.at(member(line, "order_id").get<std::string>());
    const std::int64_t seq = member(line, "sequence").get<std::int64_t>();
    if (!contains(o.batches_out_of_tolerance, seq)) o.batches_out_of_tolerance.push_back(seq);
  }
}

// Stages a copy the dispatch program or the archive must get: when it cannot
// be staged now, the copy is left to the outbox, which retries it, and the
// evidence file stays until it is done.
void stage_required(const fs::path& source, const fs::path& target, OutboxJob& job) {
  try {
    job.steps.push_back(stage_copy(source, target));
  } catch (const std::exception&) {
    job.steps.push_back(copy_step(source, target));  // the outbox logs why, once
  }
}

std::optional<Number> consistency_of(const Value& evidence2) {
  const Value& consistency = member(evidence2, "Consistency");
  if (!consistency.is_number()) return std::nullopt;
  return Number::from_value(consistency);
}

// Files the consistency under the recipe's number and the batch volume with
// two decimals (the evidence's volume, else the request's), keeping the last
// ten pairs.
void add_to_consistency_history(ManagerState& state, const Value& request, const Value& evidence2,
                                const Value& recipe, double t) {
  const Value& ev_volume = member(evidence2, "Volume");
  const Value& rq_volume = member(request, "Volume");
  const Value& volume = ev_volume.is_number() ? ev_volume : rq_volume;
  const Value& number = member(recipe, "Number");
  if (number.is_null() || !volume.is_number()) return;
  const std::string vtext = fmt::format("{:.2f}", volume.get<double>());
  auto& list = state.consistency_history_by_recipe_and_volume[render_ini_value(number)][vtext];
  list.push_back(ConsistencyPair{consistency_of(evidence2), Number(t)});
  if (list.size() > kHistoryLength)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kHistoryLength));
}

}  // namespace

OrderParameters update_order_params_stats(OrderParameters order, const Value& evidence1,
                                          const NumberMap& error, const NumberMap& correction) {
  if (!order.total_error) order.total_error = NumberMap{};
  if (!order.stats) order.stats = NumberMap{};
  order.last_error = error;
  for (const NumberMap* m : {&correction, &error})
    for (const auto& [key, value] : *m) {
      auto it = order.total_error->find(key);
      const double before = it == order.total_error->end() ? 0.0 : it->second.value();
      (*order.total_error)[key] = before + value.value();
    }
  for (const auto& m : materials_of(evidence1)) {
    const Value& w = member(m, "Weight");
    const Value& key = member(m, "_k_orig");
    if (!w.is_number() || !key.is_string()) continue;
    auto it = order.stats->find(key.get<std::string>());
    const double before = it == order.stats->end() ? 0.0 : it->second.value();
    (*order.stats)[key.get<std::string>()] = before + w.get<double>();
  }
  return order;
}

ManagerState manager_load_be1(ManagerState state, const EvidenceFile& file) {
  const std::string& path = file.path;
  spdlog::info("loading batch evidence 1 file from {}", path);
  const DunraConfigParser& p = file.parsed();
  const auto id = matching_order(state, p, path);
  if (!id) return state;
  const Value request = require(batch_request_from_ini(p), "Batch_Request", path);
  const Value evidence = require(batch_evidence1_from_ini(p), "Batch_Evidence1", path);
  const std::int64_t sequence = sequence_of(request, path);
  OrderParameters& o = state.order_params.at(*id);
  const bool assumed = contains(o.batches_assumed_dosed, sequence);
  if (contains(o.batches_dosed, sequence) && !assumed) {
    spdlog::info("i already have batch {}", sequence);
    return state;
  }
  const NumberMap error = get_error(request, evidence);
  const auto cor = o.error_cor.find(sequence);
  const NumberMap correction = cor == o.error_cor.end() ? NumberMap{} : cor->second;
  o = update_order_params_stats(std::move(o), evidence, error, correction);
  if (assumed) {
    spdlog::info("batch {} was counted as dosed at a restart, its evidence is taken in now",
                 sequence);
    std::erase(o.batches_assumed_dosed, sequence);
  } else {
    o.batches_dosed.push_back(sequence);
  }
  return state;
}

std::pair<ManagerState, int> manager_load_be2(ManagerState state, const EvidenceFile& file,
                                              double t) {
  const std::string& path = file.path;
  spdlog::info("loading batch evidence 2 file from {}", path);
  const DunraConfigParser& p = file.parsed();
  const auto id = matching_order(state, p, path);
  if (!id) {
    // The order may be gone (a restart drops an order whose batches were all
    // sent): the consistency the plant measured still belongs to the recipe
    // and volume the file names.
    const Value request = batch_request_from_ini(p);
    const Value evidence = batch_evidence2_from_ini(p);
    const Value recipe = recipe_from_ini(p);
    if (!request.is_null() && !evidence.is_null() && !recipe.is_null()) {
      spdlog::info("consistency of {} goes to the history of its recipe", path);
      add_to_consistency_history(state, request, evidence, recipe, t);
    }
    return {std::move(state), 0};
  }
  const Value request = require(batch_request_from_ini(p), "Batch_Request", path);
  const std::int64_t sequence = sequence_of(request, path);
  // Every record is read before anything changes, so a broken file leaves
  // the order as it was.
  const Value evidence = require(batch_evidence2_from_ini(p), "Batch_Evidence2", path);
  const Value recipe = require(recipe_from_ini(p), "Recipe", path);

  int taken_as_first = 0;
  const OrderParameters& before = state.order_params.at(*id);
  if (!contains(before.batches_dosed, sequence) ||
      contains(before.batches_assumed_dosed, sequence)) {
    spdlog::info("got be2 before be1, treating as be1 as well");
    state = manager_load_be1(std::move(state), file);
    taken_as_first = 1;
  }
  OrderParameters& o = state.order_params.at(*id);
  o.consistency_history.push_back(consistency_of(evidence));
  o.batches_completed.push_back(sequence);
  add_to_consistency_history(state, request, evidence, recipe, t);
  return {std::move(state), taken_as_first};
}

std::pair<ManagerState, ChannelControl> manager_check_channel_control(ManagerState state,
                                                                      const std::string& name,
                                                                      ChannelControl channel,
                                                                      double t,
                                                                      const BatchJournal* journal) {
  const std::string dir_key = "return directory " + name;
  try {
    channel.files_seen = find_files_with_t(channel.path_from, t, channel.files_seen);
    clear_logged(dir_key);
  } catch (const std::exception& e) {
    log_on_change(dir_key, LogLevel::kError,
                  "cannot list return directory " + channel.path_from + " of channel " + name +
                      ": " + e.what());
    return {std::move(state), std::move(channel)};
  }
  const NumberMap seen = channel.files_seen;
  for (const auto& [file, first_seen] : seen) {
    if (is_tmp_fn(file) || t - first_seen.value() < kEvidenceMinListedSeconds) continue;
    const std::string path = channel.path_from + "/" + file;
    // Taken in already: its copies or its deletion wait in the outbox.
    if (outbox_will_remove(state, path)) continue;
    spdlog::info("found file {}", path);
    const std::string ext = lower_suffix(file);
    const bool evidence = ext == ".be1" || ext == ".be2";
    // Freed first: a first evidence frees the channel even when it cannot be
    // read or matched.
    if (ext == ".be1") channel.producing_fn.reset();
    // Read once: the fix-up, the journal and the loaders all work on this.
    std::optional<EvidenceFile> evidence_file;
    if (evidence) evidence_file = read_evidence_file(path);
    // A file that cannot be read fails the loaders below as well; one that
    // cannot be rewritten (locked, read-only) is still taken in, and passed
    // on as the plant wrote it.
    try {
      if (evidence_file) hack_be1_water_correction(*evidence_file);
    } catch (...) {
      log_failure(LogLevel::kError, "cannot correct the water correction in " + path,
                  std::current_exception());
    }
    crash_point("evidence.fix.after");
    // The journal sees the file as the loaders see it, before they change
    // the order; a file that cannot be taken in still leaves its line.
    std::vector<Value> lines;
    if (evidence_file)
      lines = journal_lines_before(state, journal, *evidence_file, ext == ".be2", t);
    // The loaders get a copy: a file that fails part way must not leave a
    // half-changed order behind.
    try {
      if (ext == ".be1") {
        state = manager_load_be1(state, *evidence_file);
      } else if (ext == ".be2") {
        auto [next, first] = manager_load_be2(state, *evidence_file, t);
        state = std::move(next);
        if (first) channel.producing_fn.reset();
      }
    } catch (...) {
      log_failure(LogLevel::kError, "cannot take in evidence file " + path,
                  std::current_exception());
    }
    // What the file changed is in the state; what others see of it waits
    // for the state's save (the outbox): the journal lines, the copies, and
    // the file's deletion last, once the copies are done.
    OutboxJob job{.kind = "evidence", .what = path};
    if (evidence) journal_lines_after(state, lines, job);
    stage_required(path, fs::path(channel.path_from) / "archive" / file, job);
    stage_required(path, fs::path(state.settings.man_dis_dir) / file, job);
    for (const auto& dir : state.settings.extra_copy_to) {
      if (dir.empty()) continue;
      spdlog::debug("extra copy of {} to {}", file, dir);
      try {
        job.steps.push_back(stage_copy(path, fs::path(dir) / file, false));
      } catch (...) {
        log_failure(LogLevel::kError, "extra copy failed", std::current_exception());
      }
    }
    job.steps.push_back(remove_step(path));
    state.outbox.push_back(std::move(job));
    crash_point("evidence.stage.after");
  }
  return {std::move(state), std::move(channel)};
}

}  // namespace dunra
