// The catalog compiler: its refusals with their line numbers, the duplicate warning, the round
// trip between source and catalog, the tool's own command line, and the product's catalog.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "gui/shared/catalogtexts.h"
#include "support/catalog_fixture.h"
#include "support/same_bytes.h"
#include "writers/shared/catalog_compiler.h"

namespace fs = std::filesystem;

namespace {

// One source that must be refused with exactly one error, at the 1-based line given, whose text
// contains reason.
struct Refusal {
  const char* name;
  std::string source;
  std::size_t line;
  const char* reason;  // part of the message
};

// Repeats line n times, each ending in a newline: Lines(2, "E 1 x") gives "E 1 x\nE 1 x\n".
std::string Lines(std::size_t n, const std::string& line) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += line + "\n";
  return s;
}

TEST(CatalogCompiler, RefusesWhatTheFormatCannotHoldWithItsLine) {
  const std::string ok = "# Kommentar\n\nE 1 gut\n";
  const Refusal cases[] = {
      {"small letter", ok + "e 2 klein\n", 4, "outside A..Z"},
      {"digit as letter", ok + "1 2 Ziffer\n", 4, "outside A..Z"},
      {"umlaut as letter", ok + "Ä 2 Umlaut\n", 4, "outside A..Z"},
      {"number too large", ok + "E 65536 groß\n", 4, "outside 0..65535"},
      {"number far too large", ok + "E 99999999999999999999 groß\n", 4, "outside 0..65535"},
      {"negative number", ok + "E -1 negativ\n", 4, "number missing"},
      {"no number", ok + "E Text\n", 4, "number missing"},
      {"letter glued to number", ok + "E12 Text\n", 4, "blank after the category letter"},
      {"number glued to text", ok + "E 12Text\n", 4, "blank between the number and the text"},
      {"91 bytes", ok + "E 2 " + std::string(91, 'x') + "\n", 4, "91 bytes"},
      {"91 umlauts are 91 bytes",
       ok + "E 2 " + std::string(45, 'x') + "\n" + "E 3 " + [] {
         std::string s;
         for (int i = 0; i < 91; ++i) s += "ü";
         return s;
       }() + "\n",
       5, "91 bytes"},
      {"no Windows-1252 form", ok + "E 2 Pfeil \u2192 hier\n", 4, "U+2192"},
      {"not UTF-8", ok + "E 2 \xFF\xFE\n", 4, "not valid UTF-8"},
      // Forms the decoder once took for other characters: an overlong '/', an overlong NUL, a
      // surrogate, a code point above U+10FFFF, a sequence cut short by the line's end.
      {"overlong slash", ok + "E 2 a\xC0\xAF\n", 4, "not valid UTF-8 (bytes C0 AF)"},
      {"overlong NUL", ok + "E 2 a\xC0\x80" "b\n", 4, "not valid UTF-8 (bytes C0 80)"},
      {"three-byte overlong", ok + "E 2 \xE0\x80\xAF\n", 4, "not valid UTF-8"},
      {"surrogate", ok + "E 2 \xED\xA0\x80\n", 4, "not valid UTF-8 (bytes ED A0 80)"},
      {"above U+10FFFF", ok + "E 2 \xF4\x90\x80\x80\n", 4, "not valid UTF-8"},
      {"cut short", ok + "E 2 ab\xC3\n", 4, "not valid UTF-8 (bytes C3)"},
      {"categories out of order", ok + "F 1 Frage\nE 2 zurück\n", 5, "ascending order"},
      {"more than 5000 records", "# viele\n" + Lines(5000, "E 1 x") + "E 2 zu viel\n", 5002, "more than 5000"},
      {"indented record", ok + " E 2 eingerückt\n", 4, "begins with its category letter"},
  };
  // SCOPED_TRACE names the failing case. A failed ASSERT_EQ returns from the whole test, so the
  // cases after it go unchecked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogSourceResult r = ParseCatalogSource(c.source);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, c.line);
    EXPECT_NE(r.errors[0].text.find(c.reason), std::string::npos) << r.errors[0].text;
  }
}

