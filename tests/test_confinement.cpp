// Confinement: whatever a package or a backup set names, and whatever links wait on the drives,
// a whole installation creates, changes and removes nothing outside the folders of the drive
// table's target drives. (The guard's lock folder has its cases in test_guard.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/road.h"
#include "support/same_bytes.h"
#include "support/setup_world.h"

using support::SameBytes;

namespace fs = std::filesystem;

namespace {

bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

// Everything below a folder, except the names given at its top: type, size, modification time
// and link target of each entry. Links are listed, never followed.
std::map<std::string, std::string> Listing(const fs::path& dir, const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    if (std::find(skip.begin(), skip.end(), rel.begin()->string()) != skip.end()) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) d += "-> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode))
      d += std::to_string(st.st_size) + " bytes, " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    out[rel.string()] = d;
  }
  return out;
}

std::string Diff(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string d;
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end()) d += "  removed " + k + "\n";
    else if (it->second != v) d += "  changed " + k + ": " + v + " -> " + it->second + "\n";
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) d += "  created " + k + "\n";
  return d;
}

// Host places a climbing or absolute name might reach, far from the world's folder.
std::vector<fs::path> Probes(const road::RoadWorld& w) {
  std::vector<fs::path> p;
  for (const char* n : {"kivro-conf", "kivro-conf.txt"}) {
    p.push_back(fs::path("/") / n);
    p.push_back(fs::path("/etc") / n);
    p.push_back(w.root().parent_path() / n);
    p.push_back(fs::path("/host/share") / n);
    p.push_back(fs::path("/host"));
  }
  return p;
}

// ---- whole installations over hostile names ------------------------------------------------------

enum class Where { PackageName, SetPath, Planted };

struct Case {
  const char* what;
  Where where;
  std::string name;                              // raw bytes of the name (Windows-1252)
  int lengthByte = -1;                           // written instead of the name's length when >= 0
  std::function<void(const road::RoadWorld&)> plant = {};  // links placed on the drives before the run
};

// Renames entry 2 of the package directory on the medium; its blocks stay as they are.
void RenamePackageEntry(const road::RoadWorld& w, const Case& c) {
  std::string dir = support::ReadHost(w.medium() / "k_ivroD.000");
  const std::size_t at = 1 + 63 * 1;
  dir[at] = char(c.lengthByte >= 0 ? c.lengthByte : int(std::min<std::size_t>(c.name.size(), 60)));
  dir.replace(at + 1, 60, (c.name + std::string(60, '\0')).substr(0, 60));
  std::FILE* f = std::fopen((w.medium() / "k_ivroD.000").c_str(), "wb");
  std::fwrite(dir.data(), 1, dir.size(), f);
  std::fclose(f);
}

// Gives entry 2 of the initial set's directory file on the medium another path.
void RenameSetEntry(const road::RoadWorld& w, const Case& c) {
  std::string dir = support::ReadHost(w.medium() / "HRZ00000.W01");
  const std::size_t at = 8 + 48 * 1 + 1;
  dir[at] = char(c.lengthByte >= 0 ? c.lengthByte : int(std::min<std::size_t>(c.name.size(), 40)));
  dir.replace(at + 1, 40, (c.name + std::string(40, '\0')).substr(0, 40));
  std::FILE* f = std::fopen((w.medium() / "HRZ00000.W01").c_str(), "wb");
  std::fwrite(dir.data(), 1, dir.size(), f);
  std::fclose(f);
}

