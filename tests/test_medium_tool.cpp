// kivro-medium as the vendor uses it: a medium built from one description in a temporary folder,
// the faults of a description all named in one run with their lines, the output folder replaced
// whole or not at all, and the check's findings on damaged media. Whether a medium the check
// passes really installs is shown with the real setup in test_e2e_road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/same_bytes.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using support::ListHost;
using support::ReadHost;
using support::RunProgram;
using support::SameBytes;
using support::WriteHost;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kTool = std::string(KIVRO_BINARY_DIR) + "/kivro-medium";
const fs::path kData = fs::path(KIVRO_SOURCE_DIR) / "data";

// A master record of the given data version, as the product writes it.
std::string Master(const std::string& version) {
  std::string rec = ReadHost(kData / "backup" / "STAMM.DAT");
  rec[263] = char(version.size());
  for (std::size_t i = 0; i < version.size(); ++i) rec[264 + i] = version[i];
  return rec;
}

// A vendor's folder: the catalog source, program files (a name with umlauts, an empty file), the
// four documents and the data files of the initial set, and a description of them all.
class Vendor : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(vendor() / "catalog" / "text.txt.src", ReadHost(kData / "catalog" / "text.txt.src"));
    WriteHost(vendor() / "programm" / "KIVRO-Programm.txt", "KIVRO 1.2\n");
    WriteHost(vendor() / "programm" / fs::u8path("Übersicht der Beiträge.txt"), "Beiträge 2026\n");
    WriteHost(vendor() / "programm" / "leer.txt", "");
    for (const char* d : {"handbuch", "informationen", "ratgeber", "kontenrahmen"})
      WriteHost(vendor() / "doku" / (std::string(d) + ".pdf"), std::string("%PDF-1.4 ") + d + "\n%%EOF\n");
    WriteHost(vendor() / "daten" / "STAMM.DAT", Master("1.2"));
    WriteHost(vendor() / "daten" / "MITGLIED.DAT", ReadHost(kData / "backup" / "MITGLIED.DAT"));
    WriteHost(description(), Description());
  }

  static std::string Description() {
    return "# a vendor's medium\n"
           "[catalog]\n"
           "catalog/text.txt.src\n"
           "\n"
           "[package]\n"
           "\\WKIVROD\\KIVRO-Programm.txt                  programm/KIVRO-Programm.txt\n"
           "\"\\WKIVROD\\TDB\\Übersicht der Beiträge.txt\"   \"programm/Übersicht der Beiträge.txt\"\n"
           "\\WKIVROD\\EXPORT\\leer.txt                     programm/leer.txt\n"
           "\n"
           "[documents]\n"
           "KIVRO-Handbuch.pdf                     doku/handbuch.pdf\n"
           "\"Informationen zu KIVRO-Demo.pdf\"      doku/informationen.pdf\n"
           "\"Ratgeber für Vereinsbuchführung.pdf\"  doku/ratgeber.pdf\n"
           "\"Struktur des Kontenrahmens.pdf\"       doku/kontenrahmen.pdf\n"
           "\n"
           "[initial set]\n"
           "2697  \\WKIVROD\\MIT\\STAMM.DAT     daten/STAMM.DAT\n"
           "512   \\WKIVROD\\MIT\\MITGLIED.DAT  daten/MITGLIED.DAT\n";
  }

  fs::path vendor() const { return temp_.path() / "vendor"; }
  fs::path description() const { return vendor() / "kivro.medium"; }
  fs::path out() const { return temp_.path() / "cd"; }

  support::ProgramRun Build(const fs::path& desc, const fs::path& outDir) {
    return RunProgram({kTool, "build", desc.string(), outDir.string()});
  }
  support::ProgramRun Check(const fs::path& medium) { return RunProgram({kTool, "check", medium.string()}); }

  // Every file below the temporary folder but the vendor's, with its content.
  std::map<std::string, std::string> Outputs() const {
    std::map<std::string, std::string> files;
    for (const std::string& f : ListHost(temp_.path()))
      if (f.rfind("vendor/", 0) != 0) files[f] = ReadHost(temp_.path() / f);
    return files;
  }

  support::TempFolder temp_{"kivro-vendor"};
};

