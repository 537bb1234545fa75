/*
 * Plays the dispatch side of the exchange: it drops order files into dis_man, sends delete
 * requests, and takes in what the manager writes to man_dis. start must run before step. It sets
 * the run tag used in order numbers, collects the source order files and sends the delete
 * requests. Each step then drops the orders that are due, then records and archives every file
 * received. render_account and account_json report the received files in the order they came.
 */
#include "tools/plantsim/dispatch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "tools/plantsim/dosing.hpp"

namespace fs = std::filesystem;

namespace dunra::plantsim {
namespace {

// Same temporary-name-and-rename pattern as write_evidence_file, so dest is either complete or
// untouched.
void write_renamed(const DunraConfigParser& p, const fs::path& dest) {
  const fs::path tmp = copy_safe_tmp_path(dest);
  try {
    p.write_file(tmp);
    fs::rename(tmp, dest);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (fs::is_regular_file(tmp, ec)) fs::remove(tmp, ec);
    throw Error("cannot write " + dest.string() + ": " + e.what());
  }
}

}  // namespace

// Copies a source order with its Number, Date and Time replaced, and throws for a missing file or
// one without an Order section.
fs::path drop_order(const fs::path& source, const fs::path& dir, const std::string& number,
                    double wall) {
  if (!fs::is_regular_file(source)) throw Error(source.string() + ": no such order file");
  DunraConfigParser p(source);
  if (!p.has_section("Order")) throw Error(source.string() + ": no section Order");
  p.set_text("Order", "Number", number);
  p.set_text("Order", "Date", local_date(wall));
  // Orders carry the time as H:MM.
  std::string hms = local_time(wall);
  // local_time is read as "HH:MM:SS", as in start. So "07:05:30" gives h 7 and the Time "7:05",
  // without the leading zero.
  int h = std::stoi(hms.substr(0, 2));
  p.set_text("Order", "Time", std::to_string(h) + hms.substr(2, 3));
  const fs::path dest = dir / (number + ".ord");
  write_renamed(p, dest);
  return dest;
}

// The request has only an Order section with its Number and is named "<number>.ddd".
fs::path write_delete_request(const fs::path& dir, const std::string& number) {
  DunraConfigParser p;
  p.add_section("Order");
  p.set_text("Order", "Number", number);
  const fs::path dest = dir / (number + ".ddd");
  write_renamed(p, dest);
  return dest;
}

// Never throws. An unreadable file keeps number "?" and batch "-", and "X.ORD" gives the kind
// "ord".
Received read_received(const fs::path& file) {
  Received r;
  r.name = file.filename().string();
  r.kind = to_lower_ascii(file.extension().string());
  if (!r.kind.empty() && r.kind[0] == '.') r.kind.erase(0, 1);
  r.number = "?";
  r.batch = "-";
  try {
    DunraConfigParser p(file);
    if (auto n = ini_get_empty_to_none(p, "Order", "Number")) r.number = *n;
    if (auto s = ini_get_empty_to_none(p, "Batch_Request", "Sequence")) r.batch = *s;
  } catch (const std::exception& e) {
    spdlog::error("dispatch: unreadable file {}: {}", file.string(), e.what());
  }
  return r;
}

DispatchSide::DispatchSide(std::string dis_man, std::string man_dis, const Options& opts)
    : dis_man_(std::move(dis_man)), man_dis_(std::move(man_dis)), opts_(opts) {}

void DispatchSide::start(double now, double wall) {
  // Numbers fresh for this run: prefix, the start time, a running index.
  std::string hms = local_time(wall);
  // For example, "07:05:30" gives the run tag "070530".
  run_tag_ = hms.substr(0, 2) + hms.substr(3, 2) + hms.substr(6, 2);
  std::error_code ec;
  if (!opts_.orders_dir.empty()) {
    if (!fs::is_directory(opts_.orders_dir, ec)) {
      spdlog::error("dispatch: orders folder {} does not exist, dropping nothing",
                    opts_.orders_dir);
    } else {
      // Files ending in ".ord" in any case are kept. Sorting by path fixes which source gets which
      // index, and an iteration error leaves the list empty.
      for (const auto& entry : fs::directory_iterator(opts_.orders_dir, ec))
        if (entry.is_regular_file(ec) &&
            to_lower_ascii(entry.path().extension().string()) == ".ord")
          sources_.push_back(entry.path());
      std::sort(sources_.begin(), sources_.end());
    }
  }
  // The first order is due at once.
  next_at_ = now;
  // Delete requests are sent once, here. A failure is logged and not retried.
  for (const auto& number : opts_.delete_numbers) {
    try {
      auto path = write_delete_request(dis_man_, number);
      spdlog::info("dispatch: sent delete request {}", path.string());
    } catch (const std::exception& e) {
      spdlog::error("dispatch: delete request for {} not sent: {}", number, e.what());
    }
  }
}

void DispatchSide::step(double now, double wall) {
  while (next_ < sources_.size() && now >= next_at_) {
    // The index is 1-based and at least two digits. With prefix "T" and tag "070530", the third
    // source becomes "T07053003" and the hundredth "T070530100".
    std::string idx = std::to_string(next_ + 1);
    if (idx.size() < 2) idx.insert(0, "0");
    std::string number = opts_.number_prefix + run_tag_ + idx;
    // next_ advances before the attempt, so a source that fails is not tried again.
    const auto& source = sources_[next_++];
    try {
      auto path = drop_order(source, dis_man_, number, wall);
      dropped_.push_back(number);
      spdlog::info("dispatch: dropped order {} from {} as {}", number, source.filename().string(),
                   path.string());
    } catch (const std::exception& e) {
      spdlog::error("dispatch: order {} not dropped: {}", source.string(), e.what());
    }
    // With drop_every above 0, at most one order drops per step, the next no earlier than
    // drop_every later. Otherwise every remaining order drops in this step.
    if (opts_.drop_every > 0) {
      next_at_ = now + opts_.drop_every;
      break;
    }
  }

  std::vector<std::string> names;
  try {
    names = list_regular_files(man_dis_);
  } catch (const std::exception& e) {
    spdlog::error("dispatch: cannot list {}: {}", man_dis_, e.what());
  }
  std::sort(names.begin(), names.end());
  // Every file that is not a temporary name is taken, whatever its extension.
  for (const auto& name : names)
    if (!is_tmp_fn(name)) take_in(name);
}

void DispatchSide::take_in(const std::string& name) {
  const fs::path path = fs::path(man_dis_) / name;
  Received r = read_received(path);
  spdlog::info("dispatch: received {} order {} batch {} ({})", r.kind, r.number, r.batch, r.name);
  received_.push_back(r);
  try {
    fs::path archive = fs::path(man_dis_) / "archive";
    fs::create_directories(archive);
    // The file moves into an "archive" folder beside the received files, so the listing stays
    // limited to new ones.
    fs::rename(path, archive / name);
  } catch (const std::exception& e) {
    // Left in place it would be counted again at every pass.
    spdlog::error("dispatch: cannot archive {}: {}", path.string(), e.what());
    std::error_code ec;
    fs::remove(path, ec);
  }
}

std::string DispatchSide::render_account() const {
  std::string out = "dispatch received " + std::to_string(received_.size()) + " file(s)\n";
  for (const auto& r : received_)
    out += "  " + r.kind + " order " + r.number + " batch " + r.batch + " (" + r.name + ")\n";
  return out;
}

Value DispatchSide::account_json() const {
  Value out = Value::array();
  for (const auto& r : received_)
    out.push_back({{"kind", r.kind}, {"order", r.number}, {"batch", r.batch}, {"name", r.name}});
  return out;
}

}  // namespace dunra::plantsim
