// Files shared with other programs: temporary names, order ids from paths,
// the first-seen listing, and the safe copy (content, mode, one rename, no
// temporary file left behind, failures reported).
#include "dunralib/plant/file_exchange.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "dunralib/formats/error.hpp"
#include "test_util.hpp"

namespace dunra::file_exchange_test {
namespace {

namespace fs = std::filesystem;

TEST(FileExchange, TemporaryNames) {
  for (const char* name : {"A1.ord_", "x._y", "A1.tmp", "A1.wrk", "A1.wrd", "_", "a.b._c.ord"})
    EXPECT_TRUE(is_tmp_fn(name)) << name;
  for (const char* name : {"A1.ord", "A1.que", "A1.TMP", "A_1.ord", "A1.wrdx", "x_.y"})
    EXPECT_FALSE(is_tmp_fn(name)) << name;
}

TEST(FileExchange, OrderIdFromPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (const Case& c : {Case{"/x/A123.ord", "A123"}, Case{"dis/A1.b.ORD", "A1.b"}, Case{"A1", "A1"},
                        Case{"d/A1.que", "A1"}})
    EXPECT_EQ(strip_fn(c.path), c.want) << c.path;
}

TEST(FileExchange, FirstSeenTimesKeepEarlierDropVanished) {
  testing::TempDir dir;
  testing::write_bytes(dir / "old", "x");
  testing::write_bytes(dir / "new", "x");
  fs::create_directory(dir / "sub.ord");  // not a regular file
  const std::map<std::string, double> earlier{{"old", 5.0}, {"gone", 6.0}};
  const auto seen = find_files_with_t(dir.path(), 10.0, earlier);
  EXPECT_EQ(seen, (std::map<std::string, double>{{"new", 10.0}, {"old", 5.0}}));
}

// The earlier times are found whatever order the directory lists its names
// in, with names gone and new ones between them.
TEST(FileExchange, FirstSeenTimesInAnyListingOrder) {
  testing::TempDir dir;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
    testing::write_bytes(dir / name, "x");
  const std::map<std::string, double> earlier{{"a", 1.0},    {"b", 2.0}, {"c", 3.0},
                                              {"gone", 4.0}, {"e", 5.0}, {"g", 6.0}};
  const auto seen = find_files_with_t(dir.path(), 10.0, earlier);
  EXPECT_EQ(
      seen,
      (std::map<std::string, double>{
          {"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 10.0}, {"e", 5.0}, {"f", 10.0}, {"g", 6.0}}));
}

TEST(FileExchange, CopySafeKeepsContentAndModeAndReplacesInOneStep) {
  testing::TempDir dir;
  const auto src = dir / "A1.ord";
  const auto dst = dir / "A1.acc";
  const std::string content(200000, 'z');  // more than one read buffer
  testing::write_bytes(src, content + "\x8a\x9a\r\n");
  fs::permissions(src, fs::perms(0640));
  testing::write_bytes(dst, "old answer");
  // A reader holding the old file keeps reading the old content: the new one
  // arrives by rename, not by rewriting the file in place.
  const int old_fd = ::open(dst.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  copy_safe(src, dst);

  EXPECT_EQ(testing::read_bytes(dst), content + "\x8a\x9a\r\n");
  EXPECT_EQ(fs::status(dst).permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(dir / "A1.ac_"));
  char buf[16] = {};
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), 10);
  EXPECT_EQ(std::string(buf, 10), "old answer");
  ::close(old_fd);
  EXPECT_EQ(copy_safe_tmp_path(dst), dir / "A1.ac_");
}

TEST(FileExchange, CopySafeFailuresLeaveDestinationAndNoTemporaryFile) {
  testing::TempDir dir;
  const auto dst = dir / "A1.acc";
  testing::write_bytes(dst, "kept");
  EXPECT_THROW(copy_safe(dir / "missing.ord", dst), Error);
  EXPECT_EQ(testing::read_bytes(dst), "kept");

  // The rename fails (the destination is a non-empty directory): the
  // temporary file written for it must not stay.
  testing::write_bytes(dir / "A1.ord", "x");
  fs::create_directories(dir / "B1.acc" / "inside");
  EXPECT_THROW(copy_safe(dir / "A1.ord", dir / "B1.acc"), Error);
  EXPECT_FALSE(fs::exists(dir / "B1.ac_"));

  EXPECT_THROW(copy_safe(dir / "A1.ord", dir / "no_dir" / "A1.acc"), Error);
}

}  // namespace
}  // namespace dunra::file_exchange_test
