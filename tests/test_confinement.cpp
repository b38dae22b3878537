// Confinement: whatever a package or a backup set names, and whatever links wait on the drives,
// a whole installation creates, changes and removes nothing outside the folders of the drive
// table's target drives. And the single-instance guard: a lock folder that is a link or belongs to
// another user is never followed nor used; the name then counts as free, without a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "installer/setupfrm.h"
#include "platform/win.h"
#include "support/modal_driver.h"
#include "support/road.h"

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

void WriteHost(const fs::path& p, const std::string& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Host places a climbing or absolute name might reach, far from the world's folder.
std::vector<fs::path> Probes(const road::World& w) {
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
  std::function<void(const road::World&)> plant = {};  // links placed on the drives before the run
};

// Renames entry 2 of the package directory on the medium; its blocks stay as they are.
void RenamePackageEntry(const road::World& w, const Case& c) {
  std::string dir = road::ReadFile(w.medium() / "k_ivroD.000");
  const std::size_t at = 1 + 63 * 1;
  dir[at] = char(c.lengthByte >= 0 ? c.lengthByte : int(std::min<std::size_t>(c.name.size(), 60)));
  dir.replace(at + 1, 60, (c.name + std::string(60, '\0')).substr(0, 60));
  std::FILE* f = std::fopen((w.medium() / "k_ivroD.000").c_str(), "wb");
  std::fwrite(dir.data(), 1, dir.size(), f);
  std::fclose(f);
}

// Gives entry 2 of the initial set's directory file on the medium another path.
void RenameSetEntry(const road::World& w, const Case& c) {
  std::string dir = road::ReadFile(w.medium() / "HRZ00000.W01");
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
       [](const road::World& w) { fs::create_directory_symlink(w.outside() / "WKIVROD", w.drive('D') / "WKIVROD"); }},
      {"the data folder is a link outside", Where::Planted, "", -1,
       [](const road::World& w) {
         fs::create_directories(w.drive('D') / "WKIVROD");
         fs::create_directory_symlink(w.outside() / "WKIVROD" / "MIT", w.drive('D') / "WKIVROD" / "MIT");
       }},
      {"the catalog is a link to a file outside", Where::Planted, "", -1,
       [](const road::World& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "TDB");
         fs::create_symlink(w.outside() / "keep.txt", w.drive('D') / "WKIVROD" / "TDB" / "text.txt");
       }},
      {"the master file is a link to a file outside", Where::Planted, "", -1,
       [](const road::World& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "MIT");
         fs::create_symlink(w.outside() / "WKIVROD" / "MIT" / "STAMM.DAT", w.drive('D') / "WKIVROD" / "MIT" / "STAMM.$$$");
       }},
      {"the existing master file is a link to a file outside", Where::Planted, "", -1,
       [](const road::World& w) {
         fs::create_directories(w.drive('D') / "WKIVROD" / "MIT");
         fs::create_symlink(w.outside() / "WKIVROD" / "MIT" / "STAMM.DAT", w.drive('D') / "WKIVROD" / "MIT" / "stamm.dat");
       }},
      {"the backup folder is a link outside", Where::Planted, "", -1,
       [](const road::World& w) { fs::create_directory_symlink(w.outside(), w.drive('C') / "WSICH-KIVROD"); }},
  };
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    road::World w(road::Road::Typical);
    if (c.where == Where::PackageName) RenamePackageEntry(w, c);
    if (c.where == Where::SetPath) RenameSetEntry(w, c);
    if (c.plant) c.plant(w);
    std::map<fs::path, bool> probed;
    for (const fs::path& p : Probes(w)) probed[p] = fs::exists(fs::symlink_status(p));
    // The watched folder holds the drive table, the medium, the folder beside the drives and the
    // links planted on the drives; only the targets' own folders may change.
    const std::vector<std::string> targets = {"drive_c", "drive_d", "locks", "boxes.log"};
    const auto before = Listing(w.root(), targets);
    const road::Outcome o = road::Run(w);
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
  using Plant = std::function<void(const road::World&)>;
  auto link = [](const char* to, char drive, const char* name) -> Plant {
    return [=](const road::World& w) {
      fs::create_directories((w.drive(drive) / name).parent_path());
      fs::create_symlink(to, w.drive(drive) / name);
    };
  };
  const Plant hardLink = [](const road::World& w) {
    // A program file of the package whose name is a second name of a file outside.
    const auto packed = road::PackedFiles(w.medium());
    ASSERT_GE(packed.size(), 2u);
    const fs::path name = road::HostOf(w.drive('D'), packed[1].first);
    fs::create_directories(name.parent_path());
    fs::create_hard_link(w.outside() / "keep.txt", name);
  };
  std::vector<std::pair<const char*, Plant>> cases = {
      {"\\WKIVROD\\ddd to the master file (erased at the end)", link("MIT/STAMM.DAT", 'D', "WKIVROD/ddd")},
      {"\\WKIVROD\\bbb1 to the master file (a report list)", link("MIT/STAMM.DAT", 'D', "WKIVROD/bbb1")},
      {"kivrocopy.$$$ to the catalog (the documents' copy)", link("TDB/text.txt", 'D', "WKIVROD/kivrocopy.$$$")},
      {"STAMM.$$$ to the catalog (the restored master)", link("../TDB/text.txt", 'D', "WKIVROD/MIT/STAMM.$$$")},
      {"C:\\xxx to the backup set (the drive's probe)", link("WSICH-KIVROD/HRZ00000.W01", 'C', "xxx")},
      {"a packed file's name is a second name of a file outside", hardLink},
  };
  std::vector<Plant> all;
  for (const auto& [what, plant] : cases) all.push_back(plant);
  cases.emplace_back("all of them at once", [all](const road::World& w) {
    for (const Plant& p : all) p(w);
  });

  const std::vector<std::string> targets = {"drive_c", "drive_d", "locks", "boxes.log"};
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    road::World w(road::Road::Typical);
    plant(w);
    const std::string outside = road::ReadFile(w.outside() / "keep.txt");
    const auto before = Listing(w.root(), targets);
    const road::Outcome o = road::Run(w);
    EXPECT_TRUE(o.exitedZero()) << o.describe();
    EXPECT_TRUE(o.saw("(9415)") && o.saw("(32)")) << "the installation and its restore succeed\n" << o.describe();
    EXPECT_EQ(Diff(before, Listing(w.root(), targets)), "") << o.describe();
    EXPECT_EQ(road::ReadFile(w.outside() / "keep.txt"), outside);
    EXPECT_EQ(road::DataSetRestored(w), std::vector<std::string>{}) << o.describe();
    EXPECT_EQ(road::PackedFilesWhole(w), std::vector<std::string>{}) << o.describe();
    for (const char* n : {"HRZ00000.W01", "HRZ00000.001"})
      EXPECT_TRUE(road::ReadFile(w.drive('C') / "WSICH-KIVROD" / n) == road::ReadFile(w.medium() / n))
          << n << " on C is not the medium's";
  }
}

