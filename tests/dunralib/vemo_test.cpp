// DunraVemo over the real vemo.so (beside this test program), MemoryShmMap, and
// the ShmMap contract both share. Tables are written byte by byte at the item
// offsets (name 0, type 256, data 272; 336 bytes an item), so these tests pin
// the layout instead of repeating the library's own struct.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunralib/plant/vemo_map.hpp"
#include "vemo/vemo_table.hpp"

namespace dunra::vemo_test {
namespace {

// The item layout as the tests write it: the name field spans bytes 0 to 255, the type letter sits
// at 256, and the data field starts at 272. Item i therefore begins i * 336 bytes after the table
// header.
constexpr std::size_t kItem = 336;
constexpr std::size_t kTypeAt = 256;
constexpr std::size_t kDataAt = 272;

// One item to place in a test table. The name is cut to 256 bytes, and the data bytes are copied
// as given from offset 272.
struct RawItem {
  std::string name;
  char type;
  std::string data = {};  // initial bytes of the data field
};

// A table of its own (unique name, VEMO_SHM pointing at it) for one test, with
// a second mapping of it for looking at the raw bytes. Removed at the end.
class Table {
 public:
  // Each table gets a name built from the process id and a counter, so tables from different
  // processes and from tests within one process do not collide.
  explicit Table(const std::vector<RawItem>& items)
      : name_("/dunra_vemo_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter_)) {
    std::vector<vemo::Item> buf(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto* p = reinterpret_cast<unsigned char*>(&buf[i]);
      // A name of exactly 256 bytes fills the field and leaves no NUL after it. A later test
      // relies on this.
      std::memcpy(p, items[i].name.data(), std::min<std::size_t>(items[i].name.size(), 256));
      p[kTypeAt] = static_cast<unsigned char>(items[i].type);
      std::memcpy(p + kDataAt, items[i].data.data(), items[i].data.size());
    }
    // Once the library has created the table, VEMO_SHM is set to the table's name. The constructor
    // then opens the table again and maps it read-write, so tests can poke and inspect raw bytes
    // beside the map under test.
    vemo::create_table(name_, buf.data(), static_cast<std::int32_t>(buf.size()));
    setenv("VEMO_SHM", name_.c_str(), 1);
    const int fd = shm_open(name_.c_str(), O_RDWR, 0);
    // The size to map is the header plus 336 bytes per item. For two items that is
    // sizeof(TableHeader) + 672.
    size_ = sizeof(vemo::TableHeader) + items.size() * kItem;
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
  }
  // Unmaps, unlinks the shared object and clears VEMO_SHM, so the next test must create its own
  // table.
  ~Table() {
    munmap(base_, size_);
    shm_unlink(name_.c_str());
    unsetenv("VEMO_SHM");
  }
  const std::string& name() const { return name_; }
  // Skips the header, then steps 336 bytes per item. For example, item 1 starts at header + 336
  // and its data field at header + 608.
  unsigned char* item(std::size_t i) { return base_ + sizeof(vemo::TableHeader) + i * kItem; }
  unsigned char* data(std::size_t i) { return item(i) + kDataAt; }
  std::string data_bytes(std::size_t i, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(data(i)), n);
  }

