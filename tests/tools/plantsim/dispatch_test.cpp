/*
 * Tests the dispatch side of the plant simulator, which drops order files under fresh numbers,
 * writes delete requests and picks up the files the manager sends back. DispatchSide is driven by
 * start and then step(t, wall), with simulated and wall-clock seconds. Each step logs and archives
 * finished files from the manager-to-dispatch directory and drops orders from orders_dir at the
 * drop_every pace. Extensions ending in '_', such as .or_ and .ac_, mark files still being
 * written.
 */
#include "tools/plantsim/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "test_util.hpp"
#include "tools/plantsim/dosing.hpp"

namespace fs = std::filesystem;

namespace dunra::plantsim::dispatch_test {
namespace {

using dunra::testing::TempDir;
using dunra::testing::write_bytes;

// The fixture order that every drop copies; its Volume is 7.5 and its recipe number is C25-S3.
const fs::path kOrder = fs::path(DUNRA_FIXTURES_DIR) / "records/order_A12.ord";

TEST(Dispatch, DroppedOrderHasItsFreshNumberAndTodaysDate) {
  TempDir dir;
  // wall is in seconds since the epoch. local_date and local_time turn it into the expected
  // strings, so the test holds in any time zone.
  const double wall = 1765900000;  // some day in December 2025
  auto path = drop_order(kOrder, dir.path(), "S12345601", wall);
  EXPECT_EQ(path, dir / "S12345601.ord");
  // The temporary .or_ name must be gone after the drop, leaving only the final .ord file.
  EXPECT_FALSE(fs::exists(dir / "S12345601.or_"));
  auto order = order_from_ini_f(path);
  EXPECT_EQ(order["Number"], "S12345601");
  EXPECT_EQ(order["Date"], local_date(wall));
  EXPECT_EQ(order["Volume"].get<double>(), 7.5);
  // Orders carry the time as H:MM, in the dispatch PC's local time.
  std::string hms = local_time(wall);
  // Example: local_time giving "09:05:00" expects "9:05", because stoi drops the leading zero and
  // substr(2, 3) keeps ":05".
  EXPECT_EQ(order["Time"], std::to_string(std::stoi(hms.substr(0, 2))) + hms.substr(2, 3));
  EXPECT_EQ(recipe_from_ini_f(path)["Number"], "C25-S3");
}

TEST(Dispatch, MissingOrderFileIsAnError) {
  TempDir dir;
  // The failure must happen before anything is written, so the target directory stays empty.
  EXPECT_THROW(drop_order(dir / "none.ord", dir.path(), "S1", 0), Error);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Dispatch, DeleteRequestNamesTheOrder) {
  TempDir dir;
  auto path = write_delete_request(dir.path(), "B101");
  EXPECT_EQ(path, dir / "B101.ddd");
  EXPECT_EQ(DunraConfigParser(path).get("Order", "Number"), "B101");
}

TEST(Dispatch, ReceivedFilesAreLoggedAndArchived) {
  struct Case {
    const char* file;
    std::string content;
    Received want;
  };
  const Case cases[] = {
      {"B1.acc", "[Order]\nNumber=B1\n", {"acc", "B1", "-", "B1.acc"}},
      {"B1_02.BE1",
       "[Order]\nNumber=B1\n\n[Batch_Request]\nSequence=2\n",
       {"be1", "B1", "2", "B1_02.BE1"}},
      {"junk.int", "not ini at all\n", {"int", "?", "-", "junk.int"}},
  };
  TempDir dir;
  fs::create_directories(dir / "dis_man");
  fs::create_directories(dir / "man_dis");
  Options opts;
  // With no orders directory nothing is dropped, so only received files are seen here.
  opts.orders_dir.clear();
  DispatchSide side((dir / "dis_man").string(), (dir / "man_dis").string(), opts);
  side.start(0, 0);
  for (const auto& c : cases) write_bytes(dir / "man_dis" / c.file, c.content);
  // This file stands for one not yet renamed; it must stay in place and must not be logged.
  write_bytes(dir / "man_dis" / "B2.ac_", "[Order]\n");  // still being written
  side.step(0, 0);

  // Each of the three is logged. The extension becomes the lowercased kind, so .BE1 gives "be1".
  // The batch is "-" when there is no Batch_Request Sequence. junk.int is not INI, yet it is still
  // logged with number "?".
  ASSERT_EQ(side.received().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto it = std::find_if(side.received().begin(), side.received().end(),
                           [&](const Received& r) { return r.name == c.file; });
    ASSERT_NE(it, side.received().end());
    EXPECT_EQ(it->kind, c.want.kind);
    EXPECT_EQ(it->number, c.want.number);
    EXPECT_EQ(it->batch, c.want.batch);
    EXPECT_TRUE(fs::exists(dir / "man_dis" / "archive" / c.file));
    EXPECT_FALSE(fs::exists(dir / "man_dis" / c.file));
  }
  EXPECT_TRUE(fs::exists(dir / "man_dis" / "B2.ac_"));
  // The second step finds nothing new, because the handled files were moved into archive.
  side.step(1, 0);
  EXPECT_EQ(side.received().size(), std::size(cases));  // nothing counted twice
}

TEST(Dispatch, DropsOneOrderPerIntervalOrAllAtOnce) {
  struct Case {
    const char* name;
    double every;
    std::vector<std::size_t> want_after;  // dropped after steps at t = 0, 5, 10
  };
  // With drop_every 0, all three orders go at the first step. With 10 s, one drops at t=0, none at
  // t=5 and the second at t=10. Only .ord files count, with the extension matched in any case:
  // b.ORD counts and readme.txt does not.
  const Case cases[] = {{"all at once", 0, {3, 3, 3}}, {"every 10 s", 10, {1, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (auto d : {"orders", "dis_man", "man_dis"}) fs::create_directories(dir / d);
    for (auto n : {"a.ord", "b.ORD", "c.ord"}) fs::copy_file(kOrder, dir / "orders" / n);
    write_bytes(dir / "orders" / "readme.txt", "not an order");
    Options opts;
    opts.orders_dir = (dir / "orders").string();
    opts.drop_every = c.every;
    DispatchSide side((dir / "dis_man").string(), (dir / "man_dis").string(), opts);
    // Wall time advances together with simulated time, so the dropped orders carry consistent
    // dates.
    side.start(0, 1765900000);
    std::vector<std::size_t> got;
    for (double t : {0.0, 5.0, 10.0}) {
      side.step(t, 1765900000 + t);
      got.push_back(side.dropped().size());
    }
    EXPECT_EQ(got, c.want_after);
    // Every drop has a number of its own and a file under it.
    std::set<std::string> unique(side.dropped().begin(), side.dropped().end());
    EXPECT_EQ(unique.size(), side.dropped().size());
    for (const auto& n : side.dropped()) EXPECT_TRUE(fs::exists(dir / "dis_man" / (n + ".ord")));
  }
}

}  // namespace
}  // namespace dunra::plantsim::dispatch_test