TEST(CatalogCompiler, AcceptsTheEdgesAndWarnsOnDuplicates) {
  std::string src = "\xEF\xBB\xBF# mit BOM\r\n"
                    "E 0\r\n"
                    "E 65535 " + std::string(90, 'x') + "\r\n"
                    "   # eingerückter Kommentar\n"
                    "\t\n"
                    "I 9415  zwei Blanks, einer gehört zum Text \n"
                    "I 9415 noch einmal\n"
                    "T 1 Grüße € ‚ž\n";
  CatalogSourceResult r = ParseCatalogSource(src);
  // A duplicate is kept as a record and only warned about, so both I 9415 lines count toward the
  // five.
  ASSERT_TRUE(r.ok()) << r.errors[0].text;
  ASSERT_EQ(r.records.size(), 5u);
  // A record line may end right after its number, which gives an empty text.
  EXPECT_TRUE(r.records[0].text.empty());
  EXPECT_EQ(r.records[1].number, 65535);
  EXPECT_EQ(r.records[1].text.length(), 90u);
  // Only the first blank after the number separates. The second blank and the trailing blank
  // belong to the text.
  EXPECT_EQ(r.records[2].text.toUtf8(), " zwei Blanks, einer gehört zum Text ");
  // view() gives the stored Windows-1252 bytes: ü is FC, ß is DF, € is 80, ‚ is 82 and ž is 9E.
  EXPECT_EQ(r.records[4].text.view(), "Gr\xFC\xDF" "e \x80 \x82\x9E");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].line, 7u);
  EXPECT_NE(r.warnings[0].text.find("first at line 6"), std::string::npos);
  // The prefix "a.src:7: warning" is 16 characters, so substr(0, 16) checks that the file name and
  // the warning's line lead the message.
  EXPECT_EQ(FormatCatalogMessage("a.src", r.warnings[0], true).substr(0, 16), "a.src:7: warning");
}

// Every later record of a number given before is named, in the order of the source, each with
// the line of the first, also where the duplicates of two numbers interleave.
TEST(CatalogCompiler, EachDuplicateNamesTheFirstInSourceOrder) {
  CatalogSourceResult r = ParseCatalogSource("E 1 a\nE 2 b\nE 1 c\nE 2 d\nE 1 e\nF 1 anders\n");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.records.size(), 6u);
  struct Want {
    std::size_t line;
    const char* text;
  } want[] = {{3, "duplicate E 1 (first at line 1)"}, {4, "duplicate E 2 (first at line 2)"},
              {5, "duplicate E 1 (first at line 1)"}};
  ASSERT_EQ(r.warnings.size(), std::size(want));
  for (std::size_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(r.warnings[k].line, want[k].line) << k;
    // rfind(text, 0) == 0 holds only when the warning begins with the expected text.
    EXPECT_EQ(r.warnings[k].text.rfind(want[k].text, 0), 0u) << r.warnings[k].text;
  }
}

// A record is 94 bytes: the letter, the number low byte first (0x1234 becomes 34 12), the text's
// length byte, the text, then zeros. That leaves 90 bytes for text. Filling the buffer with 0xAA
// first proves that the encoder writes the zero padding itself.
TEST(CatalogCompiler, RecordBytesAreLaidOutByteForByte) {
  CatalogRecord r;
  r.letter = 'T';
  r.number = 0x1234;
  r.text = "Ja";
  uint8_t rec[94];
  std::memset(rec, 0xAA, sizeof rec);
  EncodeCatalogRecord(r, rec);
  EXPECT_EQ(rec[0], 'T');
  EXPECT_EQ(rec[1], 0x34);
  EXPECT_EQ(rec[2], 0x12);
  EXPECT_EQ(rec[3], 2);
  EXPECT_EQ(rec[4], 'J');
  EXPECT_EQ(rec[5], 'a');
  for (int i = 6; i < 94; ++i) EXPECT_EQ(rec[i], 0) << i;
}

