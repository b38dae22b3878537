// The real kivro-setup in a real X server (Xvfb), driven by a real X client (xdotool), in a
// temporary drive table: judged by its exit code, the files on disk and screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/map_watch.h"
#include "support/same_bytes.h"
#include "support/setup_world.h"
#include "support/xscreen.h"

using namespace setupworld;
using support::ReadHost;
using support::ListHost;
using support::SameBytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using xscreen::Have;
using xscreen::Sh;

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import")) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    if (DemoMedium().empty()) GTEST_SKIP() << "the build has not made the demo medium";
    display_ = xscreen::StartScreen(1280, 1024, false);
    ASSERT_TRUE(display_) << "Xvfb did not take clients";
    world_ = std::make_unique<DriveWorld>("CDE");
    medium_ = world_->drive('E');
    CopyMedium(DemoMedium(), medium_);
    shots_ = world_->root() / "screenshots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    // A failure says what the server, the setups and the screen were at its end.
    if (HasFailure() && display_) {
      std::string report = display_->Describe();
      for (const auto& [p, log] : started_) {
        report += "\nkivro-setup " + std::to_string(p) + ": ";
        if (running_.count(p) && Wait(p, 0ms) == -1) report += "still runs";
        else report += "ended with " + ended_[p];
        const std::string err = support::ReadHost(log);
        report += err.empty() ? "; nothing on its standard error" : "; its standard error:\n" + err;
      }
      std::printf("%s\n", report.c_str());
    }
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  pid_t Start() {
    const fs::path log = world_->root() / ("setup-" + std::to_string(started_.size() + 1) + ".stderr");
    pid_t p = support::StartProgram(KIVRO_SETUP_EXE, medium_, {{"QT_QPA_PLATFORM", "xcb"}}, log);
    running_.insert(p);
    started_.emplace_back(p, log);
    return p;
  }
  // Exit code, or -1 when the process has not ended in time.
  int Wait(pid_t p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    do {
      if (waitpid(p, &status, WNOHANG) == p) {
        running_.erase(p);
        ended_[p] = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }
  std::string FindWindow(const std::string& regex, std::chrono::milliseconds limit = 30s) {
    return xscreen::FindWindow(regex, limit);
  }

  // Screenshot of one window; returns its size as "WxH".
  std::string Shot(const std::string& id, const std::string& name) {
    return xscreen::Shot(id, (shots_ / (std::to_string(++shots_taken_) + "-" + name + ".png")).string());
  }

  // Confirms every box until the process ends (with Return, or the key boxKeys_ gives for a text
  // of its caption): boxes carry their number in the caption, or the program's title; the other
  // windows close by themselves. Returns the window names seen.
  std::vector<std::string> ConfirmUntilEnd(pid_t p, const std::string& mainId, int& exitCode) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    const std::regex box(R"(\(\d+\)$|^KIVRO-Setup$)");
    auto end = std::chrono::steady_clock::now() + 120s;
    exitCode = -1;
    while (std::chrono::steady_clock::now() < end) {
      exitCode = Wait(p, 100ms);
      if (exitCode != -1) break;
      std::string ids = Sh("xdotool search --onlyvisible --name '.'");
      std::istringstream in(ids);
      for (std::string id; in >> id;) {
        if (id == mainId) continue;
        std::string name = Sh("xdotool getwindowname " + id);
        if (seen.insert(id).second) {
          names.push_back(name);
          std::this_thread::sleep_for(200ms);
          Shot(id, "window");
        }
        if (std::regex_search(name, box)) {
          Sh("xdotool windowfocus " + id);
          std::this_thread::sleep_for(100ms);
          std::string key = "Return";
          for (const auto& [text, other] : boxKeys_)
            if (name.find(text) != std::string::npos) key = other;
          Sh("xdotool key " + key);
          std::this_thread::sleep_for(200ms);
        }
      }
    }
    return names;
  }

  std::unique_ptr<xscreen::Screen> display_;
  std::unique_ptr<DriveWorld> world_;
  fs::path medium_, shots_;
  std::set<pid_t> running_;
  std::vector<std::pair<pid_t, fs::path>> started_;  // each setup started, with its standard error
  std::map<pid_t, std::string> ended_;                // how each ended
  int shots_taken_ = 0;
  std::map<std::string, std::string> boxKeys_;
};