const std::vector<std::string> kMediumFiles = {
    "HRZ00000.001", "HRZ00000.W01", "Informationen zu KIVRO-Demo.pdf", "KIVRO-Handbuch.pdf",
    "Ratgeber für Vereinsbuchführung.pdf", "SHA256SUMS", "Struktur des Kontenrahmens.pdf", "k_ivroD.000", "k_ivroD.dat"};

TEST_F(Vendor, BuildsAMediumThatSha256sumAndTheCheckPass) {
  support::ProgramRun b = Build(description(), out());
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_THAT(b.out, HasSubstr("package      4 entries"));
  EXPECT_THAT(b.out, HasSubstr("documents    4 of 4"));
  EXPECT_THAT(b.out, HasSubstr("initial set  HRZ00000, 2 files"));
  EXPECT_THAT(b.out, HasSubstr("SHA256SUMS   8 files, each as summed"));
  EXPECT_THAT(b.out, HasSubstr(out().string() + ": in place"));
  EXPECT_EQ(ListHost(out()), kMediumFiles);
  EXPECT_TRUE(SameBytes(ReadHost(out() / "KIVRO-Handbuch.pdf"), ReadHost(vendor() / "doku" / "handbuch.pdf")));
  // Made with the umask's permissions, as any new folder, not the 0700 of a temporary one.
  struct stat st {};
  ASSERT_EQ(::stat(out().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  support::ProgramRun sums = RunProgram({"sha256sum", "-c", "SHA256SUMS"}, out());
  EXPECT_EQ(sums.code, 0) << sums.out << sums.err;
  EXPECT_THAT(sums.out, HasSubstr("k_ivroD.dat: OK"));
  support::ProgramRun c = Check(out());
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_THAT(c.out, HasSubstr(out().string() + ": the setup installs this medium"));

  // Built again over itself with a file changed: the new medium takes the folder's place whole,
  // and nothing is left beside it.
  WriteHost(vendor() / "programm" / "KIVRO-Programm.txt", "KIVRO 1.3\n");
  const std::string before = ReadHost(out() / "k_ivroD.dat");
  b = Build(description(), out());
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(ReadHost(out() / "k_ivroD.dat"), before);
  EXPECT_THAT(ReadHost(out() / "k_ivroD.dat"), HasSubstr("KIVRO 1.3"));
  EXPECT_EQ(ListHost(out()), kMediumFiles);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(temp_.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"cd", "vendor"}));
}

