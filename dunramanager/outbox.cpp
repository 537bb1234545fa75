#include "dunramanager/outbox.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/channels/change_log.hpp"
#include "dunramanager/journal/journal.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

std::string describe(const OutboxStep& step) {
  if (step.op == "rename") return "publishing " + step.to;
  if (step.op == "copy") return "copying " + step.from + " to " + step.to;
  if (step.op == "remove") return "deleting " + step.from;
  if (step.op == "journal") return "writing its batch journal line";
  return step.op;
}

// Copies content and permission bits; the staged file is gone on failure.
void write_staged(const fs::path& source, const fs::path& staged) {
  std::error_code ec;
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(staged, fs::status(source).permissions(), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    throw Error("cannot copy " + source.string() + " to " + staged.string() + ": " + ec.message());
  }
}

// One step; throws when it cannot be done now.
void carry_out(const OutboxJob& job, const OutboxStep& step, const BatchJournal* journal) {
  const std::string point = job.kind + "." + step.op;
  crash_point(point + ".before");
  if (step.op == "rename") {
    std::error_code ec;
    // A staged file that is gone was published before a crash.
    if (fs::exists(step.from, ec)) {
      fs::rename(step.from, step.to, ec);
      if (ec) throw Error("cannot rename " + step.from + " to " + step.to + ": " + ec.message());
    }
  } else if (step.op == "copy") {
    // Reached only when the staging pass could not stage it.
    throw Error("copy of " + step.from + " to " + step.to + " not staged");
  } else if (step.op == "remove") {
    std::error_code ec;
    fs::remove(step.from, ec);
    if (ec) throw Error("cannot delete " + step.from + ": " + ec.message());
  } else if (step.op == "journal") {
    // A job loaded from the state file may have appended its line already.
    if (journal)
      journal->append_text(step.line.is_string() ? step.line.get<std::string>() : std::string(),
                           job._replayed);
  } else if (step.op == "wait") {
    if (step.seconds)
      std::this_thread::sleep_for(std::chrono::duration<double>(step.seconds->value()));
  }
  crash_point(point + ".after");
}

// One key per job and file: a copy and the rename that publishes it share
// theirs (both name the destination), so the rename's success ends what the
// copy's failure began.
std::string log_key(const OutboxJob& job, const OutboxStep& step) {
  return "outbox " + job.kind + " " + job.what + " " +
         (step.to.empty() ? step.op + " " + step.from : step.to);
}

void log_retry(const OutboxJob& job, const OutboxStep& step, const std::exception& e) {
  log_on_change(
      log_key(job, step), LogLevel::kError,
      fmt::format("{}: {} failed, will try again: {}", job.what, describe(step), e.what()));
}

// Stages every "copy" step not staged yet, each job up to its first copy
// that fails. True when one was staged.
bool stage_pending_copies(ManagerState& state) {
  bool staged = false;
  for (auto& job : state.outbox) {
    for (auto& step : job.steps) {
      if (step.op != "copy") continue;
      try {
        write_staged(step.from, staged_path(step.to));
      } catch (const std::exception& e) {
        log_retry(job, step, e);
        break;
      }
      step = publish_step(step.to);
      staged = true;
    }
  }
  return staged;
}

}  // namespace

fs::path staged_path(const fs::path& destination) {
  fs::path p = destination;
  p += "_";
  return p;
}

OutboxStep stage_copy(const fs::path& source, const fs::path& destination, bool retry) {
  write_staged(source, staged_path(destination));
  return publish_step(destination, retry);
}

OutboxStep publish_step(const fs::path& destination, bool retry) {
  return OutboxStep{.op = "rename",
                    .from = staged_path(destination).string(),
                    .to = destination.string(),
                    .retry = retry};
}

OutboxStep copy_step(const fs::path& source, const fs::path& destination) {
  return OutboxStep{.op = "copy", .from = source.string(), .to = destination.string()};
}

OutboxStep remove_step(const fs::path& path) {
  return OutboxStep{.op = "remove", .from = path.string()};
}

OutboxStep journal_step(const Value& line) {
  return OutboxStep{.op = "journal", .line = journal_line_text(line), .retry = false};
}

OutboxStep wait_step(double seconds) {
  return OutboxStep{.op = "wait", .seconds = Number(seconds), .retry = false};
}

bool outbox_will_remove(const ManagerState& state, const std::string& path) {
  for (const auto& job : state.outbox)
    for (const auto& step : job.steps)
      if (step.op == "remove" && step.from == path) return true;
  return false;
}

void run_outbox(ManagerState& state, const OutboxSinks& sinks) {
  if (state.outbox.empty()) return;
  // A staged copy is published only once the books say it is staged: else a
  // kill after the rename would publish it again.
  if (stage_pending_copies(state) && sinks.save) {
    crash_point("outbox.save.before");
    sinks.save(state);
    crash_point("outbox.save.after");
  }
  for (auto& job : state.outbox) {
    while (!job.steps.empty()) {
      const OutboxStep& step = job.steps.front();
      if (step.op == "copy") break;  // not staged: stage_pending_copies logged why
      try {
        carry_out(job, step, sinks.journal);
      } catch (const std::exception& e) {
        if (step.retry) {
          log_retry(job, step, e);
          break;
        }
        spdlog::error("{}: {} failed: {}", job.what, describe(step), e.what());
      }
      if (clear_logged(log_key(job, step))) spdlog::info("{}: {} done", job.what, describe(step));
      job.steps.erase(job.steps.begin());
    }
  }
  std::erase_if(state.outbox, [](const OutboxJob& j) { return j.steps.empty(); });
}

void remove_unrecorded_staged_files(const ManagerState& state,
                                    const std::vector<std::string>& dirs) {
  static constexpr std::string_view kKinds[] = {".acc", ".dac", ".dnc", ".ddm", ".int",
                                                ".std", ".be1", ".be2", ".ord", ".ddd"};
  for (const auto& dir : dirs) {
    std::vector<std::string> names;
    try {
      names = list_regular_files(dir);
    } catch (const std::exception&) {
      continue;  // a directory that is not there holds nothing unfinished
    }
    for (const auto& name : names) {
      if (name.size() < 6 || name.back() != '_') continue;
      const std::string ext = to_lower_ascii(name.substr(name.size() - 5, 4));
      if (std::find(std::begin(kKinds), std::end(kKinds), ext) == std::end(kKinds)) continue;
      const std::string path = dir + "/" + name;
      const bool recorded =
          std::any_of(state.outbox.begin(), state.outbox.end(), [&](const auto& j) {
            return std::any_of(j.steps.begin(), j.steps.end(), [&](const OutboxStep& st) {
              return st.op == "rename" && st.from == path;
            });
          });
      if (recorded) continue;
      std::error_code ec;
      fs::remove(path, ec);
      if (ec)
        spdlog::error("cannot remove unfinished file {}: {}", path, ec.message());
      else
        spdlog::info("removed unfinished file {}", path);
    }
  }
}

void manager_commit(ManagerState& state, const OutboxSinks& sinks, std::string_view kind) {
  if (sinks.save) {
    const std::string k(kind);
    crash_point(k + ".save.before");
    sinks.save(state);
    crash_point(k + ".save.after");
  }
  run_outbox(state, sinks);
}

}  // namespace dunra