bool AnyHas(const std::vector<std::string>& names, const std::string& text) {
  for (auto& n : names)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(E2e, TypicalRoadOnDriveD) {
  pid_t setup = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty()) << "the setup window did not appear";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Shot(main, "setup"), "556x380");

  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
  Sh("xdotool type --delay 30 d");  // typed in lower case: the field makes it upper case
  std::this_thread::sleep_for(200ms);
  Shot(main, "drive-D");
  Sh("xdotool mousemove --window " + main + " 184 348 click 1");

  int code = -1;
  std::vector<std::string> windows = ConfirmUntilEnd(setup, main, code);
  std::string seenNames;
  for (auto& n : windows) seenNames += " [" + n + "]";
  ASSERT_EQ(code, 0) << "windows seen:" << seenNames << "; screenshots in " << shots_;
  EXPECT_TRUE(AnyHas(windows, "(9415)"));
  EXPECT_TRUE(AnyHas(windows, "(32)"));
  EXPECT_FALSE(AnyHas(windows, "KIVRO-Setup")) << "no plain box on the typical road";

  const fs::path d = world_->drive('D');
  for (auto& [name, content] : PackedFiles(medium_)) EXPECT_TRUE(SameBytes(ReadHost(HostOf(d, name)), content)) << name;
  for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf", "Ratgeber für Vereinsbuchführung.pdf",
                          "Struktur des Kontenrahmens.pdf"})
    EXPECT_TRUE(SameBytes(ReadHost(d / "WKIVROD" / doc), ReadHost(medium_ / doc))) << doc;
  for (const char* set : {"HRZ00000.W01", "HRZ00000.001"})
    EXPECT_TRUE(SameBytes(ReadHost(world_->drive('C') / "WSICH-KIVROD" / set), ReadHost(medium_ / set))) << set;
  for (const char* f : {"STAMM.DAT", "MITGLIED.DAT", "BANKEN.DAT", "KONTEN.DAT", "SPENDEN.DAT"})
    EXPECT_TRUE(SameBytes(ReadHost(d / "WKIVROD" / "MIT" / f), ReadHost(fs::path(KIVRO_SOURCE_DIR) / "data" / "backup" / f))) << f;
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(d / "WKIVROD" / ("bbb" + std::to_string(n))));
  EXPECT_GE(shots_taken_, 4);
}

TEST_F(E2e, EscBeforeOkEndsAtOnceWithoutClosingScreen) {
  pid_t setup = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty());
  std::this_thread::sleep_for(300ms);
  // Every window the server maps from the key on; no window manager, so the setup's own.
  xscreen::MapWatch watch;
  ASSERT_TRUE(watch.ok());
  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key Escape");
  EXPECT_EQ(Wait(setup, 30s), 0);
  watch.Sync();
  std::vector<std::string> mapped;
  uint32_t window = 0;
  bool isMapped = false;
  for (std::string title; watch.Next(0ms, window, isMapped, title);)
    if (isMapped) mapped.push_back("\"" + title + "\"");
  EXPECT_EQ(mapped, std::vector<std::string>{}) << "no closing screen, no window at all after the key";
  EXPECT_EQ(ListHost(world_->drive('C')), std::vector<std::string>{});
  EXPECT_EQ(ListHost(world_->drive('D')), std::vector<std::string>{});
}

TEST_F(E2e, SecondCopyIsRefusedWhileTheFirstRuns) {
  pid_t first = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty());
  pid_t second = Start();
  // The guard's box: the platform's default caption, the program's name, not "KIVRO-Setup".
  std::string box = FindWindow("^kivro-setup$");
  ASSERT_FALSE(box.empty()) << "the second copy showed no box";
  Shot(box, "second-copy");
  EXPECT_EQ(Wait(second, 300ms), -1) << "the box waits for the user";
  Sh("xdotool windowfocus --sync " + box);
  Sh("xdotool key Return");
  EXPECT_EQ(Wait(second, 30s), 0);
  EXPECT_EQ(Wait(first, 200ms), -1) << "the first copy runs on";
  EXPECT_EQ(FindWindow("^Installationsprogramm für KIVRO", 1s), main);
  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key Escape");
  EXPECT_EQ(Wait(first, 30s), 0);
}