TEST(Confinement, NothingOutsideTheTargetDrivesChangesWhateverTheNames) {
  if (!HaveMedium()) GTEST_SKIP() << "the demo medium has not been built";
  const std::string long60 = "\\WKIVROD\\" + std::string(51, 'L');
  const Case cases[] = {
      // Names in the package.
      {"climbing above the drive", Where::PackageName, "..\\..\\..\\..\\kivro-conf.txt"},
      {"climbing from the product folder", Where::PackageName, "\\WKIVROD\\..\\..\\..\\..\\..\\kivro-conf.txt"},
      {"climbing with host slashes", Where::PackageName, "../../../../../../kivro-conf.txt"},
      {"into the folder beside the drives", Where::PackageName, "\\..\\..\\outside\\keep.txt"},
      {"absolute host path", Where::PackageName, "/etc/kivro-conf"},
      {"network name", Where::PackageName, "\\\\host\\share\\kivro-conf"},
      {"another drive", Where::PackageName, "C:\\kivro-conf.txt"},
      {"the medium's drive", Where::PackageName, "E:\\k_ivroD.dat"},
      {"a drive-relative name", Where::PackageName, "E:kivro-conf.txt"},
      {"a stream suffix", Where::PackageName, "\\WKIVROD\\LIESMICH.TXT:evil"},
      {"reserved characters", Where::PackageName, "\\WKIVROD\\a<b>c|d\"e*f?.txt"},
      {"a device name", Where::PackageName, "\\WKIVROD\\CON"},
      {"control characters and a NUL", Where::PackageName, std::string("\\WKIVROD\\a\x01\x1f\0b.txt", 17)},
      {"a name of 60 characters", Where::PackageName, long60},
      {"a length byte above 60", Where::PackageName, long60, 200},
      // Paths in the backup set's directory.
      {"set path climbing out of the data folder", Where::SetPath, "\\WKIVROD\\MIT\\..\\..\\..\\kivro-conf"},
      {"set path into the folder beside the drives", Where::SetPath, "\\..\\..\\outside\\WKIVROD\\MIT\\X.DAT"},
      {"set path absolute on the host", Where::SetPath, "/etc/kivro-conf"},
      {"set path with a network name", Where::SetPath, "\\\\host\\share\\kivro-conf"},
      {"set path with a drive letter", Where::SetPath, "C:\\WKIVROD\\MIT\\X.DAT"},
      {"set path below another folder", Where::SetPath, "\\WKIVROD\\TDB\\text.txt"},
      {"set path with reserved characters", Where::SetPath, "\\WKIVROD\\MIT\\A<B>|*?.DAT"},
      {"set path with a subfolder", Where::SetPath, "\\WKIVROD\\MIT\\SUB\\X.DAT"},
      {"set path of 40 characters", Where::SetPath, "\\WKIVROD\\MIT\\" + std::string(27, 'X')},
      {"set path length byte above 40", Where::SetPath, "\\WKIVROD\\MIT\\" + std::string(27, 'X'), 90},
      // Links waiting on the drives.
      {"the product folder is a link outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) { fs::create_directory_symlink(w.outside() / "WKIVROD", w.drive('D') / "WKIVROD"); }},
      {"the data folder is a link outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) {
         fs::create_directories(w.drive('D') / "WKIVROD");
         fs::create_directory_symlink(w.outside() / "WKIVROD" / "MIT", w.drive('D') / "WKIVROD" / "MIT");
       }},
      {"the catalog is a link to a file outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "TDB");
         fs::create_symlink(w.outside() / "keep.txt", w.drive('D') / "WKIVROD" / "TDB" / "text.txt");
       }},
      {"the restore's temporary name of the master file is a link to a file outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "MIT");
         fs::create_symlink(w.outside() / "WKIVROD" / "MIT" / "STAMM.DAT", w.drive('D') / "WKIVROD" / "MIT" / "RST01.$$$");
       }},
      {"the restore's plan is a link to a file outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) {
         fs::create_directories(w.drive('D') / "WKIVROD");
         fs::create_symlink(w.outside() / "keep.txt", w.drive('D') / "WKIVROD" / "MIT.$$$");
       }},
      {"the existing master file is a link to a file outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "MIT");
         fs::create_symlink(w.outside() / "WKIVROD" / "MIT" / "STAMM.DAT", w.drive('D') / "WKIVROD" / "MIT" / "stamm.dat");
       }},
      {"the backup folder is a link outside", Where::Planted, "", -1,
       [](const road::RoadWorld& w) { fs::create_directory_symlink(w.outside(), w.drive('C') / "WSICH-KIVROD"); }},
  };
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    road::RoadWorld w(road::Road::Typical);
    if (c.where == Where::PackageName) RenamePackageEntry(w, c);
    if (c.where == Where::SetPath) RenameSetEntry(w, c);
    if (c.plant) c.plant(w);
    std::map<fs::path, bool> probed;
    for (const fs::path& p : Probes(w)) probed[p] = fs::exists(fs::symlink_status(p));
    // The watched folder holds the drive table, the medium, the folder beside the drives and the
    // links planted on the drives; only the targets' own folders may change.
    const std::vector<std::string> targets = {"drive_c", "drive_d", "locks", "boxes.log"};
    const auto before = Listing(w.root(), targets);
    const harness::Outcome o = harness::Run(w.places());
    ++runs;
    EXPECT_TRUE(o.exitedZero()) << o.describe();
    EXPECT_EQ(Diff(before, Listing(w.root(), targets)), "") << o.describe();
    for (const auto& [p, existed] : probed) EXPECT_EQ(fs::exists(fs::symlink_status(p)), existed) << p;
    // The run never claims success over a name it refused.
    if (c.where == Where::Planted) {
      EXPECT_FALSE(o.saw("(32)")) << "the installation was reported over links leading outside\n" << o.describe();
    }
    std::printf("%-50s %s\n", c.what, o.describe().c_str());
  }
  std::printf("%d whole runs\n", runs);
}

