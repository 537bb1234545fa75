/*
 * Checks the logging set-up end to end. The first test points logging_setup at a file under
 * directories that do not exist yet, logs at each level plus one failure carrying an exception,
 * and sets up a second time. It then reads the file back and splits it into header lines and
 * continuation lines. Before reading, it installs a null default logger so that later tests stop
 * writing into this test's file. The second test checks how resolve_fixed_path joins DUNRA_ROOT to
 * absolute paths.
 */
#include "dunralib/runtime/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <sstream>

#include "dunralib/formats/error.hpp"
#include "test_util.hpp"

namespace dunra::logging_test {
namespace {

TEST(Logging, LineFormatLevelsAndFailures) {
  testing::TempDir dir;
  const auto log = dir / "log" / "deeper" / "manager.log";
  logging_setup(LogLevel::kDebug, log);
  spdlog::debug("d {}", 1);
  spdlog::info("i");
  spdlog::warn("w");
  spdlog::error("e");
  spdlog::critical("c");
  try {
    throw Error("disk full");
  } catch (...) {
    log_failure(LogLevel::kError, "failed to save", std::current_exception());
  }
  logging_setup(LogLevel::kDebug, log);  // a second set-up appends, never truncates
  spdlog::info("again");
  spdlog::set_default_logger(spdlog::null_logger_mt("after-logging-test"));

  std::istringstream lines(testing::read_bytes(log));
  // A header line is the date, the time with six fractional digits, the level name and the
  // message. Group 8 is the level and group 9 the message. Any line that does not match counts as
  // a continuation.
  const std::regex head(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6}): ([A-Z]+): (.*))");
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<std::string> continuation;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      got.emplace_back(m[8], m[9]);
    } else {
      continuation.push_back(line);
    }
  }
  const std::vector<std::pair<std::string, std::string>> want{
      {"DEBUG", "d 1"}, {"INFO", "i"},   {"WARNING", "w"}, {"ERROR", "e"},
      {"CRITICAL", "c"}, {"ERROR", "failed to save"}, {"INFO", "again"}};
  EXPECT_EQ(got, want);
  // Only the exception's text follows the failure line, so exactly one continuation line may
  // appear in the whole file.
  ASSERT_EQ(continuation.size(), 1u);
  EXPECT_THAT(continuation[0], ::testing::HasSubstr("dunra::Error: disk full"));
}

TEST(Logging, FixedPathsLieUnderTheRoot) {
  const char* old = std::getenv("DUNRA_ROOT");
  // The old value is copied before setenv, because the pointer returned by getenv need not stay
  // valid once the variable changes.
  const std::string saved = old ? old : "";
  ::setenv("DUNRA_ROOT", "/scratch/root", 1);
  EXPECT_EQ(resolve_fixed_path("/dunra300/log/manager.log"), "/scratch/root/dunra300/log/manager.log");
  EXPECT_EQ(resolve_fixed_path("../comm/dis_man"), "../comm/dis_man");
  ::setenv("DUNRA_ROOT", "", 1);
  EXPECT_EQ(resolve_fixed_path("/dunra300/state/manager.json"), "/dunra300/state/manager.json");
  if (old) {
    ::setenv("DUNRA_ROOT", saved.c_str(), 1);
  } else {
    ::unsetenv("DUNRA_ROOT");
  }
}

}  // namespace
}  // namespace dunra::logging_test
