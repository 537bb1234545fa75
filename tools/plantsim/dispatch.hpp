// The simulated dispatch program: drops orders from a folder into the
// manager's dispatch directory (each with a fresh number and today's date),
// sends delete requests, and reads, logs and archives every file the manager
// puts into the to-dispatch directory, keeping a one-line account of each.
// Owned and stepped by the simulator's main loop; one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "tools/plantsim/options.hpp"

namespace dunra::plantsim {

// Writes a copy of the order file `source` as `<number>.ord` into `dir`,
// with the Order's "Number" set to `number` and its "Date" and "Time" to the
// local date and time of `wall`; written under a temporary name and renamed.
// Throws dunra::Error naming the file on a read or write failure.
std::filesystem::path drop_order(const std::filesystem::path& source,
                                 const std::filesystem::path& dir, const std::string& number,
                                 double wall);

// Writes the delete request `<number>.ddd` (section "Order", key "Number")
// into `dir` under a temporary name and renames it. Throws dunra::Error.
std::filesystem::path write_delete_request(const std::filesystem::path& dir,
                                           const std::string& number);

// One received file as the dispatch program logs it.
struct Received {
  std::string kind;    // the extension, lower case: "acc", "std", "be1" ...
  std::string number;  // the Order's Number, "?" when unreadable
  std::string batch;   // the Batch_Request's Sequence, "-" when none
  std::string name;    // the file name
};

// Reads one file of the to-dispatch directory. Never throws: an unreadable
// file gives number "?".
Received read_received(const std::filesystem::path& file);

class DispatchSide {
 public:
  DispatchSide(std::string dis_man, std::string man_dis, const Options& opts);

  // Lists the orders to drop (".ord" files of the orders folder, in name
  // order) and sends the delete requests. A missing orders folder is logged
  // and nothing is dropped.
  void start(double now, double wall);
  // Drops the orders that are due and takes in the to-dispatch directory.
  void step(double now, double wall);

  const std::vector<std::string>& dropped() const { return dropped_; }
  bool all_dropped() const { return next_ >= sources_.size(); }
  const std::vector<Received>& received() const { return received_; }
  std::string render_account() const;
  Value account_json() const;

 private:
  void take_in(const std::string& name);

  std::string dis_man_, man_dis_;
  Options opts_;
  std::vector<std::filesystem::path> sources_;
  std::size_t next_ = 0;
  double next_at_ = 0;
  std::string run_tag_;
  std::vector<std::string> dropped_;
  std::vector<Received> received_;
};

}  // namespace dunra::plantsim