 private:
  // Starts at 0 and is incremented before each use, so the first table in a process gets suffix 1.
  static inline int counter_ = 0;
  std::string name_;
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
};

// Runs f and returns the text of the Error it throws, or "(no error)" if none is thrown.
// Exceptions of other types pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// The object representation of v in host byte order, used to state the bytes a typed write should
// leave in the data field.
template <class T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// --- Processes sharing the table -------------------------------------------

bool read_byte(int fd) {
  // Blocks until one byte arrives. Returns false when the other end has closed or the read fails.
  char c;
  return ::read(fd, &c, 1) == 1;
}
void write_byte(int fd) {
  [[maybe_unused]] auto n = ::write(fd, "x", 1);
}

// The pipes order the two processes strictly. The parent writes, signals, waits for the child's
// write, checks it, writes again and signals. The child reads only after each signal.
TEST(DunraVemo, ForkedProcessesSeeEachOthersWrites) {
  Table table({{"Water_Correction", 'D'}, {"Stop_After_Batch", '$'}});
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // Fork before anyone opens the table: each process maps it on its own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves only through _exit. This skips destructors, so its copy of Table cannot
  // unlink the table the parent still uses, and gtest's exit steps do not run in the child.
  if (pid == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    // Exit codes 10 to 14 tell the parent which step failed. The parent's final check spells them
    // out.
    int code = 0;
    try {
      DunraVemo shm;
      if (!read_byte(to_child[0])) _exit(10);
      if (shm.read("Water_Correction") != Value(2.5)) code = 11;
      shm.write("Stop_After_Batch", "1");
      write_byte(to_parent[1]);
      if (!read_byte(to_child[0])) _exit(12);
      if (shm.read("Water_Correction") != Value(-0.5)) code = 13;
    } catch (...) {
      code = 14;
    }
    _exit(code);
  }
  close(to_child[0]);
  close(to_parent[1]);
  {
    // The parent's map lives in its own block, so it closes before the parent waits for the child.
    DunraVemo shm;
    shm.write("Water_Correction", 2.5);
    write_byte(to_child[1]);
    EXPECT_TRUE(read_byte(to_parent[0])) << "child ended early";
    EXPECT_EQ(shm.read("Stop_After_Batch"), Value("1"));
    shm.write("Water_Correction", -0.5);
    write_byte(to_child[1]);
  }
  // The child's result is judged only by its exit status. A signal or a nonzero code fails the
  // test.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10/12: no signal from parent, 11/13: wrong value read, "
                                       "14: child failed";
  close(to_child[1]);
  close(to_parent[0]);
}

TEST(DunraVemo, ReadsAndWritesGoStraightToTheItemsDataField) {
  Table table({{"A", 'W'}, {"Density", 'D'}});
  DunraVemo shm;
  // Another writer changes the raw bytes: the open map sees it at once.
  const double d = 1.06;
  // The double is written straight into item 1's data field through the test's own mapping,
  // bypassing DunraVemo.
  std::memcpy(table.data(1), &d, sizeof d);
  EXPECT_EQ(shm.read("Density"), Value(1.06));
  shm.write("A", 0x1234);
  // A W item takes two bytes, so 0x1234 must leave exactly the host-order uint16 bytes. Item 1's
  // eight bytes are checked next to prove the write stayed inside item 0.
  EXPECT_EQ(table.data_bytes(0, 2), bytes_of<std::uint16_t>(0x1234));
  EXPECT_EQ(table.data_bytes(1, 8), bytes_of(1.06)) << "the neighbour must stay untouched";
}

TEST(DunraVemo, TableStaysMappedUntilTheLastMapCloses) {
  Table table({{"Operation", 'B', "\x01"}});
  auto first = std::make_unique<DunraVemo>();
  DunraVemo second;
  // The first map closes while the second is still open. Reads and writes through the second must
  // keep working on the same table.
  first.reset();
  EXPECT_EQ(second.read("Operation"), Value(1));
  second.write("Operation", 0);
  EXPECT_EQ(table.data(0)[0], 0);
}

// --- Types and their rules --------------------------------------------------

TEST(DunraVemo, EveryTypeRoundTripsWithinItsWidth) {
  // One item per type letter; T is the '$' text item. Each case below writes, reads back, and
  // inspects the raw leading bytes of that item's data field.
  Table table({{"B", 'B'},
               {"O", 'O'},
               {"H", 'H'},
               {"M", 'M'},
               {"W", 'W'},
               {"L", 'L'},
               {"D", 'D'},
               {"T", '$'}});
  const std::vector<std::string> index = {"B", "O", "H", "M", "W", "L", "D", "T"};
  DunraVemo shm;
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* item;
    Value in;
    Value want;
    std::string raw;  // the data field's leading bytes afterwards
  } cases[] = {
      {"B", 255, 255, "\xff"},
      {"B", 0, 0, std::string(1, '\0')},
      {"O", 1, 1, "\x01"},
      {"H", 200, 200, "\xc8"},
      {"M", -2, -2, "\xfe\xff"},
      {"M", -32768, -32768, bytes_of<std::int16_t>(-32768)},
      {"M", 32767, 32767, bytes_of<std::int16_t>(32767)},
      {"W", 65535, 65535, "\xff\xff"},
      {"L", -1, -1, std::string(8, '\xff')},
      {"L", kMax64, kMax64, bytes_of(kMax64)},
      {"L", kMin64, kMin64, bytes_of(kMin64)},
      {"L", std::uint64_t{5}, 5, bytes_of<std::int64_t>(5)},
      {"D", 2.5, 2.5, bytes_of(2.5)},
      {"D", 3, 3.0, bytes_of(3.0)},
      {"D", -0.0, -0.0, bytes_of(-0.0)},
      {"T", "abc", "abc", std::string("abc\0", 4)},
      {"T", "", "", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " <- " + c.in.dump());
    // The item's position in the table, found through index, selects which data field data_bytes
    // reads.
    const std::size_t i =
        static_cast<std::size_t>(std::find(index.begin(), index.end(), c.item) - index.begin());
    shm.write(c.item, c.in);
    const Value got = shm.read(c.item);
    EXPECT_EQ(got, c.want);
    // is_number_integer holds for unsigned Values too, so this demands the signed integer kind for
    // every integer read back. The uint64 input 5 must come back signed.
    EXPECT_EQ(got.type(),
              c.want.is_number_integer() ? Value::value_t::number_integer : c.want.type());
    EXPECT_EQ(table.data_bytes(i, c.raw.size()), c.raw);
  }
}

