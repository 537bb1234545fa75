/*
 * Checks how DunraConfigParser reads INI text and files, which inputs it rejects and how its
 * errors name lines and files, how its typed getters treat fallbacks, and how values and JSON maps
 * are rendered back to text. Most tests feed text through the local parse helper, which calls
 * read_string. They then compare the result as JSON built by dump, so every section and key is
 * checked in one equality. File tests use TempDir, so reads, writes, permissions and cp1250 bytes
 * act on real files.
 */
#include "dunralib/formats/ini.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "dunralib/formats/encoding.hpp"
#include "test_util.hpp"

namespace dunra::ini_test {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Every section (DEFAULT first when it has keys) as section -> key -> text.
Value dump(const DunraConfigParser& p) {
  Value out = Value::object();
  // DEFAULT is added only when it holds keys. Inputs without it then compare equal to JSON with no
  // DEFAULT entry, since sections() never lists DEFAULT.
  if (!p.section("DEFAULT").items().empty())
    for (const auto& [k, v] : p.section("DEFAULT").items()) out["DEFAULT"][k] = v;
  for (const auto& s : p.sections()) {
    // Each listed section gets an object even with no keys, so an empty section still shows up in
    // the comparison.
    out[s] = Value::object();
    // items() includes inherited DEFAULT keys. That is why section R in the defaults case dumps as
    // {"d":"1"} although it has no lines of its own.
    for (const auto& [k, v] : p.section(s).items()) out[s][k] = v;
  }
  return out;
}

// read_string throws IniError on bad lines. Tests that expect failure call this helper and catch
// the error themselves.
DunraConfigParser parse(const std::string& text) {
  DunraConfigParser p;
  p.read_string(text);
  return p;
}

TEST(IniRead, Syntax) {
  // The rows set these rules. ';' and '#' start a comment only at the beginning of a line, not
  // inside a value. The first of '=' or ':' splits key from value. Keys keep their case. Section
  // names are taken verbatim up to the first ']'.
  struct Case {
    const char* name;
    std::string input;
    const char* want;  // JSON
  } cases[] = {
      {"no inline comments", "[O]\nName = C 25/30 ; XF1\nA=x # y\n",
       R"({"O":{"Name":"C 25/30 ; XF1","A":"x # y"}})"},
      {"comment lines", "[O]\n  ; skipped\n# Key=1\nB=2\n", R"({"O":{"B":"2"}})"},
      {"both delimiters, first wins", "[O]\nTime=12:30:00\na:b=c\nk : v\n",
       R"({"O":{"Time":"12:30:00","a":"b=c","k":"v"}})"},
      {"keys keep case", "[O]\nVolume=1\nvolume=2\n", R"({"O":{"Volume":"1","volume":"2"}})"},
      {"empty values and quotes", "[O]\nA=\nB:\nC=\"q\"\n",
       R"({"O":{"A":"","B":"","C":"\"q\""}})"},
      {"section names verbatim", "[ Order A ]trailing\nx=1\n[a]b]\ny=2\n",
       R"({" Order A ":{"x":"1"},"a]b":{"y":"2"}})"},
      {"continuation lines", "[O]\nK=first\n  second\n\n\tthird\n\n\nL=x\n",
       R"({"O":{"K":"first\nsecond\n\nthird","L":"x"}})"},
      {"comment inside a value is not a line of it", "[O]\nK=a\n# c\n  b\n",
       R"({"O":{"K":"a\nb"}})"},
      {"indent is measured from the key line", "[O]\n  K=a\n  L=b\n    c\n",
       R"({"O":{"K":"a","L":"b\nc"}})"},
      {"no-break space is a blank", "[O]\n\u00a0K=\u00a0v\u00a0\n", R"({"O":{"K":"v"}})"},
      {"CR and CRLF line ends", "[O]\rA=1\r\nB=2\rC=3", R"({"O":{"A":"1","B":"2","C":"3"}})"},
      {"percent and dollar are plain", "[O]\nP=100%\nD=$x\n", R"({"O":{"P":"100%","D":"$x"}})"},
      {"defaults are seen by every section", "[DEFAULT]\nd=1\n[O]\nx=2\nd=3\n[R]\n",
       R"({"DEFAULT":{"d":"1"},"O":{"x":"2","d":"3"},"R":{"d":"1"}})"},
  };
  // Continuation is decided by indent relative to the key line. With K and L both at indent 2, the
  // indent-4 line 'c' joins L but L does not join K. Blank lines inside a value are kept, while
  // trailing ones before the next key are dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(parse(c.input)), Value::parse(c.want));
  }
}

