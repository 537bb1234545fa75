// A stand-alone server for load tests of the HTTP layer: the router and the
// server with what the manager's web module will serve, minus the manager.
// "/orders" answers a JSON array of order ids, "/captions" the captions file,
// "/static/..." the static folder. Prints "port N" on standard output once it
// listens, then serves until SIGINT or SIGTERM.
//
//   http_demo_server [--port N] [--static DIR] [--captions FILE] [--orders N] [--log FILE]
#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "dunralib/http/app.hpp"
#include "dunralib/http/server.hpp"
#include "dunralib/runtime/logging.hpp"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) {
  g_stop = true;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path static_dir = "static";
  std::filesystem::path captions_file;
  std::filesystem::path log_file;
  int orders = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const char* val = argv[i + 1];
    if (opt == "--port")
      port = std::atoi(val);
    else if (opt == "--static")
      static_dir = val;
    else if (opt == "--captions")
      captions_file = val;
    else if (opt == "--orders")
      orders = std::atoi(val);
    else if (opt == "--log")
      log_file = val;
    else {
      std::cerr << "unknown option " << opt << "\n";
      return 2;
    }
  }
  try {
    // The manager logs every access line at DEBUG into its file; so does this.
    if (!log_file.empty()) dunra::logging_setup(dunra::LogLevel::kDebug, log_file);

    std::string order_list = "[";
    for (int i = 0; i < orders; ++i)
      order_list += (i ? ", \"" : "\"") + std::string("A") + std::to_string(1000 + i) + "\"";
    order_list += "]";
    const std::string captions = captions_file.empty() ? "{}" : read_file(captions_file);

    dunra::HttpRouter router;
    router.get("/favicon.ico", [](const dunra::HttpRequest&, const dunra::RouteParams&) {
      return dunra::text_response("");
    });
    router.get("/orders", [order_list](const dunra::HttpRequest&, const dunra::RouteParams&) {
      return dunra::json_response(order_list);
    });
    router.get("/captions", [captions](const dunra::HttpRequest&, const dunra::RouteParams&) {
      return dunra::json_response(captions);
    });
    router.static_files("/static", static_dir);

    dunra::DunraWSGIServer server("::", static_cast<std::uint16_t>(port), router.app());
    std::cout << "port " << server.port() << std::endl;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::thread watcher([&] {
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      server.stop();
    });
    server.serve_forever();
    watcher.join();
  } catch (const std::exception& e) {
    std::cerr << "http_demo_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