// ---- media made by kivro-medium, installed by the real setup ----------------------------------

support::ProgramRun Tool(const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(KIVRO_BINARY_DIR) + "/" + name);
  return support::RunProgram(args);
}

// A vendor's medium: German names, an empty file, a 20 MB file, files in three folders, the four
// documents and an initial set. Returns the description's path.
fs::path WriteVendorFiles(const fs::path& vendor) {
  const fs::path data = fs::path(KIVRO_SOURCE_DIR) / "data";
  support::WriteHost(vendor / "text.txt.src", ReadHost(data / "catalog" / "text.txt.src"));
  support::WriteHost(vendor / "programm" / fs::u8path("Übersicht der Beiträge.txt"), "Beiträge für 2026: 12 €\n");
  support::WriteHost(vendor / "programm" / fs::u8path("Größen.csv"), "Größe;Maß\n1;2\n");
  support::WriteHost(vendor / "programm" / "leer.txt", "");
  std::string big(20 * 1000 * 1000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  support::WriteHost(vendor / "programm" / "gross.bin", big);
  for (const char* d : {"handbuch", "informationen", "ratgeber", "kontenrahmen"})
    support::WriteHost(vendor / "doku" / (std::string(d) + ".pdf"), std::string("%PDF-1.4 ") + d + "\n%%EOF\n");
  for (const char* f : {"STAMM.DAT", "MITGLIED.DAT", "SPENDEN.DAT"})
    support::WriteHost(vendor / "daten" / f, ReadHost(data / "backup" / f));
  const fs::path description = vendor / fs::u8path("Förderverein.medium");
  support::WriteHost(description,
                     "# the medium of a Förderverein\n"
                     "[catalog]\n"
                     "text.txt.src\n"
                     "[package]\n"
                     "\\WKIVROD\\gross.bin                            programm/gross.bin\n"
                     "\"\\WKIVROD\\TDB\\Übersicht der Beiträge.txt\"   \"programm/Übersicht der Beiträge.txt\"\n"
                     "\\WKIVROD\\EXPORT\\Größen.csv                   programm/Größen.csv\n"
                     "\\WKIVROD\\EXPORT\\leer.txt                     programm/leer.txt\n"
                     "[documents]\n"
                     "KIVRO-Handbuch.pdf                     doku/handbuch.pdf\n"
                     "\"Informationen zu KIVRO-Demo.pdf\"      doku/informationen.pdf\n"
                     "\"Ratgeber für Vereinsbuchführung.pdf\"  doku/ratgeber.pdf\n"
                     "\"Struktur des Kontenrahmens.pdf\"       doku/kontenrahmen.pdf\n"
                     "[initial set]\n"
                     "2697  \\WKIVROD\\MIT\\STAMM.DAT      daten/STAMM.DAT\n"
                     "512   \\WKIVROD\\MIT\\MITGLIED.DAT   daten/MITGLIED.DAT\n"
                     "64    \\WKIVROD\\MIT\\SPENDEN.DAT    daten/SPENDEN.DAT\n");
  return description;
}

class MediumRoad : public E2e {
 protected:
  // The setup started on the medium, D typed, OK pressed and every box confirmed until it ends,
  // on empty drives C and D. The windows' captions; code gets the exit code.
  std::vector<std::string> InstallOnD(int& code) {
    for (char letter : {'C', 'D'})
      for (const auto& e : fs::directory_iterator(world_->drive(letter))) fs::remove_all(e.path());
    pid_t setup = Start();
    const std::string main = FindWindow("^Installationsprogramm für KIVRO");
    code = -1;
    if (main.empty()) return {"the setup window did not appear"};
    std::this_thread::sleep_for(300ms);
    Sh("xdotool windowfocus --sync " + main);
    Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
    Sh("xdotool type --delay 30 d");
    std::this_thread::sleep_for(200ms);
    Sh("xdotool mousemove --window " + main + " 184 348 click 1");
    return ConfirmUntilEnd(setup, main, code);
  }
  // Whether drive D and C's backup folder hold the medium in built as it was built, byte for
  // byte, as the tools read them: every packed file, the restored data set, the documents, the
  // initial set's pair. Empty when they do, otherwise what differs.
  std::string InstalledAsBuilt(const fs::path& built) {
    const fs::path d = world_->drive('D');
    std::string faults;
    support::ProgramRun pack = Tool("kivro-pack", {"verify", built.string(), d.string()});
    if (pack.code != 0) faults += "kivro-pack verify: " + pack.out + pack.err;
    support::ProgramRun set = Tool("kivro-backup", {"verify", built.string(), "0", d.string()});
    if (set.code != 0) faults += "kivro-backup verify: " + set.out + set.err;
    for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf",
                            "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"})
      if (ReadHost(d / "WKIVROD" / fs::u8path(doc)) != ReadHost(built / fs::u8path(doc))) faults += std::string(doc) + " differs; ";
    for (const char* f : {"HRZ00000.W01", "HRZ00000.001"})
      if (ReadHost(world_->drive('C') / "WSICH-KIVROD" / f) != ReadHost(built / f)) faults += std::string(f) + " on C differs; ";
    return faults;
  }
  void PutMedium(const fs::path& from) {
    for (const auto& e : fs::directory_iterator(medium_)) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), medium_ / e.path().filename());
  }
};

