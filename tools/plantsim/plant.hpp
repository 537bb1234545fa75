// The simulated plant's live values: slow seeded random walks of the
// aggregate moistures and the water thermometers in the shared-memory table,
// each kept within a band around its starting value and a plausible range,
// with every moisture probe following the silo it measures. Owned and stepped
// by the simulator's main loop; one thread, and the only writer of these items.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "dunralib/plant/shm_map.hpp"
#include "tools/plantsim/options.hpp"

namespace dunra::plantsim {

struct WalkRange {
  double low = 0;
  double high = 0;
  double step = 0;  // largest change per step
};

// One step of a walk: x plus a uniform draw within ± step, reflected back
// into [low, high]. A value outside the range is first brought into it.
double walk_step(double x, const WalkRange& range, std::mt19937_64& rng);

class PlantSide {
 public:
  // Picks the items it drives from the table: "MEMSH_G_AGG_Humidity_DisplayN"
  // (moisture 0..12 %, within ± 2 of the start), "MEMSH_MA_ThermometerN"
  // (1..80 °C, within ± 4 of the start) and "MEMSH_MA_Humidity_ProbeN", which
  // copies the display of the silo in "MEMSH_G_Humidity_ProbeN_Silo" when the
  // table has it and walks like a display otherwise. Items that do not hold a
  // number are left alone. `shm` must outlive the side.
  PlantSide(ShmMap& shm, const Options& opts);

  // Takes one step of every walk when the interval has passed since the last
  // one. A write the table refuses is logged once per item and the item is
  // dropped from the walks.
  void step(double now);

  std::size_t walked_items() const { return walks_.size() + probes_.size(); }

 private:
  struct Walk {
    std::string item;
    WalkRange range;
  };
  struct Probe {
    std::string item;
    std::string display;  // the item it copies
  };

  ShmMap& shm_;
  double interval_;
  double next_at_ = -1;
  std::mt19937_64 rng_;
  std::vector<Walk> walks_;
  std::vector<Probe> probes_;
};

}  // namespace dunra::plantsim
