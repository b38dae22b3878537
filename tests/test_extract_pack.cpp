// kivro-pack, the real executable: manifests in, packages out, listing and byte-by-byte verifying,
// and the refusals; and the demo medium the build makes with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/cp1252.h"
#include "records/installer/package_format.h"
#include "records/shared/productnames.h"
#include "support/catalog_fixture.h"
#include "support/host_files.h"
#include "support/package_bytes.h"
#include "support/setup_world.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using packagebytes::Entry;
using ::testing::HasSubstr;

namespace {

// code stays -1 when popen fails or the child did not exit normally.
struct Outcome {
  int code = -1;
  std::string output;  // standard output and error together
};

// POSIX single-quote quoting: each embedded quote becomes '\'' (close, escaped quote, reopen). For
// example, a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the built tool through the shell with every argument quoted. It reads the merged output
// until end of file, then takes the exit status from pclose.
Outcome Pack(const std::vector<std::string>& args) {
  std::string cmd = Quote(std::string(KIVRO_BINARY_DIR) + "/kivro-pack");
  for (const auto& a : args) cmd += " " + Quote(a);
  // Standard error goes into the same pipe, so the messages the tests look for are in output
  // whichever stream the tool uses.
  cmd += " 2>&1";
  Outcome o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.output.append(buf, n);
  int st = ::pclose(p);
  // A child killed by a signal has no exit status and reports -1.
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

using support::ReadHost;
using support::WriteHost;

// Each test gets a fresh temporary folder. temp_ is declared before root_, so root_ is initialised
// from a folder that already exists.
class KivroPack : public ::testing::Test {
 protected:
  // Host files for the manifests; the relative paths "files/..." in the manifests point here.
  void SetUp() override {
    fs::create_directories(out());
    WriteHost(root_ / "files" / "cat.bin", catalog_);
    WriteHost(root_ / "files" / "big.bin", packagebytes::Pattern(40000, 1));
    WriteHost(root_ / "files" / "empty.bin", "");
  }
  fs::path out() const { return root_ / "out"; }
  fs::path manifest() const { return root_ / "manifest"; }
  // The last test makes the others redundant, and it also catches part files or any other leftover
  // in out.
  bool packageWritten() const {
    return fs::exists(out() / "k_ivroD.000") || fs::exists(out() / "k_ivroD.dat") || !fs::is_empty(out());
  }

  support::TempFolder temp_{"kivro-packtool"};
  const fs::path root_ = temp_.path();
  // Entry 1 is a catalog the setup starts with: the build's.
  const std::string catalog_ = ReadHost(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt");
};

// The manifest exercises the parser: "#" comment lines and blank lines are skipped. Blanks and
// tabs around the fields and a trailing "\r" are trimmed. Both a relative and an absolute host
// path appear.
TEST_F(KivroPack, BuildsFromAManifestThatListAndVerifyReadBack) {
  WriteHost(manifest(),
           "# the catalog first\n"
           "\n"
           "files/cat.bin\t\\wkivrod\\TDB\\TEXT.txt\n"
           "  " + (root_ / "files" / "big.bin").string() + " \t \\WKIVROD\\big.bin  \r\n"
           "files/empty.bin\t\\WKIVROD\\Ratgeber für Vereinsbuchführung.pdf\n");
  // The tool runs in the test's own working directory, so the relative host paths can only resolve
  // against the manifest's folder.
  Outcome b = Pack({"build", manifest().string(), out().string()});
  ASSERT_EQ(b.code, 0) << b.output;

  // The same bytes as written by hand.
  const std::string big = packagebytes::Pattern(40000, 1);
  // 40000 bytes make three blocks: 16384 + 16384 + 7232. The manifest's UTF-8 "ü" is expected as
  // the single byte \xFC in the package.
  std::vector<Entry> expected = {{"\\wkivrod\\TDB\\TEXT.txt", packagebytes::Blocks(catalog_)},
                                 {"\\WKIVROD\\big.bin", packagebytes::Blocks(big)},
                                 {"\\WKIVROD\\Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf", {}}};
  EXPECT_TRUE(ReadHost(out() / "k_ivroD.000") == packagebytes::Directory(expected));
  EXPECT_TRUE(ReadHost(out() / "k_ivroD.dat") == packagebytes::Data(expected));

  // list shows names in UTF-8 again, with a column of block counts and byte totals per entry.
  Outcome l = Pack({"list", out().string()});
  EXPECT_EQ(l.code, 0) << l.output;
  EXPECT_THAT(l.output, HasSubstr("3 entries"));
  EXPECT_THAT(l.output, HasSubstr("3 blocks       40000 bytes  \\WKIVROD\\big.bin"));
  EXPECT_THAT(l.output, HasSubstr("0 blocks           0 bytes  \\WKIVROD\\Ratgeber für Vereinsbuchführung.pdf"));

  // A folder laid out as the drive, names in another case than packed.
  fs::path drive = root_ / "drive";
  // The drive copies use another case than the package, "text.txt" and "BIG.BIN", so verify must
  // match names without regard to case.
  WriteHost(drive / "WKIVROD" / "TDB" / "text.txt", catalog_);
  WriteHost(drive / "WKIVROD" / "BIG.BIN", big);
  WriteHost(drive / "WKIVROD" / "Ratgeber für Vereinsbuchführung.pdf", "");
  Outcome v = Pack({"verify", out().string(), drive.string()});
  EXPECT_EQ(v.code, 0) << v.output;
  EXPECT_THAT(v.output, HasSubstr("3 files equal, 0 differ"));

  struct Change {
    const char* what;
    std::string bytes;  // big.bin's new content; empty: removed
    const char* says;
  };
  std::string flipped = big;
  // Flips the lowest bit of the byte at zero-based offset 20000, the offset the message must name.
  flipped[20000] ^= 1;
  // Each change touches only big.bin. The message names the first offset where the copy and the
  // package part.
  const Change changes[] = {
      {"one byte flipped", flipped, "differs at byte 20000"},
      {"one byte short", big.substr(0, 39999), "the file ends at byte 39999"},
      {"one byte more", big + "x", "longer than the 40000 packed bytes"},
      {"missing", "", "No such file"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    fs::remove(drive / "WKIVROD" / "BIG.BIN");
    // An empty bytes field leaves the file removed for the "missing" case.
    if (!c.bytes.empty()) WriteHost(drive / "WKIVROD" / "BIG.BIN", c.bytes);
    Outcome r = Pack({"verify", out().string(), drive.string()});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("DIFFERS \\WKIVROD\\big.bin"));
    EXPECT_THAT(r.output, HasSubstr(c.says));
    // The two untouched files still count as equal.
    EXPECT_THAT(r.output, HasSubstr("2 files equal, 1 differ"));
  }
}

TEST_F(KivroPack, RefusesWhatAPackageCannotHoldAndWritesNothing) {
  {
    // A file one byte too large for 65,535 full blocks.
    std::ofstream(root_ / "files" / "huge.bin");
    fs::resize_file(root_ / "files" / "huge.bin", uint64_t(65535) * 16384 + 1);
  }
  // A valid catalog line comes first, so each case fails only on its own added line.
  const std::string cat = "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\n";
  std::string thirtyOne = cat;
  for (int i = 2; i <= 31; ++i) thirtyOne += "files/cat.bin\t\\WKIVROD\\f" + std::to_string(i) + "\n";
  // With "xx" the name has 61 bytes, one more than the 60 a name field holds.
  const std::string n59 = "\\" + std::string(58, 'n');  // 59 bytes
  struct Case {
    const char* what;
    std::string manifest;
    const char* says;
  };
  // The "no Windows-1252" name is a UTF-8 character that has no Windows-1252 byte. The "61 bytes"
  // manifest appears twice to check both halves of one message.
  const Case cases[] = {
      {"31 entries", thirtyOne, "manifest:31: more than 30 entries"},
      {"61 bytes", cat + "files/cat.bin\t" + n59 + "xx\n", "manifest:2: the target name"},
      {"61 bytes, said so", cat + "files/cat.bin\t" + n59 + "xx\n", "has 61 bytes, at most 60 fit"},
      {"no Windows-1252", cat + "files/cat.bin\t\\WKIVROD\\\xCE\xA9.txt\n", "Windows-1252 cannot hold"},
      {"too large", cat + "files/huge.bin\t\\WKIVROD\\huge\n", "more than 65,535 blocks"},
      {"catalog not first", "files/cat.bin\t\\WKIVROD\\a.txt\n" + cat, "first entry must be the text catalog"},
      {"nothing at all", "# empty\n", "first entry must be the text catalog"},
      {"no tab", cat + "files/cat.bin \\WKIVROD\\a.txt\n", "manifest:2: expected the host file, a tab"},
      {"no host file", cat + "\t\\WKIVROD\\a.txt\n", "manifest:2: the host file or the target name is missing"},
      {"drive letter", cat + "files/cat.bin\tC:\\WINDOWS\\a.txt\n", "drive"},
      {"host file missing", cat + "files/none.bin\t\\WKIVROD\\a.txt\n", "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(manifest(), c.manifest);
    Outcome o = Pack({"build", manifest().string(), out().string()});
    // Every refusal exits 1 and must leave out without any file.
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.output, HasSubstr(c.says));
    EXPECT_FALSE(packageWritten());
  }
  // Bytes count in Windows-1252: 59 characters and a "ü" are 61 bytes of UTF-8 but 60 here.
  WriteHost(manifest(), cat + "files/cat.bin\t" + n59 + "ü\n");
  // Succeeds because the 60-byte limit is counted after conversion to Windows-1252, where the "ü"
  // is one byte.
  Outcome ok = Pack({"build", manifest().string(), out().string()});
  EXPECT_EQ(ok.code, 0) << ok.output;
}

// Hand-made package files are laid into out, and both list and verify must refuse them with the
// same reason.
TEST_F(KivroPack, ListAndVerifyRefuseMalformedPackagesCleanly) {
  std::vector<Entry> one = {{"\\WKIVROD\\TDB\\text.txt", {"abc", "def"}}};
  const std::string dir = packagebytes::Directory(one);
  const std::string dat = packagebytes::Data(one);
  struct Case {
    const char* what;
    std::string directory, data;
    const char* says;
  };
  // The data cut at 6 bytes holds "abc" with its prefix (5 bytes) and one byte of the next length,
  // so the second block is cut inside its prefix. 20000 exceeds the 16384 limit.
  const Case cases[] = {
      {"directory short", dir.substr(0, 1000), dat, "shorter than the 1891 bytes"},
      {"count 31", packagebytes::Directory(one, 31), dat, "at most 30"},
      {"data cut", dir, dat.substr(0, 6), "ends inside a block"},
      {"block too long", dir, packagebytes::Le16(20000) + std::string(20000, 'x'), "longer than 16384"},
  };
  fs::path drive = root_ / "drive";
  // The drive holds exactly the packed bytes, so verify can only fail on the malformed package.
  WriteHost(drive / "WKIVROD" / "TDB" / "text.txt", "abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(out() / "k_ivroD.000", c.directory);
    WriteHost(out() / "k_ivroD.dat", c.data);
    Outcome l = Pack({"list", out().string()});
    EXPECT_EQ(l.code, 1) << l.output;
    EXPECT_THAT(l.output, HasSubstr(c.says));
    Outcome v = Pack({"verify", out().string(), drive.string()});
    EXPECT_EQ(v.code, 1) << v.output;
    EXPECT_THAT(v.output, HasSubstr(c.says));
  }
  // A missing argument is a usage error, with exit code 2 rather than the 1 of a refused package.
  Outcome usage = Pack({"list"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_THAT(usage.output, HasSubstr("usage: kivro-pack list OUTDIR"));
}

// One check of what a packed name may be, in the setup's extraction and in the tool: every name the
// setup refuses is refused when the package is built, with the manifest's line, and nothing is
// written.
TEST_F(KivroPack, RefusesEveryNameTheSetupRefuses) {
  const std::string cat = "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\n";
  // code 3 covers reserved characters and control bytes. code 5 covers stream suffixes, network
  // names and names ending in a separator, "." or "..".
  struct Case {
    const char* what;
    std::string name;  // UTF-8, as the manifest holds it
    int code;          // the result code the setup reports for it
  } cases[] = {
      {"less than", "\\WKIVROD\\a<b.txt", 3},
      {"greater than", "\\WKIVROD\\a>b.txt", 3},
      {"quote", "\\WKIVROD\\a\"b.txt", 3},
      {"bar", "\\WKIVROD\\a|b.txt", 3},
      {"question mark", "\\WKIVROD\\a?b.txt", 3},
      {"star", "\\WKIVROD\\*.txt", 3},
      {"in a folder's name", "\\WKIVROD\\a*b\\c.txt", 3},
      {"control byte", "\\WKIVROD\\a\x01" "b.txt", 3},
      {"escape byte", "\\WKIVROD\\a\x1B" "b.txt", 3},
      {"stream suffix", "\\WKIVROD\\a.txt:x", 5},
      {"network name", "\\\\host\\share\\a.txt", 5},
      {"ends in a separator", "\\WKIVROD\\", 5},
      {"ends in ..", "\\WKIVROD\\..", 5},
      {"ends in .", "\\WKIVROD\\.", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same check serves the setup and the tool. Its reason text must appear in every message
    // below, which ties the two outputs to one source.
    PackageNameCheck check = CheckPackageName(c.name);
    EXPECT_EQ(check.code, c.code) << check.reason;
    WriteHost(manifest(), cat + "files/cat.bin\t" + c.name + "\n");
    Outcome o = Pack({"build", manifest().string(), out().string()});
    EXPECT_EQ(o.code, 1) << o.output;
    EXPECT_THAT(o.output, HasSubstr("kivro-pack: " + manifest().string() + ":2: the target name"));
    EXPECT_THAT(o.output, HasSubstr(check.reason));
    EXPECT_FALSE(packageWritten());

    // A package made elsewhere with such a name: list and verify say the setup refuses it.
    std::string name;
    // The manifest holds UTF-8, but the package holds Windows-1252 bytes, so the name is converted
    // before the package is built by hand.
    cp1252::fromUtf8(c.name, name);
    std::vector<Entry> entries = {{"\\WKIVROD\\TDB\\text.txt", {"abc"}}, {name, {"x"}}};
    // Written directly rather than by the tool, since the tool refuses these names on build.
    WriteHost(out() / "k_ivroD.000", packagebytes::Directory(entries));
    WriteHost(out() / "k_ivroD.dat", packagebytes::Data(entries));
    for (const char* cmd : {"list", "verify"}) {
      std::vector<std::string> args = {cmd, out().string()};
      if (std::string(cmd) == "verify") args.push_back((root_ / "drive").string());
      Outcome r = Pack(args);
      EXPECT_EQ(r.code, 1) << r.output;
      // The message gives the entry number and the UTF-8 name together with the setup's reason.
      EXPECT_THAT(r.output, HasSubstr("entry 2 (" + c.name + "): " + check.reason + "; the setup refuses it"));
    }
    // Clears out, so the next case's packageWritten() check starts from an empty folder.
    fs::remove(out() / "k_ivroD.000");
    fs::remove(out() / "k_ivroD.dat");
  }
  // The names the setup does place pass both.
  for (const std::string name : {"\\WKIVROD\\a b.txt", "\\WKIVROD\\..\\x.txt", "rel.txt", "\\WKIVROD\\#1.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(CheckPackageName(name).ok()) << CheckPackageName(name).reason;
    WriteHost(manifest(), cat + "files/cat.bin\t" + name + "\n");
    Outcome o = Pack({"build", manifest().string(), out().string()});
    // Each build here replaces the previous package in out.
    EXPECT_EQ(o.code, 0) << o.output;
  }
}

// A folder in the place of a packed file is no file: verify reports it, also where the packed file
// is empty.
TEST_F(KivroPack, VerifyTakesOnlyPlainFilesAsEqual) {
  WriteHost(manifest(), "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\nfiles/empty.bin\t\\WKIVROD\\leer.txt\n");
  ASSERT_EQ(Pack({"build", manifest().string(), out().string()}).code, 0);
  fs::path drive = root_ / "drive";
  WriteHost(drive / "WKIVROD" / "TDB" / "text.txt", catalog_);
  // A folder stands where an empty file was packed. An empty file would match on bytes alone, so
  // this fails only if verify checks the file's kind.
  fs::create_directories(drive / "WKIVROD" / "leer.txt");
  Outcome v = Pack({"verify", out().string(), drive.string()});
  EXPECT_EQ(v.code, 1) << v.output;
  EXPECT_THAT(v.output, HasSubstr("DIFFERS \\WKIVROD\\leer.txt"));
  EXPECT_THAT(v.output, HasSubstr("leer.txt: entry 2 (\\WKIVROD\\leer.txt): is a folder, not a file"));
  // The summary uses the singular forms for counts of one.
  EXPECT_THAT(v.output, HasSubstr("1 file equal, 1 differs"));
}

// Every package the setup cannot install as meant is refused with the manifest's line and the
// reason: a folder the setup does not create (it would stop with "Fehler :6/3" half way), a first
// entry it cannot start with, two names the target drive holds as one file (the later replacing
// the earlier), a name in the user's data.
TEST_F(KivroPack, RefusesEveryPackageTheSetupCannotInstallAsMeant) {
  // The base catalog records without any record of category U, written as a catalog host file
  // next.
  std::vector<CatalogRecord> noU = catfix::BaseRecords();
  // Erase-remove idiom: remove_if moves the kept records forward and erase drops the tail.
  noU.erase(std::remove_if(noU.begin(), noU.end(), [](const CatalogRecord& r) { return r.letter == 'U'; }), noU.end());
  WriteHost(root_ / "files" / "nou.bin", EmitCatalog(noU));
  // The catalog's source text, not the compiled form the build writes; it must be refused as a
  // catalog.
  const std::string source = (fs::path(KIVRO_SOURCE_DIR) / "data" / "catalog" / "text.txt.src").string();
  struct Case {
    const char* what;
    std::string first;  // host file of entry 1, the catalog
    std::vector<std::string> targets;  // entries 2.., each of files/big.bin
    std::string says;  // after "MANIFEST:LINE: ", the line being the last entry's
  } cases[] = {
      {"a folder the setup does not create", "files/cat.bin", {"\\WKIVROD\\DATEN\\x.bin"},
       "the target name \"\\WKIVROD\\DATEN\\x.bin\" lies in \\WKIVROD\\DATEN, a folder the setup does not create"},
      {"a folder named with a trailing dot", "files/cat.bin", {"\\WKIVROD\\TDB.\\x.bin"}, "lies in \\WKIVROD\\TDB., a folder"},
      {"below a packed file", "files/cat.bin", {"\\WKIVROD\\LIESMICH.TXT\\x"}, "a folder the setup does not create"},
      {"a folder the setup creates", "files/cat.bin", {"\\wkivrod\\Tdb"}, "the target name \"\\wkivrod\\Tdb\" is a folder the setup creates"},
      {"the same name in another case", "files/cat.bin", {"\\WKIVROD\\a.txt", "\\wkivrod\\A.TXT"},
       "the target name \"\\wkivrod\\A.TXT\" is the same file on the target drive as \"\\WKIVROD\\a.txt\" of line 2"},
      {"letters beyond ASCII in another case", "files/cat.bin", {"\\WKIVROD\\ärger.txt", "\\WKIVROD\\ÄRGER.TXT"}, "the same file"},
      {"a trailing dot", "files/cat.bin", {"\\WKIVROD\\a.txt", "\\WKIVROD\\a.txt."}, "the same file on the target drive"},
      {"a trailing blank and dot", "files/cat.bin", {"\\WKIVROD\\a.txt", "\\WKIVROD\\a.txt ."}, "the same file"},
      {"the same place by ..", "files/cat.bin", {"\\WKIVROD\\TDB\\..\\a.txt", "WKIVROD\\a.txt"}, "the same file"},
      {"the master file", "files/cat.bin", {"\\WKIVROD\\MIT\\STAMM.DAT"}, "the target name \"\\WKIVROD\\MIT\\STAMM.DAT\": the name lies in the user's data"},
      {"a data file in lower case", "files/cat.bin", {"\\wkivrod\\mit\\konten.dat"}, "the user's data"},
      {"the data folder by ..", "files/cat.bin", {"\\WKIVROD\\TDB\\..\\MIT\\NEU.DAT"}, "the user's data"},
      {"the data folder from the root", "files/cat.bin", {"WKIVROD/MIT/x"}, "the user's data"},
      {"the counter file", "files/cat.bin", {"\\WKIVROD\\SS.DAT"}, "the user's data"},
      {"the plan of a restore under way", "files/cat.bin", {"\\wkivrod\\mit.$$$"}, "the user's data"},
      {"the backup folder", "files/cat.bin", {"\\WSICH-KIVROD\\HRZ00000.001"}, "the user's data"},
      {"the run's work file", "files/cat.bin", {"\\WKIVROD\\DDD"}, "is a file of the setup's own run"},
      {"a report list of the run", "files/cat.bin", {"\\wkivrod\\bbb100"}, "which the setup erases when it ends"},
      {"the catalog's source", source, {}, "the catalog " + source + ": "},
      {"a catalog without category U", "files/nou.bin", {}, "the catalog " + (root_ / "files" / "nou.bin").string() + ", record"},
      {"a catalog without category U, said so", "files/nou.bin", {}, "no category U"},
      {"a missing host file", "files/cat.bin", {"\\WKIVROD\\a.txt", ""}, (root_ / "files" / "none.bin").string() + ": No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string m = c.first + "\t\\WKIVROD\\TDB\\text.txt\n";
    // An empty target selects a line with a host file that does not exist, always aimed at
    // "\\WKIVROD\\b.txt".
    for (const std::string& t : c.targets) m += t.empty() ? "files/none.bin\t\\WKIVROD\\b.txt\n" : "files/big.bin\t" + t + "\n";
    WriteHost(manifest(), m);
    Outcome o = Pack({"build", manifest().string(), out().string()});
    EXPECT_EQ(o.code, 1) << o.output;
    const std::string line = ":" + std::to_string(c.targets.size() + 1) + ": ";
    EXPECT_THAT(o.output, HasSubstr("kivro-pack: " + manifest().string() + line));
    EXPECT_THAT(o.output, HasSubstr(c.says));
    // Each case holds exactly one fault, and the summary must count it as such.
    EXPECT_THAT(o.output, HasSubstr("refused, 1 fault; nothing written"));
    EXPECT_FALSE(packageWritten());
  }
  // The drive's root and every folder the setup creates take files.
  std::string m = "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\nfiles/big.bin\t\\root.txt\n";
  // Every folder named in productFolders gets a file. The expectation below shows that one of
  // these folders is the data folder.
  for (const char* f : productFolders) m += "files/big.bin\t" + std::string(f) + "\\x.bin\n";
  // Names beside the run's own files are the package's (bbb0, bbb101, bbb07 are no report list).
  for (const char* n : {"bbb0", "bbb101", "bbb07", "bbbx", "ddd.txt"}) m += "files/big.bin\t\\WKIVROD\\" + std::string(n) + "\n";
  WriteHost(manifest(), m);
  Outcome ok = Pack({"build", manifest().string(), out().string()});
  EXPECT_EQ(ok.code, 1) << ok.output;  // but for the data folder
  // The single fault is the file placed in the data folder. The root, the other folders and the
  // names next to the run's files all pass.
  EXPECT_THAT(ok.output, HasSubstr("the target name \"\\WKIVROD\\MIT\\x.bin\": the name lies in the user's data"));
  EXPECT_THAT(ok.output, HasSubstr("refused, 1 fault"));
}

// All faults of a manifest in one run, each with its line, in the order of the lines.
TEST_F(KivroPack, NamesEveryFaultOfAManifestInOneRun) {
  WriteHost(manifest(),
            "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\n"
            "files/big.bin\t\\WKIVROD\\DATEN\\a.bin\n"
            "# a comment\n"
            "files/big.bin \\WKIVROD\\b.bin\n"
            "files/none.bin\t\\WKIVROD\\c.bin\n"
            "files/big.bin\t\\WKIVROD\\C.BIN\n"
            "files/big.bin\t\\WKIVROD\\MIT\\STAMM.DAT\n");
  Outcome o = Pack({"build", manifest().string(), out().string()});
  EXPECT_EQ(o.code, 1) << o.output;
  // Each search starts where the last match was found, so the messages must appear in line order.
  // After a miss, at stays put and the later lines are still searched.
  std::size_t at = 0;
  for (const char* line : {":2: ", ":4: ", ":5: ", ":6: ", ":7: "}) {
    SCOPED_TRACE(line);
    const std::size_t next = o.output.find(manifest().string() + line, at);
    EXPECT_NE(next, std::string::npos) << o.output;
    if (next != std::string::npos) at = next;
  }
  EXPECT_THAT(o.output, HasSubstr("refused, 5 faults; nothing written"));
  EXPECT_FALSE(packageWritten());
}

// The package is written under fresh names of its own and placed whole: a link named like the
// package's files or like a name a writer might use beside them leads nowhere, and a build that
// fails (a full disk, a real one: a small tmpfs) leaves the earlier package byte for byte with
// nothing beside it.
TEST_F(KivroPack, BuildWritesThroughNoLinkAndKeepsTheEarlierPackage) {
  // victim is the file a followed link would overwrite. After every case it must hold "keep" and
  // stand alone in outside.
  const fs::path outside = root_ / "outside";
  WriteHost(outside / "victim", "keep");
  WriteHost(manifest(), "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\nfiles/big.bin\t\\WKIVROD\\big.bin\n");
  struct Case {
    const char* what;
    std::vector<std::string> links;
    bool built;
  } cases[] = {
      {"the data file's part name", {"k_ivroD.dat.part"}, true},
      {"the directory's part name", {"k_ivroD.000.part"}, true},
      {"the data file's name", {"k_ivroD.dat"}, false},
      {"the directory's name", {"k_ivroD.000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    // A link at a ".part" name is left untouched and the build succeeds beside it, giving three
    // entries. A link at a final name is refused, and only the link remains.
    for (const std::string& l : c.links) fs::create_symlink(outside / "victim", out() / l);
    Outcome o = Pack({"build", manifest().string(), out().string()});
    EXPECT_EQ(o.code, c.built ? 0 : 1) << o.output;
    if (!c.built) {
      EXPECT_THAT(o.output, HasSubstr("is a link; not followed"));
    }
    EXPECT_EQ(ReadHost(outside / "victim"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), c.built ? 3 : 1);
  }

  fs::remove_all(out());
  fs::create_directories(out());
  // Mounting needs privileges, and the test is skipped without them. A 128k tmpfs makes the
  // disk-full case real.
  if (::mount("tmpfs", out().c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    // MNT_DETACH detaches the mount even if files are still open. The destructor runs when the
    // test leaves, also after a failed assertion.
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{out()};
  ASSERT_EQ(Pack({"build", manifest().string(), out().string()}).code, 0);
  const std::string dir = ReadHost(out() / "k_ivroD.000"), dat = ReadHost(out() / "k_ivroD.dat");
  // 200000 bytes do not fit in 128k, so the second build must run out of space while writing.
  WriteHost(root_ / "files" / "large.bin", packagebytes::Pattern(200000, 3));
  WriteHost(manifest(), "files/cat.bin\t\\WKIVROD\\TDB\\text.txt\nfiles/large.bin\t\\WKIVROD\\big.bin\n");
  Outcome o = Pack({"build", manifest().string(), out().string()});
  EXPECT_EQ(o.code, 1) << o.output;
  EXPECT_THAT(o.output, HasSubstr("No space left on device"));
  EXPECT_TRUE(ReadHost(out() / "k_ivroD.000") == dir);
  EXPECT_TRUE(ReadHost(out() / "k_ivroD.dat") == dat);
  // Only the two earlier package files remain, with no part file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
}

TEST(DemoMedium, HoldsTheCatalogFirstTheFourDocumentsAndExactlyItsDescription) {
  const fs::path medium = fs::path(KIVRO_BINARY_DIR) / "medium";
  // The build produces the medium with this tool. list prints a header line "N entries" and then
  // one line per entry, starting with its number.
  Outcome l = Pack({"list", medium.string()});
  ASSERT_EQ(l.code, 0) << l.output;
  std::istringstream lines(l.output);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(first.substr(0, 3), " 1 ");
  EXPECT_THAT(first, ::testing::EndsWith("\\WKIVROD\\TDB\\text.txt"));
  for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf",
                          "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"}) {
    SCOPED_TRACE(doc);
    EXPECT_THAT(l.output, HasSubstr(std::string("\\WKIVROD\\") + doc));
    // The documents also lie as files in the medium folder, and each must at least start as a PDF
    // and hold an end marker.
    const std::string pdf = ReadHost(medium / fs::u8path(doc));
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  }

  // Lay the description's package files out as a drive (the catalog as the build compiles it)
  // and verify the package against them.
  support::TempFolder temp("kivro-medium");
  const fs::path drive = temp.path();
  // Turns a packed name into a path under drive. It swaps backslashes for slashes, drops the
  // leading one and reads the rest as UTF-8, then copies the host file there.
  auto place = [&](std::string target, const fs::path& from) {
    std::replace(target.begin(), target.end(), '\\', '/');
    fs::path to = drive / fs::u8path(target.substr(1));
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  };
  place("\\WKIVROD\\TDB\\text.txt", fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt");
  int entries = 1;
  // Rows of exactly two fields are a target and a host file; other rows are skipped. Relative host
  // paths are taken from the build folder.
  for (const auto& f : setupworld::DemoDescription("[package]")) {
    if (f.size() != 2) continue;
    const fs::path host = fs::u8path(f[1]);
    place(f[0], host.is_absolute() ? host : fs::path(KIVRO_BINARY_DIR) / host);
    ++entries;
  }
  // One catalog plus the described files must give the header's count exactly, so the medium holds
  // nothing beyond its description.
  EXPECT_EQ(header, std::to_string(entries) + " entries");
  Outcome v = Pack({"verify", medium.string(), drive.string()});
  EXPECT_EQ(v.code, 0) << v.output;
  EXPECT_THAT(v.output, HasSubstr(std::to_string(entries) + " files equal, 0 differ"));
}

}  // namespace