TEST(DunraVemo, RefusesValuesItsItemCannotHoldAndKeepsTheOldValue) {
  Table table({{"B", 'B'}, {"O", 'O'}, {"M", 'M'}, {"W", 'W'}, {"L", 'L'}, {"D", 'D'}, {"T", '$'}});
  DunraVemo shm;
  // One starting value per item, in table order. shm.keys()[i] maps positions to names because
  // keys keep table order.
  const Value before[] = {7, 7, 7, 7, 7, 7.5, "keep"};
  for (std::size_t i = 0; i < 7; ++i) shm.write(shm.keys()[i], before[i]);
  struct Case {
    const char* item;
    Value in;
  } rejects[] = {
      {"B", 256},
      {"B", -1},
      {"O", 1000},
      {"M", 32768},
      {"M", -32769},
      {"W", -1},
      {"W", 65536},
      {"L", std::numeric_limits<std::uint64_t>::max()},
      {"B", 1.0},  // a float, even a whole one, is not an integer
      {"B", true},
      {"B", "1"},
      {"D", "2.5"},
      {"D", nullptr},
      {"T", 5},
      {"T", std::string(65, 'x')},
      {"T", std::string("a\0b", 3)},  // would read back as "a"
  };
  for (const auto& c : rejects) {
    SCOPED_TRACE(std::string(c.item) + " <- " + c.in.dump());
    // Captured as text before the write, so the comparison afterwards shows that a refused write
    // left the field unchanged.
    const std::string before_value = shm.read(c.item).dump();
    const std::string msg = error_of([&] { shm.write(c.item, c.in); });
    // rfind with position 0 checks that the message starts with the item's name and a colon.
    EXPECT_EQ(msg.rfind(std::string(c.item) + ":", 0), 0u) << msg;
    EXPECT_EQ(shm.read(c.item).dump(), before_value);
  }
}

