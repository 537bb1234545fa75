/*
 * Tests the dialog position file: position_from_text leniently reads the dialog_left and
 * dialog_top numbers from text and falls back to 78 and 31 on any failure, position_to_text writes
 * them as whole numbers, and read_position_file and write_position_file round-trip a position
 * through disk, the write returning a message on failure.
 */
#include "gui/position_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace dunra::gui::position_file_test {
namespace {

TEST(PositionFile, TextToPosition) {
  struct Case {
    const char* name;
    std::string text;
    double want_left, want_top;
  };
  // The first quoted key is taken wherever it appears, even nested or inside another string,
  // unless its quotes are escaped; after blanks, Unicode ones included, and a colon comes a number
  // with optional sign, point and exponent. Text that is not valid UTF-8 gives the defaults.
  const Case cases[] = {
      {"as written", "{\n  \"dialog_left\": 300,\n  \"dialog_top\": 200\n}\n", 300, 200},
      {"fraction", "{\"dialog_left\": 100.7, \"dialog_top\": 5}", 100.7, 5},
      {"no blanks, negative", "{\"dialog_left\":-12,\"dialog_top\":-0.5}", -12, -0.5},
      {"exponent and plus", "\"dialog_left\" : +1e2 \"dialog_top\":\t2.5E-1", 100, 0.25},
      {"point forms", "\"dialog_left\": 1. \"dialog_top\": .5", 1, 0.5},
      {"unicode blanks", "\"dialog_left\"\u00a0:\u3000 7 \"dialog_top\"\u2028:8", 7, 8},
      {"key inside another value first",
       "{\"old\": {\"dialog_left\": 5}, \"dialog_left\": 9, \"dialog_top\": 3}", 5, 3},
      {"escaped quotes are not the key",
       "{\"note\": \"\\\"dialog_left\\\": 5\", \"dialog_left\": 9, \"dialog_top\": 3}", 9, 3},
      {"key text inside a string is read", "{\"x\": \"\"dialog_left\": 5\", \"dialog_top\": 3}", 5,
       3},
      {"first occurrence wins", "\"dialog_left\": 1, \"dialog_left\": 2, \"dialog_top\": 3", 1, 3},
      {"left missing", "{\"dialog_top\": 3}", 78, 31},
      {"top missing", "{\"dialog_left\": 3}", 78, 31},
      {"quoted value", "{\"dialog_left\": \"100\", \"dialog_top\": 3}", 78, 31},
      {"no colon", "{\"dialog_left\" 100, \"dialog_top\": 3}", 78, 31},
      {"run does not read", "{\"dialog_left\": 1-2, \"dialog_top\": 3}", 78, 31},
      {"exponent without digits", "{\"dialog_left\": 1e, \"dialog_top\": 3}", 78, 31},
      {"sign alone", "{\"dialog_left\": -, \"dialog_top\": 3}", 78, 31},
      {"beyond a double", "{\"dialog_left\": 1e999, \"dialog_top\": 3}", 78, 31},
      {"key without quotes", "{dialog_left: 1, \"dialog_top\": 3}", 78, 31},
      {"case of the key", "{\"Dialog_left\": 1, \"dialog_top\": 3}", 78, 31},
      {"empty", "", 78, 31},
      {"not UTF-8", "{\"dialog_left\": 1, \"dialog_top\": 3, \"x\": \"\xff\"}", 78, 31},
      {"overlong UTF-8", "{\"dialog_left\": 1, \"dialog_top\": 3, \"x\": \"\xc0\xaf\"}", 78, 31},
      {"valid UTF-8 elsewhere", "{\"x\": \"Objednávka\", \"dialog_left\": 1, \"dialog_top\": 3}", 1,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogPosition p = position_from_text(c.text);
    EXPECT_DOUBLE_EQ(p.left, c.want_left);
    EXPECT_DOUBLE_EQ(p.top, c.want_top);
  }
}

TEST(PositionFile, WriteForm) {
  struct Case {
    const char* name;
    double left, top;
    std::string want_left, want_top;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Values are cut toward zero and held within the 64-bit integer range, and NaN is written as 0;
  // -0.7 prints as "0", not "-0".
  const Case cases[] = {
      {"cut toward zero", 300.6, 200.2, "300", "200"},
      {"negative cut toward zero", -10.9, -0.7, "-10", "0"},
      {"saturates", 1e30, -inf, "9223372036854775807", "-9223372036854775808"},
      {"not a number", std::nan(""), 5, "0", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        position_to_text({c.left, c.top}),
        "{\n  \"dialog_left\": " + c.want_left + ",\n  \"dialog_top\": " + c.want_top + "\n}\n");
  }
}

TEST(PositionFile, SavedPositionReadsBackCut) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "position_file_test";
  std::filesystem::remove_all(dir);
  const auto file = dir / "dunra300" / "state" / "manager_gui.json";
  // A missing file reads as the defaults 78 and 31.
  const DialogPosition missing = read_position_file(file);
  EXPECT_DOUBLE_EQ(missing.left, 78);
  EXPECT_DOUBLE_EQ(missing.top, 31);
  // nullopt means success, and the dunra300/state folders are created along the way; the file then
  // reads back as 300 and 200 because the fractions are cut on writing.
  EXPECT_EQ(write_position_file(file, {300.6, 200.2}), std::nullopt);
  const DialogPosition back = read_position_file(file);
  EXPECT_DOUBLE_EQ(back.left, 300);
  EXPECT_DOUBLE_EQ(back.top, 200);
  std::filesystem::remove_all(dir);
}

TEST(PositionFile, UnwritableFileIsReported) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "position_file_dir_test";
  std::filesystem::create_directories(dir);
  const auto failure = write_position_file(dir, {1, 2});  // a folder in the file's place
  ASSERT_TRUE(failure.has_value());
  // The failure text contains the path it could not write.
  EXPECT_NE(failure->find(dir.string()), std::string::npos) << *failure;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dunra::gui::position_file_test
