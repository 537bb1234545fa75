// The outbox: how the books reach the outside world exactly once. Whatever
// the manager hands to the dispatch or control program, or deletes from
// their directories, is first staged (written under a temporary name that
// no peer takes) and recorded as steps of a job in the state; the state is
// saved; only then are the steps carried out, in order. A kill at any point
// leaves either nothing visible and nothing recorded, or the job in the
// saved state, which the next start carries out again: every step is
// harmless to repeat (a rename whose staged file is gone was done, a file
// already deleted is deleted, a journal line already at the journal's end is
// not appended again). A step that fails (a locked file, a full disk) stays
// and is retried on later ticks, logged once, without holding up other jobs.
// Loop thread only (and the main thread at start-up).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dunramanager/state.hpp"

namespace dunra {

class BatchJournal;

// Saves the state file (the loop passes manager_save_state on its path).
// Throws when the state cannot be saved.
using StateSaver = std::function<void(const ManagerState&)>;

// Where the outbox records what it does beside the outside files: the state
// file, saved before the steps it holds are carried out (empty `save`: not
// saved, as in tests and at a start-up without a loaded state), and the batch
// journal the "journal" steps append to (null: no journal is kept, the steps
// are dropped). Made by whoever runs the loop, which keeps the journal alive
// and passes the sinks down.
struct OutboxSinks {
  StateSaver save = {};
  const BatchJournal* journal = nullptr;
};

// The staged name of a file to be published as `destination`: the
// destination with "_" appended, a temporary name for every peer.
std::filesystem::path staged_path(const std::filesystem::path& destination);

// Copies the content and permission bits of `source` to
// staged_path(destination) and returns the step that publishes it. Throws
// dunra::Error naming both files when the copy fails (the staged file is
// then removed).
OutboxStep stage_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                      bool retry = true);

// The step that publishes a file already written to staged_path(destination).
OutboxStep publish_step(const std::filesystem::path& destination, bool retry = true);

// The step that copies `source` to `destination` later: for a copy that
// could not be staged now, whose source stays until the copy is done.
OutboxStep copy_step(const std::filesystem::path& source, const std::filesystem::path& destination);

OutboxStep remove_step(const std::filesystem::path& path);
// The line is kept as the journal's text: the state file sorts the members
// of what it holds, and a repeated append is recognised by the exact text.
OutboxStep journal_step(const Value& line);
OutboxStep wait_step(double seconds);

// True when a job of the outbox still has to delete `path`: a directory scan
// leaves such a file alone, since it has been taken in already.
bool outbox_will_remove(const ManagerState& state, const std::string& path);

// Carries out the outbox: copies not yet staged are staged and, when any
// was, the state is saved (sinks.save, unless empty) before they are published;
// then each job's steps run in order. A finished job leaves the outbox; a
// job whose step fails stops there until the next call, the failure logged
// once (and its end logged when it clears). A step without retry is logged
// and dropped instead. Never throws but for a failing save.
void run_outbox(ManagerState& state, const OutboxSinks& sinks = {});

// Start-up, after the outbox was carried out: removes from `dirs` every
// staged file ("<name>_") that no job of the outbox publishes, left by a
// kill between staging it and the save that would have recorded it. Only
// the kinds of file the manager stages are touched (answers, notices,
// evidence and order copies: ".acc", ".dac", ".dnc", ".ddm", ".int", ".std",
// ".be1", ".be2", ".ord", ".ddd", any case); a peer's temporary files stay.
// Failures are logged.
void remove_unrecorded_staged_files(const ManagerState& state,
                                    const std::vector<std::string>& dirs);

// The commit point of the books: saves the state (unless sinks.save is
// empty), then runs the outbox; callers commit when they have recorded steps
// or a change that must be saved before the outside sees it. `kind` names the
// crash points around the save ("<kind>.save.before", "<kind>.save.after").
// Throws what the save throws, before any step ran.
void manager_commit(ManagerState& state, const OutboxSinks& sinks, std::string_view kind);

}  // namespace dunra