// Item 0's data field runs from byte 272 to byte 336, exactly where item 1 begins. A 64-byte text
// fills it with no room for a NUL.
TEST(DunraVemo, TextOf64BytesFillsTheFieldWithoutTerminator) {
  Table table({{"Text", '$'}, {"Next", 'B', "\x09"}});
  DunraVemo shm;
  std::string full(64, 'a');
  full[10] = '\x8a';  // cp1250 bytes pass through untouched
  shm.write("Text", full);
  EXPECT_EQ(table.data_bytes(0, 64), full);
  // Compared as std::string: printing a Value with cp1250 bytes would throw.
  EXPECT_EQ(shm.read("Text").get<std::string>(), full);
  // Item 1's name still reads "Next", so the full 64 bytes ended at the item boundary.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table.item(1))), "Next");
  EXPECT_EQ(shm.read("Next"), Value(9));

  EXPECT_NE(error_of([&] { shm.write("Text", std::string(65, 'b')); }), "(no error)");
  EXPECT_EQ(shm.read("Text").get<std::string>(), full);

  shm.write("Text", "abc");  // shorter text after a full one: must end at its NUL
  EXPECT_EQ(shm.read("Text"), Value("abc"));

  // A plant writer may leave bytes after the NUL; they are not part of the text.
  std::memcpy(table.data(0), "0\0stale", 7);
  // Reading stops at the first NUL. "stale" after it is ignored.
  EXPECT_EQ(shm.read("Text"), Value("0"));
}

TEST(VemoValueFromText, ParsesByItemType) {
  struct Case {
    char type;
    const char* text;
    Value want;
  } cases[] = {
      {'B', "12", 12},
      {'M', "-300", -300},
      {'L', "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {'D', "2.5", 2.5},
      {'D', "3", 3.0},
      {'D', "-1e-3", -0.001},
      {'$', "x y", "x y"},
      {'$', "", ""},
      {'$', "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.text + "'");
    // "X" is only the item name that error messages would carry.
    const Value got = vemo_value_from_text("X", c.type, c.text);
    EXPECT_EQ(got, c.want);
    // Value compares 3 and 3.0 as equal, so the float kind is checked separately. D gives a float
    // and the integer types give integers.
    EXPECT_EQ(got.is_number_float(), c.want.is_number_float());
  }
  struct Reject {
    char type;
    const char* text;
  } rejects[] = {
      {'B', "1.5"}, {'B', ""},    {'B', "abc"}, {'W', "12 "},   {'L', "99999999999999999999"},
      {'D', ""},    {'D', "nan"}, {'D', "inf"}, {'D', "1e999"}, {'D', "2,5"}};
  for (const auto& r : rejects) {
    SCOPED_TRACE(std::string(1, r.type) + " '" + r.text + "'");
    // Among the refused inputs: trailing spaces, an empty text for a number, 20 digits that
    // overflow 64 bits, non-finite values, an exponent that overflows, and a comma decimal
    // separator.
    EXPECT_THROW(vemo_value_from_text("X", r.type, r.text), Error);
  }
}

// --- The map: names, order, duplicates ----------------------------------------

TEST(DunraVemo, NamesInTableOrderWithTheLaterDuplicateWinning) {
  // The name of 256 'n' bytes has no NUL, so the map must stop at the field's end.
  const std::string long_name(256, 'n');  // uses the whole field, no NUL
  Table table({{"First", 'B', "\x01"},
               {"Twice", 'B', "\x02"},
               {long_name, 'B', "\x03"},
               {"Twice", 'W', bytes_of<std::uint16_t>(4000)}});
  DunraVemo shm;
  // The duplicate "Twice" is listed once, in its first position. Its type and value come from the
  // later, fourth item, which is why it reads 4000 as a W.
  EXPECT_EQ(shm.keys(), (std::vector<std::string>{"First", "Twice", long_name}));
  EXPECT_EQ(std::vector<std::string>(shm.begin(), shm.end()), shm.keys());
  EXPECT_EQ(shm.size(), 3u);
  EXPECT_EQ(shm.read("Twice"), Value(4000));
  EXPECT_EQ(shm.type_of("Twice"), 'W');
  EXPECT_EQ(shm.copy().dump(),
            Value::parse(R"({"First":1,"Twice":4000,")" + long_name + R"(":3})").dump());
  const auto items = shm.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], (std::pair<std::string, Value>{"Twice", 4000}));
  // get_many returns its members in the order the names were asked for.
  EXPECT_EQ(shm.get_many({long_name, "First"}).dump(),
            Value::parse(R"({")" + long_name + R"(":3,"First":1})").dump());
}

