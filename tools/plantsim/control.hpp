// The simulated control program of one channel: takes each complete batch
// request from the to-control directory, doses it (dosing.hpp), and writes
// the two evidence files into the from-control directory when their time
// comes (faults.hpp), each under a temporary name renamed when complete.
// Malformed requests go into the "rejected" folder beside them, unanswered.
// Owned and stepped by the simulator's main loop; one thread.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dunralib/formats/ini.hpp"
#include "tools/plantsim/dosing.hpp"
#include "tools/plantsim/options.hpp"
#include "tools/plantsim/summary.hpp"

namespace dunra::plantsim {

// True for a name the control program takes as a batch request: it ends in
// ".brq" (any case) and is not a temporary name.
bool is_batch_request_name(const std::string& name);

// Writes `parser` under copy_safe_tmp_path(destination) and renames it over
// `destination`, so the manager never sees a half-written evidence file.
// Throws dunra::Error naming the file; `destination` is then left as it was.
void write_evidence_file(const DunraConfigParser& parser, const std::filesystem::path& destination);

class ControlChannel {
 public:
  // `summary` must outlive the channel. Durations in `opts` are divided by
  // its speed factor here.
  ControlChannel(ChannelDirs dirs, const Options& opts, Summary& summary);

  // One pass at monotonic time `now` (seconds) with wall-clock time `wall`
  // for the records: takes in every new request and interruption notice,
  // then doses, completes and writes whatever is due. Failures of one file
  // are logged with its name and the pass goes on.
  void step(double now, double wall);

  // Nothing is waiting to be dosed, completed or written.
  bool idle() const { return events_.empty(); }

 private:
  enum class What { kDosed, kCompleted, kWrite };
  struct Event {
    double at = 0;
    What what = What::kDosed;
    int kind = 0;  // for kWrite: 1 or 2
    std::size_t batch = 0;
  };
  struct Batch {
    std::string name;    // the request's file name, "A12_03.brq"
    std::string number;  // the order's Number
    long sequence = 0;
    Value request;           // the "Batch_Request" record
    DunraConfigParser file;  // the request as read: Order, Recipe, Batch_Request
    DosedBatch dosed;
    Value evidence2;
  };

  void take_in(const std::string& name, double now, double wall);
  void take_interruption(const std::string& name);
  void reject(const std::filesystem::path& path, const std::string& why);
  void run(const Event& e, double wall);

  ChannelDirs dirs_;
  Options opts_;
  Summary& summary_;
  std::mt19937_64 weigh_rng_;
  std::mt19937_64 fault_rng_;
  std::vector<Batch> batches_;
  std::vector<Event> events_;
};

}  // namespace dunra::plantsim
