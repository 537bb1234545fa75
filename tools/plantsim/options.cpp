/*
 * Turns the argument list into an Options value, checking each value as it is read. parse_options
 * starts from the defaults in Options plus the demo orders folder and walks the arguments once: a
 * switch from one table sets its bool, and a valued option from the other hands its text to a
 * setter lambda that converts it with one of the checking helpers below. Each helper throws
 * UsageError naming the option, so parsing stops at the first bad argument. A repeated option
 * overwrites the earlier value, except --control and --delete, which append, and --consistency,
 * which keeps one value per recipe number.
 */
#include "tools/plantsim/options.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>

namespace dunra::plantsim {
namespace {

// from_chars must consume the whole text, so "12abc", " 12", "+12" and "" are all rejected;
// infinities and NaN are rejected too, so every accepted number is finite.
double to_number(const std::string& opt, const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v))
    throw UsageError(opt + ": '" + text + "' is not a number");
  return v;
}

// Rejects 0 as well as negatives; used for --speed, --plant-interval and --duration.
double positive(const std::string& opt, const std::string& text) {
  double v = to_number(opt, text);
  if (v <= 0) throw UsageError(opt + ": must be greater than 0");
  return v;
}

double non_negative(const std::string& opt, const std::string& text) {
  double v = to_number(opt, text);
  if (v < 0) throw UsageError(opt + ": must not be negative");
  return v;
}

double rate(const std::string& opt, const std::string& text) {
  double v = to_number(opt, text);
  if (v < 0 || v > 1) throw UsageError(opt + ": a rate from 0 to 1");
  return v;
}

// A spread is given in percent on the command line.
double percent(const std::string& opt, const std::string& text) {
  // Example: --spread-aggregate 1.5 gives 0.015.
  return non_negative(opt, text) / 100;
}

// Order numbers become file names in the dispatch directory: a separator or a
// leading dot would put the file somewhere else.
std::string file_name_part(const std::string& opt, const std::string& text) {
  // An empty text passes this check, so an empty --number-prefix is accepted; --delete rejects an
  // empty number itself.
  if (text.find_first_of("/\\") != std::string::npos || (!text.empty() && text[0] == '.'))
    throw UsageError(opt + ": '" + text + "' cannot be part of a file name");
  return text;
}

// getline yields nothing after a trailing separator, so one empty part is added: "a,b," gives
// three parts, which --control then rejects as empty, while an empty text gives none.
std::vector<std::string> split_option(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

}  // namespace

const char* usage_text() {
  return R"(Usage: plantsim [options]

Sides (all on by default):
  --no-control            do not answer batch requests
  --no-dispatch           do not drop orders or read the to-dispatch directory
  --no-plant              do not drive moistures and temperatures

Directories (as the manager finds them when not given):
  --control NAME,TO,FROM  one control channel; may be repeated
  -c FILE                 the manager's configuration file (its channels)
  --dis-man DIR           dispatch directory
  --man-dis DIR           to-dispatch directory

Control side:
  --speed F               divide every duration by F (default 1)
  --dosing-time S         request to first evidence (default 60)
  --mixing-time S         when the recipe has no Mixing_Duration (default 30)
  --seed N                seed of every random draw (default 1)
  --spread-aggregate P    weighing error of aggregates, ± percent (default 1.5)
  --spread-other P        cement, additions, admixtures, water (default 0.5)
  --consistency NUMBER=V  consistency of a recipe (default from its class)
  --consistency-spread V  ± around it (default 10)
  --late RATE             an evidence arrives --late-by seconds late
  --late-by S             (default 120)
  --lose RATE             an evidence is never written
  --duplicate RATE        an evidence is written twice
  --swap RATE             the second evidence arrives before the first
  --pause                 operation item 0: the manager sends nothing
  --stop-after-batch      stop-after-batch item set
                          (while running, kill -USR1 toggles the pause and
                          kill -USR2 the stop-after-batch item)

Dispatch side:
  --orders DIR            orders to drop (default: the demo orders)
  --drop-every S          one order every S seconds (default 0: all at once)
  --number-prefix P       fresh order numbers begin with P (default S)
  --delete NUMBER         send a delete request for an order; may be repeated

Plant side:
  --plant-interval S      seconds between steps of the walks (default 10)

Run:
  --duration S            end after S seconds (default: at Ctrl+C)
  --exit-when-done        end when every dropped order is completed
  --summary-json FILE     also write the summary as JSON
  --log FILE              log file (default /dunra300/log/plantsim.log)
  -h, --help              this text
)";
}