TEST(DunraVemo, UnknownNamesAreErrorsExceptForGet) {
  Table table({{"Operation", 'B', "\x01"}});
  DunraVemo shm;
  EXPECT_FALSE(shm.contains("Nope"));
  // get returns the default only for a missing name. An existing item yields its stored value.
  EXPECT_EQ(shm.get("Nope", 42), Value(42));
  EXPECT_EQ(shm.get("Operation", 42), Value(1));
  for (const auto& f : std::vector<std::function<void()>>{
           [&] { shm.read("Nope"); }, [&] { shm.write("Nope", 1); }, [&] { shm.type_of("Nope"); },
           [&] {
             shm.get_many({"Operation", "Nope"});
           }}) {
    // Every other access to an unknown name throws, and the message names the item.
    EXPECT_NE(error_of(f).find("Nope"), std::string::npos) << error_of(f);
  }
}

// --- Opening ---------------------------------------------------------------------

class VemoOpenTest : public ::testing::Test {
 protected:
  // Clears the override after each test so later maps open with the library's own item size.
  void TearDown() override { unsetenv("VEMO_ITEM_SIZE_OVERRIDE"); }
};

TEST_F(VemoOpenTest, LibraryOfAnotherItemSizeIsRefused) {
  Table table({{"Operation", 'B'}});
  // With the override set to 328, opening finds a size differing from 336. The open is refused,
  // and the message carries both sizes.
  setenv("VEMO_ITEM_SIZE_OVERRIDE", "328", 1);
  EXPECT_EQ(error_of([] { DunraVemo shm; }), "Item structure size mismatch (336 328)");
}

TEST_F(VemoOpenTest, UnknownTypeLetterNamesTheItem) {
  Table table({{"Operation", 'B'}, {"Odd", 'X'}});
  // Opening checks every item's type letter. The error names the item and the unknown letter.
  EXPECT_EQ(error_of([] { DunraVemo shm; }), "Odd has unknown type X");
}

TEST_F(VemoOpenTest, NameThatIsNotUtf8IsRefused) {
  Table table({{"Operation", 'B'}, {"Bad\xff", 'B'}});
  EXPECT_NE(error_of([] { DunraVemo shm; }).find("not UTF-8"), std::string::npos);
}

TEST_F(VemoOpenTest, MissingTableSaysWhichOne) {
  // The name is derived from the process id and is never created, so no such object exists.
  const std::string name = "/dunra_vemo_test_missing_" + std::to_string(getpid());
  setenv("VEMO_SHM", name.c_str(), 1);
  const std::string msg = error_of([] { DunraVemo shm; });
  unsetenv("VEMO_SHM");
  EXPECT_NE(msg.find(name), std::string::npos) << msg;
  EXPECT_NE(msg.find("does not exist"), std::string::npos) << msg;
}

TEST_F(VemoOpenTest, ObjectThatIsNoTableIsRefused) {
  const std::string name = "/dunra_vemo_test_junk_" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // O_EXCL makes shm_open fail if a leftover object already has this name.
  ASSERT_EQ(ftruncate(fd, 4096), 0);  // all zeros: no magic number
  close(fd);
  setenv("VEMO_SHM", name.c_str(), 1);
  const std::string msg = error_of([] { DunraVemo shm; });
  unsetenv("VEMO_SHM");
  shm_unlink(name.c_str());
  EXPECT_NE(msg.find("not an item table"), std::string::npos) << msg;
}