TEST(IniRead, Rejects) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<const char*> message_parts;
  } cases[] = {
      {"repeated section", "[Order]\na=1\n[Recipe]\n[Order]\n", {"line 4", "Order"}},
      {"repeated key", "[Order]\nID=1\nx=2\nID=3\n", {"line 4", "ID"}},
      {"key before header", "a=1\n[Order]\n", {"line 1"}},
      {"every bad line listed", "[O]\nok=1\nbogus\n=novalue\nalso bogus\n",
       {"[line 3]", "[line 4]", "[line 5]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.input);
      // Reaching this point means parse returned normally, which fails the case.
      ADD_FAILURE() << "read did not fail";
    } catch (const IniError& e) {
      for (const char* part : c.message_parts) EXPECT_THAT(e.what(), HasSubstr(part));
    }
  }
}

TEST(IniRead, BadLinesDoNotStopTheRead) {
  DunraConfigParser p;
  EXPECT_THROW(p.read_string("[O]\nbogus\nlater=1\n"), IniError);
  EXPECT_EQ(p.get("O", "later"), "1");
}

TEST(IniRead, FilesAreCp1250) {
  TempDir dir;
  // "Žluťoučký kůň" in cp1250
  testing::write_bytes(dir / "a.ini", "[O]\r\nName=\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n");
  // The path constructor reads the bytes, decodes them from cp1250 into UTF-8, and accepts CRLF
  // line ends as read_string does.
  DunraConfigParser p(dir / "a.ini");
  EXPECT_EQ(p.get("O", "Name"), "Žluťoučký kůň");

  // Each listed byte must make the path constructor throw an IniError whose message contains the
  // file name, so a decode failure points at its file.
  for (char undefined : {'\x81', '\x83', '\x88', '\x90', '\x98'}) {
    testing::write_bytes(dir / "bad.ini", std::string("[O]\nName=a") + undefined + "\n");
    try {
      DunraConfigParser bad(dir / "bad.ini");
      ADD_FAILURE() << "undefined byte accepted";
    } catch (const IniError& e) {
      EXPECT_THAT(e.what(), HasSubstr("bad.ini"));
    }
  }
}

TEST(IniRead, MissingFileIsEmpty) {
  TempDir dir;
  // A missing path does not throw; it leaves an empty parser. DEFAULT still exists, but sections()
  // omits it and to_string() renders nothing.
  DunraConfigParser p(dir / "none.ini");
  EXPECT_FALSE(p.has_section("Order"));
  EXPECT_TRUE(p.has_section("DEFAULT"));
  EXPECT_TRUE(p.sections().empty());
  EXPECT_EQ(p.to_string(), "");
}

// Any form given a fallback argument, even std::nullopt, returns it for a missing section, a
// missing key or an unconvertible value. Forms without one throw Error. Lookup is case sensitive,
// so 'volume' misses 'Volume'.
TEST(IniGet, FallbackFormsNeverFailOthersDo) {
  auto p = parse("[O]\nSilo_Minor=\nVolume=5\nW=1,5\nF=5.0\nX=x\nI= -12 \nE=2.5e-3\nInf=-inf\n");
  EXPECT_THROW(p.get("O", "volume"), Error);
  EXPECT_THROW(p.get("Nope", "Volume"), Error);
  EXPECT_EQ(p.get("O", "volume", std::nullopt), std::nullopt);
  EXPECT_EQ(p.get("Nope", "x", "fb"), "fb");

  // Silo_Minor is present but empty, and getint treats it as unconvertible: it returns the
  // fallback or throws.
  EXPECT_EQ(p.getint("O", "Silo_Minor", std::nullopt), std::nullopt);
  EXPECT_EQ(p.getint("O", "Silo_Minor", 0), 0);
  EXPECT_THROW(p.getint("O", "Silo_Minor"), Error);
  EXPECT_EQ(p.getint("O", "I"), -12);
  EXPECT_EQ(p.getint("O", "Volume"), 5);
  // F (5.0), X, W (1,5) and E (2.5e-3) all fail as integers. getint accepts only an optional sign
  // and digits, as the IniNumbers table shows.
  for (const char* not_int : {"F", "X", "W", "E"}) {
    EXPECT_THROW(p.getint("O", not_int), Error) << not_int;
    EXPECT_EQ(p.getint("O", not_int, 7), 7) << not_int;
  }

  EXPECT_EQ(p.getfloat("O", "W", 9.0), 9.0);  // no decimal comma here
  EXPECT_THROW(p.getfloat("O", "W"), Error);
  EXPECT_EQ(p.getfloat("O", "F"), 5.0);
  EXPECT_EQ(p.getfloat("O", "E"), 2.5e-3);
  EXPECT_EQ(p.getfloat("O", "Inf"), -INFINITY);
  EXPECT_EQ(p.getfloat("O", "missing", std::nullopt), std::nullopt);

  // SectionView getters return an optional instead of throwing: a missing or unconvertible value
  // gives nullopt or the fallback. Only asking the parser for a missing section throws.
  auto view = p.section("O");
  EXPECT_EQ(view.getint("X"), std::nullopt);
  EXPECT_EQ(view.getfloat("W", 1.0), 1.0);
  EXPECT_EQ(view.get("missing"), std::nullopt);
  EXPECT_THROW(p.section("Nope"), Error);
}