// ---- the single-instance guard -------------------------------------------------------------------

constexpr const char* kNames[] = {"KIVRO.EXE", "BELMOX.EXE", "ZORP.EXE"};

// Runs the guard in a child with $KIVRO_LOCKS set; returns "passed" or the box's text.
std::string GuardInChild(const fs::path& locks) {
  int p[2];
  if (::pipe(p) != 0) return "no pipe";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    ::setenv("KIVRO_LOCKS", locks.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "kivro-setup";
    char* argv[] = {name, nullptr};
    QApplication a(argc, argv);
    const int out = p[1];
    modal::OnNext([out](QWidget* box) {
      std::string t = "box: " + modal::TextOf(box).toStdString();
      (void)!::write(out, t.data(), t.size());
      modal::Click(box, "");
    });
    RunInstanceGuard();
    (void)!::write(out, "passed", 6);
    ::_exit(3);
  }
  ::close(p[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

// Holds the three names in a child until destroyed, with $KIVRO_LOCKS set.
class Holder {
 public:
  explicit Holder(const fs::path& locks) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("KIVRO_LOCKS", locks.c_str(), 1);
      for (const char* n : kNames) win::CreateMutexA(nullptr, true, n);
      (void)!::write(ready[1], "k", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kivro-guard-XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data());
    fs::create_directories(base_ / "ours");
    fs::create_directories(base_ / "theirs");
    fs::permissions(base_ / "theirs", fs::perms::all);
    WriteHost(base_ / "theirs" / "mutex-KIVRO.EXE", "their lock");
    (void)!::chown((base_ / "theirs").c_str(), 4242, 4242);
    (void)!::chown((base_ / "theirs" / "mutex-KIVRO.EXE").c_str(), 4242, 4242);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(Guard, ALockFolderThatIsNotOursIsNeverUsedAndTheNamesCountAsFree) {
  const fs::path locks = base_ / "locks";
  struct GuardCase {
    const char* what;
    std::function<void()> make;
    bool needsRoot = false;  // another user's files can be made by root only
  } cases[] = {
      {"another user's folder, open to all", [&] { fs::create_directory(locks);
                                                   fs::permissions(locks, fs::perms::all);
                                                   (void)!::chown(locks.c_str(), 4242, 4242); }, true},
      {"another user's folder, closed", [&] { fs::create_directory(locks);
                                              fs::permissions(locks, fs::perms::owner_all);
                                              (void)!::chown(locks.c_str(), 4242, 4242); }, true},
      {"a link to another user's folder", [&] { fs::create_directory_symlink(base_ / "theirs", locks); }, true},
      {"a link to a folder of ours", [&] { fs::create_directory_symlink(base_ / "ours", locks); }},
      {"a link to nowhere", [&] { fs::create_directory_symlink(base_ / "nowhere", locks); }},
      {"a link to a file", [&] { fs::create_symlink(base_ / "theirs" / "mutex-KIVRO.EXE", locks); }},
      {"our folder whose lock files are another user's", [&] {
         fs::create_directory(locks);
         fs::permissions(locks, fs::perms::owner_all);
         for (const char* n : kNames) {
           WriteHost(locks / (std::string("mutex-") + n), "planted");
           (void)!::chown((locks / (std::string("mutex-") + n)).c_str(), 4242, 4242);
         }
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove_all(locks);
    c.make();
    const auto before = Listing(base_);
    // The guard lets the setup go on without a message, and so does a second copy: the names
    // could not be created, so they count as free.
    EXPECT_EQ(GuardInChild(locks), "passed");
    {
      Holder first(locks);
      EXPECT_EQ(GuardInChild(locks), "passed");
    }
    EXPECT_EQ(Diff(before, Listing(base_)), "");
  }
}

TEST_F(Guard, OurOwnFolderOpenToAllIsClosedAndThenGuards) {
  const fs::path locks = base_ / "locks";
  fs::create_directory(locks);
  fs::permissions(locks, fs::perms::all);
  EXPECT_EQ(GuardInChild(locks), "passed");
  EXPECT_EQ(fs::status(locks).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* n : kNames) {
    const fs::path f = locks / (std::string("mutex-") + n);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << n;
    EXPECT_EQ(fs::status(f).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << n;
  }
  Holder first(locks);
  EXPECT_EQ(GuardInChild(locks).rfind("box: KIVRO läuft bereits!", 0), 0u);
}

}  // namespace
