// Command line of plantsim: which of its three sides run (control, dispatch,
// plant), where the exchange directories are, the timing, the weighing
// spreads and the fault rates. Parsed once on the main thread; the Options
// value is then copied into each side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dunra::plantsim {

// A command line that does not fit the usage; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChannelDirs {
  std::string name;
  std::string path_to;    // batch requests arrive here
  std::string path_from;  // evidence goes here
};

// Weighing error spread per material class, as a fraction (0.015 = ±1.5 %).
struct Spreads {
  double aggregate = 0.015;
  double other = 0.005;  // cement, additions, admixtures and water
};

// Per batch, the chance of each evidence fault (0 = never, 1 = always).
struct FaultRates {
  double late = 0;       // one evidence of the batch arrives late_by later
  double lost = 0;       // one evidence of the batch is never written
  double duplicate = 0;  // one evidence of the batch is written twice
  double swap = 0;       // the second evidence arrives before the first
};

struct Options {
  bool control = true;
  bool dispatch = true;
  bool plant = true;

  std::vector<ChannelDirs> channels;  // from --control; empty: config file or search
  std::optional<std::string> config_file;
  std::optional<std::string> dis_man;
  std::optional<std::string> man_dis;

  double speed = 1;            // every duration is divided by it
  double dosing_time = 60;     // s, from taking a request to the first evidence
  double mixing_time = 30;     // s, used when the recipe gives no Mixing_Duration
  double late_by = 120;        // s, extra delay of a late evidence
  double plant_interval = 10;  // s, between steps of the plant side's walks
  std::uint64_t seed = 1;
  Spreads spreads;
  FaultRates faults;
  double consistency_spread = 10;                       // ± around the recipe's value
  std::map<std::string, double> consistency_by_recipe;  // recipe Number -> value

  bool pause = false;             // operation item 0: the manager sends nothing
  bool stop_after_batch = false;  // stop-after-batch text "1"

  std::string orders_dir;  // orders the dispatch side drops
  double drop_every = 0;   // s between drops; 0 drops all at once
  std::string number_prefix = "S";
  std::vector<std::string> delete_numbers;  // ".ddd" requests sent at start

  std::optional<double> duration;  // s of run time; absent runs until Ctrl+C
  bool exit_when_done = false;     // end once every dropped order is completed
  std::optional<std::string> summary_json;
  std::optional<std::string> log_file;
};

// The usage text printed for --help and on a bad command line.
const char* usage_text();

// Parses argv[1..]. "--help" is reported as help = true. Throws UsageError
// for an unknown option, a missing or malformed value, a rate outside 0..1,
// a speed or duration that is not positive, or a --control value that does
// not split into exactly three non-empty parts at commas.
Options parse_options(const std::vector<std::string>& args, bool& help);

}  // namespace dunra::plantsim