Options parse_options(const std::vector<std::string>& args, bool& help) {
  Options o;
  // PLANTSIM_DEMO_ORDERS must be defined when this is compiled; --orders replaces it.
  o.orders_dir = PLANTSIM_DEMO_ORDERS;
  help = false;

  using Setter = std::function<void(const std::string& opt, const std::string& value)>;
  // The setters capture o by reference, so these tables are used only inside this call; each
  // setter receives the option name for its error text.
  const std::map<std::string, Setter> valued = {
      {"--control",
       [&](const std::string& opt, const std::string& v) {
         auto parts = split_option(v, ',');
         if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
           throw UsageError(opt + ": want NAME,TO,FROM, got '" + v + "'");
         o.channels.push_back({parts[0], parts[1], parts[2]});
       }},
      {"-c", [&](auto&, const std::string& v) { o.config_file = v; }},
      {"--dis-man", [&](auto&, const std::string& v) { o.dis_man = v; }},
      {"--man-dis", [&](auto&, const std::string& v) { o.man_dis = v; }},
      {"--speed", [&](auto& opt, const std::string& v) { o.speed = positive(opt, v); }},
      {"--dosing-time",
       [&](auto& opt, const std::string& v) { o.dosing_time = non_negative(opt, v); }},
      {"--mixing-time",
       [&](auto& opt, const std::string& v) { o.mixing_time = non_negative(opt, v); }},
      {"--seed",
       [&](auto& opt, const std::string& v) {
         double d = non_negative(opt, v);
         // Whole numbers only, up to 1e18, which fits in uint64_t, so the cast is exact.
         if (d != std::floor(d) || d > 1e18) throw UsageError(opt + ": a whole number");
         o.seed = static_cast<std::uint64_t>(d);
       }},
      {"--spread-aggregate",
       [&](auto& opt, const std::string& v) { o.spreads.aggregate = percent(opt, v); }},
      {"--spread-other",
       [&](auto& opt, const std::string& v) { o.spreads.other = percent(opt, v); }},
      {"--consistency",
       [&](auto& opt, const std::string& v) {
         // Splits at the last '=', so a recipe number may itself contain '='; an empty number is
         // rejected here and an empty value in non_negative.
         auto eq = v.rfind('=');
         if (eq == std::string::npos || eq == 0)
           throw UsageError(opt + ": want NUMBER=VALUE, got '" + v + "'");
         o.consistency_by_recipe[v.substr(0, eq)] = non_negative(opt, v.substr(eq + 1));
       }},
      {"--consistency-spread",
       [&](auto& opt, const std::string& v) { o.consistency_spread = non_negative(opt, v); }},
      {"--late", [&](auto& opt, const std::string& v) { o.faults.late = rate(opt, v); }},
      {"--late-by", [&](auto& opt, const std::string& v) { o.late_by = non_negative(opt, v); }},
      {"--lose", [&](auto& opt, const std::string& v) { o.faults.lost = rate(opt, v); }},
      {"--duplicate", [&](auto& opt, const std::string& v) { o.faults.duplicate = rate(opt, v); }},
      {"--swap", [&](auto& opt, const std::string& v) { o.faults.swap = rate(opt, v); }},
      {"--orders", [&](auto&, const std::string& v) { o.orders_dir = v; }},
      {"--drop-every",
       [&](auto& opt, const std::string& v) { o.drop_every = non_negative(opt, v); }},
      {"--number-prefix",
       [&](auto& opt, const std::string& v) { o.number_prefix = file_name_part(opt, v); }},
      {"--delete",
       [&](auto& opt, const std::string& v) {
         if (v.empty()) throw UsageError(opt + ": an order number");
         o.delete_numbers.push_back(file_name_part(opt, v));
       }},
      {"--plant-interval",
       [&](auto& opt, const std::string& v) { o.plant_interval = positive(opt, v); }},
      {"--duration", [&](auto& opt, const std::string& v) { o.duration = positive(opt, v); }},
      {"--summary-json", [&](auto&, const std::string& v) { o.summary_json = v; }},
      {"--log", [&](auto&, const std::string& v) { o.log_file = v; }},
  };
  const std::map<std::string, bool*> switches = {
      {"--no-control", &o.control},
      {"--no-dispatch", &o.dispatch},
      {"--no-plant", &o.plant},
      {"--pause", &o.pause},
      {"--stop-after-batch", &o.stop_after_batch},
      {"--exit-when-done", &o.exit_when_done},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string opt = args[i];
    // Help is only noted and parsing goes on, so a bad option after --help still ends in a usage
    // error rather than in help.
    if (opt == "-h" || opt == "--help") {
      help = true;
      continue;
    }
    std::optional<std::string> value;
    // Only long options take the --name=value form; "-c=x" is looked up whole and reported as an
    // unknown option.
    if (auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    }
    if (auto s = switches.find(opt); s != switches.end()) {
      if (value) throw UsageError(opt + " takes no value");
      // The --no-* switches turn a side off; the others turn a mode on.
      *s->second = opt.rfind("--no-", 0) != 0;
      continue;
    }
    auto v = valued.find(opt);
    if (v == valued.end()) throw UsageError("unknown option " + opt);
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(opt + " needs a value");
      // The next argument is taken as the value even when it begins with '-', so "--orders
      // --pause" uses "--pause" as the folder.
      value = args[++i];
    }
    v->second(opt, *value);
  }
  return o;
}

}  // namespace dunra::plantsim