// Each row gives a text with its integer and float readings, or nullopt where the reader refuses.
// Integers allow blanks around them and leading zeros, so '007' gives 7. Floats also accept a
// point, an exponent and infinity words, and overflow such as 1e400 becomes infinity instead of
// failing. Commas, inner spaces, hex and a bare exponent fail for both readers.
TEST(IniNumbers, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> i;
    std::optional<double> f;
  } cases[] = {
      {"5", 5, 5.0},         {" +7 ", 7, 7.0},        {"007", 7, 7.0},
      {"-0", 0, -0.0},       {"5.0", {}, 5.0},        {".5", {}, 0.5},
      {"5.", {}, 5.0},       {"1e3", {}, 1000.0},     {"1E-2", {}, 0.01},
      {"", {}, {}},          {"x", {}, {}},           {"1,5", {}, {}},
      {"1 000", {}, {}},     {"0x10", {}, {}},        {"1e", {}, {}},
      {"Infinity", {}, INFINITY},                     {"99999999999999999999", {}, 1e20},
      {"1e400", {}, INFINITY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ini_int(c.text), c.i) << c.text;
    EXPECT_EQ(parse_ini_float(c.text), c.f) << c.text;
  }
  // NaN never compares equal, so it is tested with isnan outside the table.
  EXPECT_TRUE(std::isnan(*parse_ini_float("NaN")));
}

// Rendering drops comments, trims blanks around the delimiter, always writes '=', indents
// continuation lines with a tab and ends each section with a blank line. Reading the rendered text
// back must give the same dump.
TEST(IniWrite, LayoutAndRoundTrip) {
  const std::string input =
      "; plant order\n[Order]\nID = 1\nName:  C 25/30\n\n# x\n[Recipe]\nNote=line1\n   line2\n"
      "Empty=\n";
  const auto p = parse(input);
  const std::string want =
      "[Order]\nID=1\nName=C 25/30\n\n[Recipe]\nNote=line1\n\tline2\nEmpty=\n\n";
  EXPECT_EQ(p.to_string(), want);
  EXPECT_EQ(dump(parse(p.to_string())), dump(p));
}

// set needs an existing section. add_section refuses duplicates and DEFAULT. Values render by
// type: floats keep '.0', bools become 1 and 0, and null becomes empty. Setting 'int' again keeps
// its first position, so it stays second with -3.
TEST(IniWrite, SetRendersValues) {
  DunraConfigParser p;
  EXPECT_THROW(p.set("S", "k", 1), Error);
  p.add_section("S");
  EXPECT_THROW(p.add_section("S"), Error);
  EXPECT_THROW(p.add_section("DEFAULT"), Error);
  p.set("S", "float", 5.0);
  p.set("S", "int", 5);
  p.set("S", "yes", true);
  p.set("S", "no", false);
  p.set("S", "none", nullptr);
  p.set("S", "small", 1e-05);
  p.set("S", "text", "Žula 0/4");
  p.set("S", "int", -3);  // replaced in place
  EXPECT_EQ(p.to_string(),
            "[S]\nfloat=5.0\nint=-3\nyes=1\nno=0\nnone=\nsmall=1e-05\ntext=Žula 0/4\n\n");

  DunraConfigParser q;
  // generic_to_ini renders JSON booleans as True and False, unlike set, which writes 1 and 0.
  generic_to_ini(Value::parse(R"({"flag": true, "off": false, "t": null, "n": 2.5})"), q, "S");
  EXPECT_EQ(q.to_string(), "[S]\nflag=True\noff=False\nt=\nn=2.5\n\n");
}