// Every fault of a description in one run, each with its line; the medium there stays as it was
// and nothing is left beside it.
TEST_F(Vendor, NamesEveryFaultOfADescriptionInOneRunAndKeepsTheMediumThere) {
  ASSERT_EQ(Build(description(), out()).code, 0);
  WriteHost(vendor() / "catalog" / "ohne-hilfe.src", "E 1 Fehler\nF 1 Frage\nI 1 Info\nK 1 K\nT 1 T\nU 1 U\n");
  WriteHost(vendor() / "daten" / "ALT.DAT", Master("0.9"));
  WriteHost(vendor() / "daten" / "KURZ.DAT", std::string(100, 'x'));
  struct Line {
    std::string text;
    std::string fault;  // expected in the message of this line; empty: no fault
  };
  const std::vector<Line> lines = {
      {"stray line", "a line before the first section"},
      {"[catalog]", ""},
      {"catalog/ohne-hilfe.src", ""},  // its fault names the source's own line
      {"[package]", ""},
      {"\\WKIVROD\\DATEN\\x.txt programm/leer.txt", "a folder the setup does not create"},
      {"\\WKIVROD\\MIT\\STAMM.DAT programm/leer.txt", "the user's data"},
      {"\\WKIVROD\\a.txt programm/leer.txt", ""},
      {"\"\\WKIVROD\\A.TXT.\" programm/leer.txt", "the same file on the target drive"},
      {"\\WKIVROD\\fehlt.txt programm/fehlt.txt", "No such file"},
      {"\"\\WKIVROD\\offen.txt programm/leer.txt", "a quote is not closed"},
      {"\\WKIVROD\\€uro.txt", "[package] lines are TARGET FILE"},
      {"[documents]", "[documents] lacks Struktur des Kontenrahmens.pdf"},
      {"KIVRO-Handbuch.pdf doku/handbuch.pdf", ""},
      {"Handbuch.pdf doku/handbuch.pdf", "is no document the setup copies"},
      {"\"Informationen zu KIVRO-Demo.pdf\" doku/informationen.pdf", ""},
      {"\"Ratgeber für Vereinsbuchführung.pdf\" doku/fehlt.pdf", "No such file"},
      {"[initial set]", ""},
      {"0 \\WKIVROD\\MIT\\X.DAT daten/MITGLIED.DAT", "record size '0' is not a number from 1 to 64512"},
      {"512 \\WKIVROD\\X.DAT daten/MITGLIED.DAT", "not a file name in \\WKIVROD\\MIT\\"},
      {"100 \\WKIVROD\\MIT\\KURZ.DAT daten/KURZ.DAT", ""},
      {"64 \\WKIVROD\\MIT\\kurz.dat daten/KURZ.DAT", "holds 100 bytes, not a whole number of 64-byte records"},
      {"2697 \\WKIVROD\\MIT\\STAMM.DAT daten/ALT.DAT", "UPDATE auf Version 1.0"},
      {"[extras]", "no section [extras]"},
      {"\\WKIVROD\\x.txt programm/leer.txt", ""},  // in a refused section: not looked at
  };
  std::string text;
  for (const Line& l : lines) text += l.text + "\n";
  const fs::path bad = vendor() / "bad.medium";
  WriteHost(bad, text);
  const auto before = Outputs();

  support::ProgramRun b = Build(bad, out());
  EXPECT_EQ(b.code, 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "kivro-medium: " + bad.string() + ":" + std::to_string(i + 1) + ": ";
    std::string messages;  // every message of this line
    std::istringstream err(b.err);
    for (std::string m; std::getline(err, m);)
      if (m.rfind(at, 0) == 0) messages += m + "\n";
    if (lines[i].fault.empty())
      EXPECT_EQ(messages, "") << "line " << i + 1 << " (" << lines[i].text << ")";
    else
      EXPECT_THAT(messages, HasSubstr(lines[i].fault)) << "line " << i + 1 << " (" << lines[i].text << ") in\n" << b.err;
  }
  // The catalog source's own fault, with its file and line.
  EXPECT_THAT(b.err, HasSubstr((vendor() / "catalog" / "ohne-hilfe.src").string() + ":3: no category H"));
  EXPECT_THAT(b.err, HasSubstr("refused, "));
  EXPECT_EQ(Outputs(), before) << "the medium there changed, or something was left beside it";
}

// OUTDIR is taken only when it is new, empty or a medium: a folder of anything else, a link or a
// plain file stays as it was, and the build leaves nothing beside it.
TEST_F(Vendor, ReplacesOnlyANewOrEmptyFolderOrAMedium) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool built;
    const char* refusal;
  };
  const Case cases[] = {
      {"new", [](const fs::path&) {}, true, ""},
      {"empty", [](const fs::path& p) { fs::create_directories(p); }, true, ""},
      {"a medium without sums", [](const fs::path& p) { WriteHost(p / "k_ivroD.dat", "old"); }, true, ""},
      {"a medium and the vendor's notes", [](const fs::path& p) {
         WriteHost(p / "k_ivroD.dat", "old");
         WriteHost(p / "notizen.txt", "keep me");
       }, false, "holds \"notizen.txt\", which is no file of a medium"},
      {"a folder in it", [](const fs::path& p) { fs::create_directories(p / "k_ivroD.000"); }, false, "which is no file of a medium"},
      {"a link to a folder", [this](const fs::path& p) {
         fs::create_directories(temp_.path() / "elsewhere");
         fs::create_directory_symlink(temp_.path() / "elsewhere", p);
       }, false, "is a link; name the folder itself"},
      {"a plain file", [](const fs::path& p) { WriteHost(p, "a file"); }, false, "is no folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(out(), ec);
    fs::remove_all(temp_.path() / "elsewhere", ec);
    c.make(out());
    const auto before = Outputs();
    support::ProgramRun b = Build(description(), out());
    if (c.built) {
      EXPECT_EQ(b.code, 0) << b.err;
      EXPECT_EQ(ListHost(out()), kMediumFiles);
    } else {
      EXPECT_EQ(b.code, 1);
      EXPECT_THAT(b.err, HasSubstr(c.refusal));
      EXPECT_EQ(Outputs(), before);
    }
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(temp_.path())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    std::vector<std::string> expected = {"cd", "vendor"};
    if (fs::exists(fs::symlink_status(temp_.path() / "elsewhere"))) expected = {"cd", "elsewhere", "vendor"};
    EXPECT_EQ(beside, expected);
  }
}