// The vendor's road from one description to an installed drive: build, check, the real setup onto
// D, then the tools find D and C byte for byte as built.
TEST_F(MediumRoad, ADescriptionWithGermanNamesAnEmptyAndA20MBFileInstallsByteForByte) {
  const fs::path description = WriteVendorFiles(world_->root() / "vendor");
  const fs::path built = world_->root() / "cd";
  support::ProgramRun b = Tool("kivro-medium", {"build", description.string(), built.string()});
  ASSERT_EQ(b.code, 0) << b.out << b.err;
  // The package's bytes: the catalog as compiled, the 20 MB file and the three small ones.
  const fs::path compiled = world_->root() / "catalog.compiled";
  ASSERT_EQ(Tool("kivro-catalog", {"compile", (description.parent_path() / "text.txt.src").string(), compiled.string()}).code, 0);
  std::uintmax_t packed = fs::file_size(compiled);
  for (const auto& e : fs::directory_iterator(description.parent_path() / "programm")) packed += e.file_size();
  EXPECT_NE(b.out.find("package      5 entries, " + std::to_string(packed) + " bytes"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find(built.string() + ": in place"), std::string::npos) << b.out;
  support::ProgramRun c = Tool("kivro-medium", {"check", built.string()});
  ASSERT_EQ(c.code, 0) << c.out << c.err;
  PutMedium(built);

  int code = -1;
  const std::vector<std::string> windows = InstallOnD(code);
  std::string seen;
  for (const std::string& w : windows) seen += " [" + w + "]";
  ASSERT_EQ(code, 0) << seen;
  EXPECT_TRUE(AnyHas(windows, "(9415)")) << seen;
  EXPECT_TRUE(AnyHas(windows, "(32)")) << seen;
  EXPECT_EQ(InstalledAsBuilt(built), "");
  const fs::path w = world_->drive('D') / "WKIVROD";
  EXPECT_EQ(fs::file_size(w / "gross.bin"), 20u * 1000 * 1000);
  EXPECT_EQ(fs::file_size(w / "EXPORT" / "leer.txt"), 0u);
  EXPECT_EQ(ReadHost(w / "TDB" / fs::u8path("Übersicht der Beiträge.txt")), "Beiträge für 2026: 12 €\n");
  EXPECT_EQ(ReadHost(w / "EXPORT" / fs::u8path("Größen.csv")), "Größe;Maß\n1;2\n");
}

// One table of media, each made from the same built medium: the check passes exactly those that
// the real setup installs as built. Every medium it refuses fails in the setup or lands wrongly;
// every one it passes lands byte for byte.
TEST_F(MediumRoad, TheCheckPassesExactlyTheMediaTheSetupInstallsAsBuilt) {
  const fs::path description = WriteVendorFiles(world_->root() / "vendor");
  const fs::path built = world_->root() / "cd";
  ASSERT_EQ(Tool("kivro-medium", {"build", description.string(), built.string()}).code, 0);
  auto edit = [&](const char* name, const std::function<void(std::string&)>& change) {
    std::string bytes = ReadHost(medium_ / name);
    change(bytes);
    support::WriteHost(medium_ / name, bytes);
  };
  auto noSums = [&] { fs::remove(medium_ / "SHA256SUMS"); };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool passes;
    std::map<std::string, std::string> keys = {};  // boxes answered otherwise than by Return
  };
  const Case cases[] = {
      {"as built", [] {}, true},
      {"without its sums", noSums, true},
      {"its names in capitals", [&] {
         for (const char* n : {"k_ivroD.000", "k_ivroD.dat", "HRZ00000.W01"}) {
           std::string upper = n;
           for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
           fs::rename(medium_ / n, medium_ / (upper + ".tmp"));
           fs::rename(medium_ / (upper + ".tmp"), medium_ / upper);
         }
       }, true},
      {"bytes after the last block, no sums", [&] {
         noSums();
         edit("k_ivroD.dat", [](std::string& b) { b += "Rest"; });
       }, true},
      {"a byte changed in the package", [&] { edit("k_ivroD.dat", [](std::string& b) { b[b.size() / 2] ^= 1; }); }, false},
      {"a byte changed in the initial set", [&] { edit("HRZ00000.001", [](std::string& b) { b[40] ^= 1; }); }, false},
      {"sums that leave the set out", [&] {
         edit("SHA256SUMS", [](std::string& b) {
           std::istringstream in(b);
           std::string kept;
           for (std::string l; std::getline(in, l);)
             if (l.find("HRZ") == std::string::npos) kept += l + "\n";
           b = kept;
         });
       }, false},
      {"a document missing, no sums", [&] {
         noSums();
         fs::remove(medium_ / "Struktur des Kontenrahmens.pdf");
       }, false},
      // The restore finds no set on C and asks for another drive until the user cancels.
      {"no initial set, no sums", [&] {
         noSums();
         fs::remove(medium_ / "HRZ00000.W01");
         fs::remove(medium_ / "HRZ00000.001");
       }, false, {{"(9910)", "Escape"}}},
      {"a target in a folder the setup does not create, no sums", [&] {
         noSums();
         edit("k_ivroD.000", [](std::string& b) {
           const std::string name = "\\WKIVROD\\DATEN\\gross.bin";
           b[1 + 63] = char(name.size());  // entry 2's name
           b.replace(1 + 63 + 1, name.size(), name);
         });
       }, false},
      {"a catalog without its help texts, no sums", [&] {
         noSums();
         edit("k_ivroD.dat", [](std::string& b) {
           // Entry 1 is the catalog in one block: records of 94 bytes after the block's length.
           const std::size_t length = uint8_t(b[0]) | uint8_t(b[1]) << 8;
           for (std::size_t at = 2; at + 94 <= 2 + length; at += 94)
             if (b[at] == 'H') b[at] = 'F';
         });
       }, false},
      {"a master record of version 0.9, no sums", [&] {
         noSums();
         edit("HRZ00000.001", [](std::string& b) {
           // STAMM.DAT is the set's first file: its first record's bytes start after the block's
           // count and the record's length.
           ASSERT_EQ(b.substr(4 + 263, 4), std::string("\x03") + "1.2");
           b.replace(4 + 264, 3, "0.9");
         });
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutMedium(built);
    c.make();
    boxKeys_ = c.keys;
    support::ProgramRun check = Tool("kivro-medium", {"check", medium_.string()});
    EXPECT_EQ(check.code, c.passes ? 0 : 1) << check.out << check.err;
    int code = -1;
    const std::vector<std::string> windows = InstallOnD(code);
    std::string seen;
    for (const std::string& w : windows) seen += " [" + w + "]";
    ASSERT_EQ(code, 0) << "the setup did not end:" << seen;
    const std::string landed = AnyHas(windows, "(32)") ? InstalledAsBuilt(built) : "no I 32;" + seen;
    if (c.passes)
      EXPECT_EQ(landed, "") << "the check passed it, the setup did not install it as built";
    else
      EXPECT_NE(landed, "") << "the check refused it, yet the setup installed it as built: " << check.err;
  }
}

}  // namespace