TEST(CatalogCompiler, DecompileRefusesWhatNoSourceLineCanHold) {
  // Record 2 holds a newline and record 3 a small letter, so neither can be written as a source
  // line. Errors count records as lines. The four bytes of "rest" make no whole record and only
  // draw a warning.
  std::string bytes = EmitCatalog({catfix::Rec('E', 1, "gut"), catfix::Rec('E', 2, "a\nb"), catfix::Rec('e', 3, "x")});
  bytes += "rest";
  CatalogDecompileResult r = DecompileCatalog(bytes);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].line, 2u);
  EXPECT_EQ(r.errors[1].line, 3u);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].text.find("last 4 bytes"), std::string::npos);
}

using support::ReadHost;
using support::SameBytes;

// KIVRO_BINARY_DIR and KIVRO_SOURCE_DIR are macros the build defines: the built tool, the catalog
// the build compiles, and the source it compiles from.
const fs::path kTool = fs::path(KIVRO_BINARY_DIR) / "kivro-catalog";
const fs::path kProductCatalog = fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt";
const fs::path kProductSource = fs::path(KIVRO_SOURCE_DIR) / "data" / "catalog" / "text.txt.src";

struct ToolRun {
  int code;
  std::string out, err;
};
// Runs the tool through the shell with a 60-second limit, sending stdout and stderr to files in
// dir, then reads them back. args is pasted in as it is, so callers single-quote their own paths.
// A run that did not exit normally gives code -1.
ToolRun RunTool(const std::string& args, const fs::path& dir) {
  const fs::path out = dir / "stdout", err = dir / "stderr";
  std::string cmd = "timeout 60 '" + kTool.string() + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadHost(out), ReadHost(err)};
}

// Each test gets a fresh temporary folder. dir must stay declared after temp, because members are
// initialised in declaration order and dir reads temp.
class Tool : public ::testing::Test {
 protected:
  support::TempFolder temp{"kivro-cat"};
  const fs::path dir = temp.path();
};

TEST_F(Tool, RoundTripOfTheProductCatalog) {
  ASSERT_TRUE(fs::exists(kProductCatalog)) << "the build compiles the catalog";
  // catalog -> source -> catalog gives the same bytes
  ToolRun d = RunTool("decompile '" + kProductCatalog.string() + "' '" + (dir / "back.src").string() + "'", dir);
  ASSERT_EQ(d.code, 0) << d.err;
  ToolRun c = RunTool("compile '" + (dir / "back.src").string() + "' '" + (dir / "again.txt").string() + "'", dir);
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_TRUE(SameBytes(ReadHost(dir / "again.txt"), ReadHost(kProductCatalog)));
  // source (without comments) -> catalog -> source gives the same lines
  std::string plain;
  std::istringstream src(ReadHost(kProductSource));
  for (std::string line; std::getline(src, line);)
    if (!line.empty() && line[0] != '#') plain += line + "\n";
  ToolRun s = RunTool("decompile '" + kProductCatalog.string() + "'", dir);
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, plain);
  EXPECT_TRUE(SameBytes(ReadHost(dir / "back.src"), plain));
}