// --- MemoryShmMap and the contract both maps keep -----------------------------------

void check_contract(ShmMap& m) {
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"Operation", "Correction", "Stop"}));
  EXPECT_TRUE(m.contains("Stop"));
  EXPECT_FALSE(m.contains("stop"));
  EXPECT_EQ(m.get("Missing", "dflt"), Value("dflt"));
  m.write("Correction", 2);  // an integer into a number item reads back as a float
  EXPECT_TRUE(m.read("Correction").is_number_float());
  EXPECT_EQ(m.read("Correction"), Value(2.0));
  m.write("Stop", "1");
  m.write("Operation", 0);
  // The dump follows key order, not alphabetical order.
  EXPECT_EQ(m.copy().dump(), R"({"Operation":0,"Correction":2.0,"Stop":"1"})");
  EXPECT_THROW(m.write("Operation", 0.5), Error);
  EXPECT_THROW(m.write("Stop", std::string(65, 's')), Error);
  EXPECT_THROW(m.read("Missing"), Error);
  EXPECT_THROW(m.write("Missing", 1), Error);
}

TEST(ShmMap, BothImplementationsKeepTheSameContract) {
  {
    SCOPED_TRACE("MemoryShmMap");
    // The starting JSON values give the item kinds: 1 makes an integer item, 0.0 a number item and
    // "" a text item.
    MemoryShmMap m(Value::parse(R"({"Operation": 1, "Correction": 0.0, "Stop": ""})"));
    check_contract(m);
  }
  {
    SCOPED_TRACE("DunraVemo");
    // L, D and $ are the table's counterparts of the three kinds MemoryShmMap derives from its
    // JSON.
    Table table({{"Operation", 'L'}, {"Correction", 'D'}, {"Stop", '$'}});
    DunraVemo m;
    check_contract(m);
  }
}

class MemoryShmMapFile : public ::testing::Test {
 protected:
  std::string write_file(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // One file per process in the temp directory, removed after each test.
  std::string path_ =
      (std::filesystem::temp_directory_path() / ("dunra_shm_" + std::to_string(getpid()) + ".json"))
          .string();
};

TEST_F(MemoryShmMapFile, LoadsItemsInFileOrder) {
  const auto m = MemoryShmMap::from_json_file(
      write_file(R"({"MEMSH_G_Operation": 1, "MEMSH_MA_WaterSilo2_Density": 1.06,
                     "MEMSH_G_Stop_After_Batch": ""})"));
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"MEMSH_G_Operation", "MEMSH_MA_WaterSilo2_Density",
                                                "MEMSH_G_Stop_After_Batch"}));
  EXPECT_EQ(m.read("MEMSH_MA_WaterSilo2_Density"), Value(1.06));
}

TEST_F(MemoryShmMapFile, BadFilesNameThePath) {
  // A trailing comma, an array at top level, and a bool, null or array value all make the load
  // fail.
  for (const char* text :
       {R"({"A": 1,})", R"([1, 2])", R"({"A": true})", R"({"A": null})", R"({"A": [1]})"}) {
    SCOPED_TRACE(text);
    const std::string msg = error_of([&] { MemoryShmMap::from_json_file(write_file(text)); });
    // Each message starts with the file's path and ": ". A missing file is checked the same way
    // below.
    EXPECT_EQ(msg.rfind(path_ + ": ", 0), 0u) << msg;
  }
  const std::string missing = path_ + ".none";
  EXPECT_EQ(error_of([&] { MemoryShmMap::from_json_file(missing); }).rfind(missing + ": ", 0), 0u);
}

}  // namespace
}  // namespace dunra::vemo_test