// ---- links on the target drives -----------------------------------------------------------------

// Names the installation creates, renames or erases, planted as links that stay on the drives and
// lead to the master file, the catalog and the backup set, and a packed file's name that is a
// second name (a hard link) of a file outside: the run acts on the names; the files they lead to
// stay whole, and the installation still succeeds. Each alone (a run stopped by one never reaches
// the next), then all at once.
TEST(Confinement, LinksOnTheDrivesNeverRedirectAWriteOrAnErase) {
  if (!HaveMedium()) GTEST_SKIP() << "the demo medium has not been built";
  using Plant = std::function<void(const road::RoadWorld&)>;
  auto link = [](const char* to, char drive, const char* name) -> Plant {
    return [=](const road::RoadWorld& w) {
      fs::create_directories((w.drive(drive) / name).parent_path());
      fs::create_symlink(to, w.drive(drive) / name);
    };
  };
  const Plant hardLink = [](const road::RoadWorld& w) {
    // A program file of the package whose name is a second name of a file outside.
    const auto packed = setupworld::PackedFiles(w.medium());
    ASSERT_GE(packed.size(), 2u);
    const fs::path name = setupworld::HostOf(w.drive('D'), packed[1].first);
    fs::create_directories(name.parent_path());
    fs::create_hard_link(w.outside() / "keep.txt", name);
  };
  std::vector<std::pair<const char*, Plant>> cases = {
      {"\\WKIVROD\\ddd to the master file (erased at the end)", link("MIT/STAMM.DAT", 'D', "WKIVROD/ddd")},
      {"\\WKIVROD\\bbb1 to the master file (a report list)", link("MIT/STAMM.DAT", 'D', "WKIVROD/bbb1")},
      {"kivrocopy.$$$ to the catalog (the documents' copy)", link("TDB/text.txt", 'D', "WKIVROD/kivrocopy.$$$")},
      {"RST01.$$$ to the catalog (the restored master)", link("../TDB/text.txt", 'D', "WKIVROD/MIT/RST01.$$$")},
      {"MIT.$$$ to the catalog (the restore's plan)", link("TDB/text.txt", 'D', "WKIVROD/MIT.$$$")},
      {"C:\\xxx to the backup set (the drive's probe)", link("WSICH-KIVROD/HRZ00000.W01", 'C', "xxx")},
      {"a packed file's name is a second name of a file outside", hardLink},
  };
  std::vector<Plant> all;
  for (const auto& [what, plant] : cases) all.push_back(plant);
  cases.emplace_back("all of them at once", [all](const road::RoadWorld& w) {
    for (const Plant& p : all) p(w);
  });

  const std::vector<std::string> targets = {"drive_c", "drive_d", "locks", "boxes.log"};
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    road::RoadWorld w(road::Road::Typical);
    plant(w);
    const std::string outside = support::ReadHost(w.outside() / "keep.txt");
    const auto before = Listing(w.root(), targets);
    const harness::Outcome o = harness::Run(w.places());
    EXPECT_TRUE(o.exitedZero()) << o.describe();
    EXPECT_TRUE(o.saw("(9415)") && o.saw("(32)")) << "the installation and its restore succeed\n" << o.describe();
    EXPECT_EQ(Diff(before, Listing(w.root(), targets)), "") << o.describe();
    EXPECT_TRUE(SameBytes(support::ReadHost(w.outside() / "keep.txt"), outside));
    EXPECT_EQ(road::DataSetRestored(w), std::vector<std::string>{}) << o.describe();
    EXPECT_EQ(road::PackedFilesWhole(w), std::vector<std::string>{}) << o.describe();
    for (const char* n : {"HRZ00000.W01", "HRZ00000.001"})
      EXPECT_TRUE(support::ReadHost(w.drive('C') / "WSICH-KIVROD" / n) == support::ReadHost(w.medium() / n))
          << n << " on C is not the medium's";
  }
}
// ---- folders swapped while the installation runs -------------------------------------------------

