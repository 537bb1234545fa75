/*
 * Works out when each of one batch's two evidence files is written, then shifts, drops or repeats
 * those writes according to the faults drawn. at[] is indexed by evidence kind, with slot 0
 * unused, so kinds 1 and 2 read their own times. The faults are logged in the order swap, late,
 * lost, duplicate, and the writes are sorted by time at the end.
 */
#include "tools/plantsim/faults.hpp"

#include <algorithm>

namespace dunra::plantsim {

EvidencePlan plan_evidence(double dosing, double mixing, const FaultRates& rates, double late_by,
                           std::mt19937_64& rng) {
  // Every draw is made whatever the rates, so the faults of later batches do
  // not depend on which faults earlier batches happened to get.
  auto draw = [&](double rate) { return std::uniform_real_distribution<double>(0, 1)(rng) < rate; };
  auto pick = [&] { return std::uniform_int_distribution<int>(1, 2)(rng); };
  const bool swap = draw(rates.swap);
  const bool late = draw(rates.late);
  const int late_kind = pick();
  const bool lost = draw(rates.lost);
  const int lost_kind = pick();
  const bool dup = draw(rates.duplicate);
  const int dup_kind = pick();

  EvidencePlan plan;
  // Example: dosing 60 and mixing 1 give at[2] = max(61, 62.5) = 62.5, so the second evidence is
  // still kPeerGap after the first.
  double at[3] = {0, dosing, std::max(dosing + mixing, dosing + kPeerGap)};
  if (swap) {
    at[1] = at[2] + kPeerGap;
    plan.faults.push_back("be2 before be1");
  }
  if (late) {
    at[late_kind] += late_by;
    plan.faults.push_back("late be" + std::to_string(late_kind));
  }
  for (int kind : {1, 2}) {
    if (lost && kind == lost_kind) continue;
    plan.writes.push_back({kind, at[kind]});
    if (dup && kind == dup_kind) plan.writes.push_back({kind, at[kind] + kPeerGap});
  }
  if (lost) plan.faults.push_back("lost be" + std::to_string(lost_kind));
  if (dup) plan.faults.push_back("duplicated be" + std::to_string(dup_kind));
  // The stable sort keeps kind 1 ahead of kind 2 when their times tie.
  std::stable_sort(plan.writes.begin(), plan.writes.end(),
                   [](const EvidenceWrite& a, const EvidenceWrite& b) { return a.at < b.at; });
  return plan;
}

}  // namespace dunra::plantsim
