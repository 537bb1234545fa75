// Load and latency figures of the manager's web service, in one process with
// the real loop thread (manager_run), message queue, web service and stream
// over loopback sockets. The display is a stand-in (the queue as a list of
// ids with their water correction), and so is the handler of
// inc_water_correction (it adds 1 to the order's correction, as the
// operator action does): the figures are those of the web path, the loop's
// 10 ms and the diff thread's 100 ms, not of the display computation.
//
//   web_bench latency [ACTIONS=200]
//     POSTs /orders/A/inc_water_correction ACTIONS times, one after the
//     other with a random pause before each, and times each until the
//     stream line showing the new value has arrived. Prints p50, p95, max.
//   web_bench clients [CLIENTS=50] [SECONDS=60]
//     Changes the published state once a second (like a tick). Measures the
//     process's CPU time for SECONDS/3 without clients, then for SECONDS with
//     CLIENTS stream clients reading; prints the CPU share of one core of
//     both and the resident memory at the start and end of the client run.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/web/web.hpp"

namespace {

using namespace dunra;
using Clock = std::chrono::steady_clock;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void send_all(int fd, const std::string& s) {
  if (::send(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) {
    std::perror("send");
    std::exit(1);
  }
}

// Reads from fd until `needle` is in the text read so far (appends to `text`).
bool read_until(int fd, std::string& text, const std::string& needle, std::size_t from) {
  while (text.find(needle, from) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

WebDisplay stand_in_display() {
  return WebDisplay{
      .queue_display =
          [](const ManagerState& s) {
            Value list = Value::array();
            for (const auto& id : s.queue) {
              const auto& o = s.order_params.at(id);
              list.push_back({{"id", id},
                              {"water_correction", o.water_correction ? o.water_correction->value()
                                                                      : 0.0}});
            }
            return list;
          },
      .plant_display = [](const ManagerState&) { return Value::object(); },
      .fill_data = [](const ManagerState*, const std::string&, const Value*) {
        return Value::object();
      },
  };
}

struct Harness {
  Harness() {
    spdlog::set_level(spdlog::level::warn);  // access lines would measure the console
    ManagerState s = new_manager_state("dis", "man");
    for (const char* id : {"A", "B", "C"}) {
      s.queue.push_back(id);
      s.order_params[id].ffn = std::string(id) + ".que";
    }
    state = s;
    published->publish(std::make_shared<const ManagerState>(state));
    ctx.running = true;
    // No tick during the run: the bench has no plant directories.
    loop = std::thread([this] {
      manager_run(state, shm, std::chrono::hours(1), "bench-state-unused.json", ctx);
    });
    web.start(0);
    while (web.port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Harness() {
    ctx.running = false;
    loop.join();
    web.stop();
  }

  std::shared_ptr<MsgQueue> queue = std::make_shared<MsgQueue>();
  std::shared_ptr<PublishedState> published = std::make_shared<PublishedState>();
  // Only the correction buttons, each a float step on the order.
  MessageHandler handler = [](ManagerState st, const Message& m) {
    if (const auto* press = std::get_if<WaterCorrectionStep>(&m)) {
      auto& o = st.order_params.at(press->id);
      o.water_correction = (o.water_correction ? o.water_correction->value() : 0.0) +
                           static_cast<double>(press->delta());
    }
    return st;
  };
  LoopContext ctx{*queue, handler, *published};
  MemoryShmMap shm{Value::object()};
  ManagerState state;
  std::thread loop;
  WebService web{WebContext{.published = published,
                            .queue = queue,
                            .health = ctx.health,
                            .display = stand_in_display(),
                            .static_folder = "unused",
                            .templates_folder = "unused"}};
};

int latency(int actions) {
  Harness h;
  const int stream = connect_to(h.web.port());
  send_all(stream, "GET /stream HTTP/1.1\r\nHost: b\r\n\r\n");
  std::string text;
  if (!read_until(stream, text, "\n\n", text.find("\r\n\r\n") + 4)) return 1;
  const int post = connect_to(h.web.port());  // one kept-alive connection for the actions
  std::vector<double> ms;
  // A pause of random length before each action, so that actions fall at
  // every phase of the loop's and the diff thread's periods, as an
  // operator's clicks do.
  std::srand(7);
  for (int i = 1; i <= actions; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 150));
    const std::size_t from = text.size();
    const auto t0 = Clock::now();
    send_all(post, "POST /orders/A/inc_water_correction HTTP/1.1\r\nHost: b\r\n"
                   "Content-Length: 0\r\n\r\n");
    std::string answer;
    if (!read_until(post, answer, "\r\n\r\n", 0)) return 1;
    // The line that shows the new value of A.
    const std::string want = "{\"id\":\"A\",\"water_correction\":" + std::to_string(i) + ".0}";
    if (!read_until(stream, text, want, from)) {
      std::fprintf(stderr, "no stream line with %s\n", want.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ::close(post);
  ::close(stream);
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("action -> stream line over %d actions: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
              actions, at(0.5), at(0.95), ms.back());
  return 0;
}

int clients(int n, int seconds) {
  Harness h;
  std::atomic<bool> changing{true};
  // One change a second, like a tick that changes the queue display.
  std::thread changer([&] {
    while (changing) {
      h.queue->post(WaterCorrectionStep{.id = "B", .step = WaterStep::kInc});
      for (int i = 0; i < 10 && changing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto measure = [](double wall) {
    const double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(wall));
    return (cpu_seconds() - c0) / wall * 100.0;
  };
  const int baseline_s = std::max(seconds / 3, 5);
  const double base = measure(baseline_s);

  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    fds.push_back(connect_to(h.web.port()));
    send_all(fds.back(), "GET /stream HTTP/1.1\r\nHost: b\r\n\r\n");
  }
  // The clients read everything, as browsers do (in a thread of their own,
  // whose CPU time counts too: the figure is an upper bound).
  std::atomic<bool> reading{true};
  std::atomic<long> bytes{0};
  std::thread reader([&] {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    char buf[16384];
    while (reading) {
      if (::poll(p.data(), p.size(), 100) <= 0) continue;
      for (auto& q : p)
        if (q.revents & POLLIN) {
          const ssize_t r = ::recv(q.fd, buf, sizeof buf, 0);
          if (r > 0) bytes += r;
        }
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss0 = rss_kib();
  const double with = measure(seconds);
  const long rss1 = rss_kib();
  reading = false;
  reader.join();
  for (int fd : fds) ::close(fd);
  changing = false;
  changer.join();
  std::printf("CPU of one core: %.2f %% without clients (%d s), %.2f %% with %d stream clients "
              "(%d s): %.2f %% added\n",
              base, baseline_s, with, n, seconds, with - base);
  std::printf("resident memory with the clients: %ld KiB at start, %ld KiB after %d s; "
              "%ld bytes streamed\n",
              rss0, rss1, seconds, bytes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "latency";
  if (mode == "latency") return latency(argc > 2 ? std::atoi(argv[2]) : 200);
  if (mode == "clients")
    return clients(argc > 2 ? std::atoi(argv[2]) : 50, argc > 3 ? std::atoi(argv[3]) : 60);
  std::fprintf(stderr, "usage: web_bench latency [ACTIONS] | clients [CLIENTS] [SECONDS]\n");
  return 2;
}
