// Routes the default logger into a string for the life of the object, so a
// test can check the lines a module logs ("level: message", one per line).
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace dunra::testing {

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l: %v");
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return out_.str(); }
  bool has(const std::string& s) const { return out_.str().find(s) != std::string::npos; }
  // How many times `s` occurs in what was logged.
  int count(const std::string& s) const {
    const std::string all = out_.str();
    int n = 0;
    for (auto pos = all.find(s); pos != std::string::npos; pos = all.find(s, pos + s.size())) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace dunra::testing