TEST_F(Tool, RefusalNamesFileAndLineAndWritesNothing) {
  std::ofstream(dir / "bad.src") << "E 1 gut\nE 1 doppelt\nF 70000 zu groß\n";
  support::WriteHost(dir / "out.txt", "old");
  ToolRun r = RunTool("compile '" + (dir / "bad.src").string() + "' '" + (dir / "out.txt").string() + "'", dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.src:2: warning: duplicate E 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad.src:3: text number 70000 is outside 0..65535"), std::string::npos) << r.err;
  EXPECT_EQ(ReadHost(dir / "out.txt"), "old");
  // With its files missing, compile exits with 2, apart from the 1 of a refused source.
  EXPECT_EQ(RunTool("compile", dir).code, 2);
}

// A source or catalog that cannot be read is an error, never an empty catalog written in its place.
TEST_F(Tool, InputThatCannotBeReadFailsWithOneLineNamingIt) {
  // out.txt holds "old" throughout, so every case also checks that a failed read never writes the
  // catalog.
  fs::create_directories(dir / "folder");
  support::WriteHost(dir / "out.txt", "old");
  const std::string folder = (dir / "folder").string(), missing = (dir / "missing").string();
  struct Case {
    const char* what;
    std::string args;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"compile a folder", "compile '" + folder + "' '" + (dir / "out.txt").string() + "'",
       "kivro-catalog: " + folder + ": is a folder, not a file\n"},
      {"decompile a folder", "decompile '" + folder + "'", "kivro-catalog: " + folder + ": is a folder, not a file\n"},
      {"decompile a missing file", "decompile '" + missing + "'",
       "kivro-catalog: " + missing + ": No such file or directory\n"},
      {"compile a device", "compile /dev/zero '" + (dir / "out.txt").string() + "'",
       "kivro-catalog: /dev/zero: is not a plain file (a device, pipe or socket)\n"},
  };
  // Each case must exit with 1, print nothing on stdout, and put exactly the expected single line
  // on stderr.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun r = RunTool(c.args, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadHost(dir / "out.txt"), "old");
  }
  // A catalog that cannot be written is named as the user gave it, not by a name of the tool's.
  std::ofstream(dir / "ok.src") << "E 1 gut\n";
  // The target's folder does not exist, so the write must fail. The message must name the target,
  // not a temporary file (".tmp" or a mkstemp-style "XXXXXX" template).
  const std::string target = (dir / "nowhere" / "text.txt").string();
  ToolRun w = RunTool("compile '" + (dir / "ok.src").string() + "' '" + target + "'", dir);
  EXPECT_EQ(w.code, 1);
  EXPECT_NE(w.err.find("kivro-catalog: " + target + ": cannot be written: "), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find(".tmp"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find("XXXXXX"), std::string::npos) << w.err;
}

// A catalog that does not fit on its disk: the write fails part way, the tool says so, the catalog
// there stays as it was and nothing half written is left beside it.
TEST_F(Tool, ACatalogThatDoesNotFitLeavesTheOldOne) {
  // Mounting needs privileges the test may not have, so in that case the test is skipped rather
  // than failed.
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): no full-disk test";
  // The destructor detaches the mount when the test ends, also after a failed expectation.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  // 5000 records are 470,000 bytes: several of the pieces the tool writes, more than the disk holds.
  std::ofstream(dir / "big.src") << Lines(5000, "E 1 " + std::string(80, 'x'));
  support::WriteHost(small / "text.txt", "old");
  const std::string target = (small / "text.txt").string();
  ToolRun r = RunTool("compile '" + (dir / "big.src").string() + "' '" + target + "'", dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kivro-catalog: " + target + ": cannot be written: " + std::strerror(ENOSPC)), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadHost(small / "text.txt"), "old");
  // The folder must hold text.txt and nothing else: no temporary file may be left beside it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"text.txt"});
}