// Another process swaps a folder that the run writes into with a link to a folder outside, again
// and again, from the moment the setup has made it: the product folder, the catalog's folder and a
// program folder (the extraction), the data folder (the restore). Whatever the run does meanwhile (it may well
// fail), it ends in a designed way and nothing arrives outside. A few whole runs for each folder,
// each with swaps from start to end.
TEST(Confinement, AFolderSwappedWithALinkOutsideDuringTheRunLetsNothingOut) {
  if (!HaveMedium()) GTEST_SKIP() << "the demo medium has not been built";
  const std::vector<std::string> targets = {"drive_c", "drive_d", "locks", "boxes.log"};
  int restores = 0;
  for (const char* folder : {"WKIVROD", "WKIVROD/TDB", "WKIVROD/EXPORT", "WKIVROD/MIT"}) {
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(std::string(folder) + ", run " + std::to_string(run));
      road::RoadWorld w(road::Road::Typical);
      const fs::path swapped = w.drive('D') / folder, link = swapped.parent_path() / "swap";
      const fs::path target = w.outside() / "swapped" / folder;
      fs::create_directories(target);
      const auto before = Listing(w.root(), targets);
      harness::Outcome o;
      {
        support::ChildHolder swapper([&] {
          std::thread([=] {
            for (;;) {
              // The link appears once the setup has made the product folder; after an exchange its
              // name holds the folder and the next exchange goes the other way.
              (void)::symlink(target.c_str(), link.c_str());
              ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
              ::sched_yield();
            }
          }).detach();
          return true;
        });
        ASSERT_TRUE(swapper.held());
        o = harness::Run(w.places());
      }
      restores += o.marks.count("restore") > 0;
      EXPECT_TRUE(o.exitedZero()) << o.describe();
      EXPECT_EQ(Diff(before, Listing(w.root(), targets)), "") << o.describe();
      std::printf("%s, run %d: %s\n", folder, run, o.describe().c_str());
    }
  }
  std::printf("%d runs reached the restore\n", restores);
  EXPECT_GT(restores, 0) << "no run wrote into the data folder";
}

}  // namespace
