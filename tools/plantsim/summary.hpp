// The account of a simulator run, per order: batches requested, dosed and
// completed, evidence written, and the total dosed per material against the
// order's recipe × volume, so the effect of the manager's weighing-error
// correction can be seen. The control side feeds it; main prints it at the
// end. Single-threaded, like the rest of the simulator.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "tools/plantsim/dosing.hpp"

namespace dunra::plantsim {

struct MaterialTotal {
  std::string key;
  std::string type;
  std::optional<double> ordered;  // recipe Weight × order Volume (dry for aggregates)
  double dosed = 0;               // kg, aggregates without their moisture
  double largest_request = 0;     // kg, the largest single request (as requested)
};

struct OrderAccount {
  std::string number;
  std::string recipe;
  double volume = 0;
  std::optional<long> total;  // the requests' "Total"
  std::set<long> requested, dosed, completed;
  std::map<long, int> be1_written, be2_written;
  std::vector<MaterialTotal> materials;  // recipe order, then request-only keys
  bool interrupted = false;
};

class Summary {
 public:
  // A request was taken in. `order` and `recipe` are the file's records, read
  // with the record readers; the order's targets are set from the first one.
  void on_request(const Value& order, const Value& recipe, long sequence,
                  std::optional<long> total);
  void on_dosed(const std::string& number, long sequence, const std::vector<DosedMaterial>& m);
  void on_completed(const std::string& number, long sequence);
  void on_evidence(const std::string& number, long sequence, int kind);
  void on_interrupted(const std::string& number);

  const std::map<std::string, OrderAccount>& orders() const { return orders_; }
  // True when the order has a known Total and every batch up to it is completed.
  bool completed(const std::string& number) const;

  // A readable table per order; deviation = (dosed - ordered) / ordered in %.
  std::string render_text() const;
  Value to_json() const;

 private:
  OrderAccount& order(const std::string& number);
  std::map<std::string, OrderAccount> orders_;
};

// The deviation in percent of `dosed` from `ordered`; absent when nothing was
// ordered.
std::optional<double> deviation_percent(double dosed, std::optional<double> ordered);

}  // namespace dunra::plantsim