// What the setup needs at its start: all seven categories E F H I K T U and no other letter; the
// compiler writes such a catalog but says, with file and line, why the setup will not start.
TEST_F(Tool, WarnsWhereTheSetupWouldNotStart) {
  const std::string seven = "E 1 e\nF 1 f\nH 1 h\nI 1 i\nK 1 k\nT 1 t\nU 1 u\n";
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> warnings;  // each a part of one warning line, in order
  } cases[] = {
      {"all seven", seven, {}},
      {"no K record", "E 1 e\nF 1 f\nH 1 h\nI 1 i\nT 1 t\nU 1 u\n", {"src:5: warning: no category K"}},
      {"no U at the end", "# Kopf\nE 1 e\nF 1 f\nH 1 h\nI 1 i\nK 1 k\nT 1 t\n", {"src:7: warning: no category U"}},
      {"a letter the setup never reads", "A 1 a\n" + seven + "Z 9 z\n",
       {"src:1: warning: category A is none of the seven", "src:9: warning: category Z is none of the seven"}},
      {"a letter in place of one", "E 1 e\nF 1 f\nG 1 g\nI 1 i\nK 1 k\nT 1 t\nU 1 u\n",
       {"src:3: warning: category G", "src:4: warning: no category H"}},
      {"empty source", "# nichts\n", {"no category E", "no category U"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source is truncated and rewritten for each case. Warnings never stop the compile, so the
    // exit code is 0 and out.txt exists.
    std::ofstream(dir / "src", std::ios::trunc) << c.source;
    ToolRun r = RunTool("compile '" + (dir / "src").string() + "' '" + (dir / "out.txt").string() + "'", dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out.txt"));
    // Each search starts where the previous part was found, which checks that the warnings appear
    // in the order given.
    std::size_t at = 0;
    for (const std::string& w : c.warnings) {
      at = r.err.find(w, at);
      ASSERT_NE(at, std::string::npos) << w << "\n" << r.err;
    }
    if (c.warnings.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      // Whenever there is a warning, stderr must also hold a line containing "DATEIEN fehlen".
      EXPECT_NE(r.err.find("DATEIEN fehlen"), std::string::npos) << r.err;
    }
  }
}

// The product source must parse with no errors and no warnings, so no number repeats within a
// letter, and the map keyed by letter and number loses nothing.
TEST(ProductCatalog, HoldsEveryTextTheSystemAsksFor) {
  CatalogSourceResult src = ParseCatalogSource(ReadHost(kProductSource));
  ASSERT_TRUE(src.ok());
  EXPECT_TRUE(src.warnings.empty());
  std::map<std::pair<char, int>, std::string> texts;
  for (const auto& r : src.records) texts[{char(r.letter), r.number}] = r.text.str();
  struct Need {
    char letter;
    int from, to;
    bool mark;
  } needs[] = {
      {'E', 9406, 9406, false}, {'E', 9602, 9603, false}, {'F', 9910, 9910, false}, {'H', 9420, 9429, false},
      {'H', 9620, 9629, false}, {'H', 9650, 9659, false}, {'I', 32, 32, false},     {'I', 9403, 9403, true},
      {'I', 9407, 9407, true},  {'I', 9408, 9409, false}, {'I', 9415, 9415, true},  {'I', 9601, 9601, true},
      {'I', 9910, 9910, true},  {'T', 9601, 9610, false}, {'T', 9510, 9510, false}, {'T', 9802, 9802, false},
      {'T', 9907, 9907, false}, {'T', 9929, 9929, false}, {'U', 2300, 2300, false},
  };
  // Each range from..to is inclusive. mark says whether the text must contain "$$$" (true) or must
  // not (false).
  for (const auto& n : needs)
    for (int k = n.from; k <= n.to; ++k) {
      SCOPED_TRACE(std::string(1, n.letter) + " " + std::to_string(k));
      auto it = texts.find({n.letter, k});
      ASSERT_NE(it, texts.end());
      EXPECT_EQ(it->second.find("$$$") != std::string::npos, n.mark);
    }
  // No number of K is required, so only the presence of some K record is checked.
  bool hasK = false;
  for (const auto& r : src.records) hasK |= r.letter == 'K';
  EXPECT_TRUE(hasK);

  // The setup loads it with all seven categories.
  catfix::CatalogWorld world;
  // The compiled product catalog is loaded from its bytes. Loading must set catalogReady, and
  // LabelText(9608) must give "Hilfe".
  world.writeBytes(ReadHost(kProductCatalog));
  world.load();
  EXPECT_TRUE(catalogReady);
  EXPECT_EQ(LabelText(9608), "Hilfe");
}

}  // namespace