// OUTDIR swapped with a link to another folder of the vendor's again and again while media are
// built over it: whatever the moment, the build removes only the earlier medium it checked, never
// a file of the folder swapped in, though that folder holds a file of a medium's name.
TEST_F(Vendor, ReplacingAMediumRemovesNothingOfAFolderSwappedIn) {
  const fs::path mine = temp_.path() / "mine", link = temp_.path() / "swap";
  WriteHost(mine / "KIVRO-Handbuch.pdf", "the vendor's own handbook");
  WriteHost(mine / "notizen.txt", "keep me");
  ASSERT_EQ(Build(description(), out()).code, 0);
  fs::create_directory_symlink(mine, link);
  int placed = 0;
  {
    support::ChildHolder swapper(support::Swapping(out(), link));
    ASSERT_TRUE(swapper.held());
    for (int i = 0; i < 60 && HasFailure() == false; ++i) {
      placed += Build(description(), out()).code == 0;
      EXPECT_EQ(ListHost(mine), (std::vector<std::string>{"KIVRO-Handbuch.pdf", "notizen.txt"})) << "run " << i + 1;
      EXPECT_EQ(ReadHost(mine / "KIVRO-Handbuch.pdf"), "the vendor's own handbook") << "run " << i + 1;
    }
  }
  EXPECT_GT(placed, 0);
  std::printf("%d of 60 builds placed their medium\n", placed);
}

// The check reads a medium as the setup does and names every fault in one run; what the setup
// passes over is a warning, and a medium with warnings alone passes.
TEST_F(Vendor, TheCheckNamesEveryFaultOfAMediumInOneRun) {
  ASSERT_EQ(Build(description(), out()).code, 0);
  const fs::path m = out();
  auto flip = [&](const char* name, std::size_t at) {
    std::string b = ReadHost(m / name);
    b[at] = char(b[at] ^ 1);
    WriteHost(m / name, b);
  };
  // Warnings only: a document that is no PDF, bytes after the last block, no sums.
  fs::remove(m / "SHA256SUMS");
  WriteHost(m / "KIVRO-Handbuch.pdf", "kein PDF");
  WriteHost(m / "k_ivroD.dat", ReadHost(m / "k_ivroD.dat") + "xyz");
  support::ProgramRun c = Check(m);
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_THAT(c.err, HasSubstr("KIVRO-Handbuch.pdf: warning: does not begin as a PDF document"));
  EXPECT_THAT(c.err, HasSubstr("k_ivroD.dat: warning: bytes after the last block"));
  EXPECT_THAT(c.err, HasSubstr("SHA256SUMS: warning: missing"));
  EXPECT_THAT(c.out, HasSubstr(": the setup installs this medium (3 warnings)"));

  // Faults, all at once.
  ASSERT_EQ(Build(description(), out()).code, 0);
  flip("k_ivroD.dat", 100);                                          // differs from its sum
  fs::remove(m / "Struktur des Kontenrahmens.pdf");                  // a document missing
  WriteHost(m / "SHA256SUMS", ReadHost(m / "SHA256SUMS") + "kaputt\n");  // a line that is no sum
  std::string set = ReadHost(m / "HRZ00000.001");
  WriteHost(m / "HRZ00000.001", set.substr(0, set.size() - 1));      // the set's length
  c = Check(m);
  EXPECT_EQ(c.code, 1);
  EXPECT_THAT(c.err, HasSubstr("k_ivroD.dat differs from its sum"));
  EXPECT_THAT(c.err, HasSubstr("Struktur des Kontenrahmens.pdf: missing: the setup installs KIVRO without this document"));
  EXPECT_THAT(c.err, HasSubstr("SHA256SUMS:9: not a line of sha256sum's format"));
  EXPECT_THAT(c.err, HasSubstr("HRZ00000.W01: the restore refuses this set"));
  EXPECT_THAT(c.err, HasSubstr("SHA256SUMS:6: Struktur des Kontenrahmens.pdf missing; the setup refuses the medium (\"Fehler :7/2\")"));
  EXPECT_THAT(c.out, HasSubstr(": 6 faults; the setup would not install it as meant"));
}

}  // namespace
