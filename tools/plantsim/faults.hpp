// When the two evidence files of one batch are written, with the faults a
// plant shows now and then (late, lost, duplicated, second before first)
// drawn at their rates. Pure: the control side passes its own fault engine,
// kept apart from the weighing engine so that switching faults on does not
// change the dosed weights of a seed.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tools/plantsim/options.hpp"

namespace dunra::plantsim {

// The manager takes a file in at the first tick (1 s apart) at which it has
// been listed for 1 s; two files of one batch written closer together than
// this may be taken in either order. Evidence that must arrive in a given
// order, or twice, is kept at least this far apart (real seconds, not scaled
// by the speed factor).
inline constexpr double kPeerGap = 2.5;

struct EvidenceWrite {
  int kind = 1;   // 1 for ".be1", 2 for ".be2"
  double at = 0;  // seconds after the request was taken in
};

struct EvidencePlan {
  std::vector<EvidenceWrite> writes;  // ascending by time
  std::vector<std::string> faults;    // e.g. "late be1", "lost be2", for the log
};

// Plans the writes of one batch dosed in `dosing` seconds and mixed in
// `mixing` seconds (both already divided by the speed factor): normally the
// first evidence at `dosing` and the second at dosing + mixing, at least
// kPeerGap after it. Each fault is drawn with its rate, in this order, and
// applies to the first or second evidence picked at random (swap applies to
// both): swap writes the first evidence kPeerGap after the second; late adds
// `late_by`; lost drops the write; duplicate writes it again kPeerGap later.
EvidencePlan plan_evidence(double dosing, double mixing, const FaultRates& rates, double late_by,
                           std::mt19937_64& rng);

}  // namespace dunra::plantsim