// Each entry of 'materials' is written where the list stands, as keys made of its _k_orig, an
// underscore and the field name. Fields starting with '_' are not written, and Volume after the
// list stays last.
TEST(IniWrite, SectionWriterSpreadsMaterials) {
  Value m = Value::parse(R"({"Sequence": 3, "materials": [
      {"Name": "CEM I", "Weight": 600.0, "_k_orig": "Cement1", "_type": "Cement", "_work": 1},
      {"Name": "", "Silo_Major": null, "_k_orig": "Water0"}], "Volume": 2.5})");
  DunraConfigParser p;
  generic_to_ini(m, p, "Batch_Request");
  EXPECT_EQ(p.to_string(),
            "[Batch_Request]\nSequence=3\nCement1_Name=CEM I\nCement1_Weight=600.0\n"
            "Water0_Name=\nWater0_Silo_Major=\nVolume=2.5\n\n");
  Value no_prefix = Value::parse(R"({"materials": [{"Name": "x"}]})");
  // A material with no _k_orig cannot be given a prefix, so the write throws Error.
  EXPECT_THROW(generic_to_ini(no_prefix, p, "S"), Error);
}

// The file writer reads the existing file, adds or replaces one section and rewrites the whole
// file. Comments and CR are dropped, cp1250 bytes come back unchanged and the file mode is kept.
TEST(IniWrite, FileWriterKeepsTheRestAndNeverLeavesAHalfFile) {
  TempDir dir;
  const auto file = dir / "A12.brq";
  testing::write_bytes(file, "[Order]\r\nNumber=A12\r\n; comment\r\n[Recipe]\r\nName=Beton \xE8\r\n");
  ::chmod(file.c_str(), 0640);
  generic_to_ini_f(Value::parse(R"({"Sequence": 1})"), file, "Batch_Request");
  EXPECT_EQ(testing::read_bytes(file),
            "[Order]\nNumber=A12\n\n[Recipe]\nName=Beton \xE8\n\n[Batch_Request]\nSequence=1\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Text cp1250 cannot hold: the write fails and the file is untouched.
  const std::string before = testing::read_bytes(file);
  EXPECT_THROW(generic_to_ini_f(Value::parse(R"({"Name": "雪"})"), file, "Batch_Request"), Error);
  EXPECT_EQ(testing::read_bytes(file), before);

  // A directory that cannot be written: the same.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    // With the directory read-only the write must fail and leave the target as it was. The check
    // is skipped for root, which ignores permission bits.
    EXPECT_THROW(generic_to_ini_f(Value::parse(R"({"x": 1})"), file, "S"), Error);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(testing::read_bytes(file), before);
  }
  // None of the failed writes may leave a file named after the target plus '.tmp'.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // A file that does not exist yet is created.
  generic_to_ini_f(Value::parse(R"({"x": 1})"), dir / "new.int", "Interruption");
  // A target that does not exist yet is created holding only the new section.
  EXPECT_EQ(testing::read_bytes(dir / "new.int"), "[Interruption]\nx=1\n\n");
}

// keys() lists the section's own keys in order, then DEFAULT keys it does not override. set on the
// view writes through to the parser. ini_get_empty_to_none trims the value and gives nullopt for
// blank text or a missing section.
TEST(IniSection, ViewListsOwnKeysThenDefaults) {
  auto p = parse("[DEFAULT]\nd=1\nk=def\n[O]\nk=own\nx=2\n");
  auto v = p.section("O");
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"k", "x", "d"}));
  EXPECT_TRUE(v.contains("d"));
  EXPECT_EQ(v.at("k"), "own");
  v.set("y", "3");
  EXPECT_EQ(p.get("O", "y"), "3");
  EXPECT_EQ(ini_get_empty_to_none(parse("[O]\na=  \nb= v \n"), "O", "a"), std::nullopt);
  EXPECT_EQ(ini_get_empty_to_none(parse("[O]\nb= v \n"), "O", "b"), "v");
  EXPECT_EQ(ini_get_empty_to_none(p, "Nope", "b"), std::nullopt);
}

}  // namespace
}  // namespace dunra::ini_test
