// Windows paths on the drive table: name forms, case folding, "..", links, missing drives, the
// current directory, folder creation, directory search, existence, times and free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::TempDrives;
using support::WriteHost;

namespace {

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(d.drive('C') / "WKIVROD/MIT/stamm.dat", "master");
    fs::create_directories(d.drive('C') / "WSICH-KIVROD");
    WriteHost(d.drive('C') / "Docs/Ratgeber für Vereinsbuchführung.pdf", "pdf");
    WriteHost(d.root() / "outside/secret", "keep");
    fs::create_directory_symlink(d.root() / "outside", d.drive('C') / "out");
    fs::create_symlink(d.root() / "outside/secret", d.drive('C') / "evil.dat");
    fs::create_directory_symlink(d.drive('C') / "WKIVROD", d.drive('C') / "alias");
    fs::create_symlink("MIT/stamm.dat", d.drive('C') / "WKIVROD/ddd");  // a link that stays on the drive
    d.addUnready('E');
  }
  TempDrives d{"CD"};
};

struct PathCase {
  const char* win;  // Windows-1252 bytes
  int code;
  const char* host;  // below the fixture's root
  rtl::LastLink last = rtl::LastLink::Follow;
};

TEST_F(Paths, ResolveTable) {
  const PathCase cases[] = {
      {"\\WKIVROD\\MIT\\stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"\\wkivrod\\mit\\STAMM.DAT", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"C:\\WKIVROD\\MIT\\neu.DAT", 0, "drive_c/WKIVROD/MIT/neu.DAT"},
      {"c:\\wkivrod\\Mit\\NEU.dat", 0, "drive_c/WKIVROD/MIT/NEU.dat"},
      {"C:/WKIVROD/MIT/stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"C:\\WKIVROD\\\\.\\MIT\\", 0, "drive_c/WKIVROD/MIT"},
      {"C:\\WSICH-KIVROD\\HRZ00000.W01", 0, "drive_c/WSICH-KIVROD/HRZ00000.W01"},
      {"D:xxx", 0, "drive_d/xxx"},
      {"xxx", 0, "drive_c/xxx"},
      {"C:", 0, "drive_c"},
      {"\\", 0, "drive_c"},
      {"C:\\..\\..\\WKIVROD", 0, "drive_c/WKIVROD"},
      {"\\WKIVROD\\..\\..\\..\\x", 0, "drive_c/x"},
      {"..\\..\\x", 0, "drive_c/x"},
      {"\\Docs\\Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf", 0, "drive_c/Docs/Ratgeber für Vereinsbuchführung.pdf"},
      {"\\DOCS\\RATGEBER F\xDCR VEREINSBUCHF\xDCHRUNG.PDF", 0, "drive_c/Docs/Ratgeber für Vereinsbuchführung.pdf"},
      {"\\alias\\mit\\stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"\\WKIVROD\\FEHLT\\x.dat", 3, ""},
      {"\\WKIVROD\\MIT\\stamm.dat\\x", 3, ""},
      {"F:\\x", 3, ""},
      {"1:\\x", 3, ""},
      {"E:\\x", 21, ""},
      {"C:\\a<b", 3, ""},
      {"C:\\WKIVROD\\a?b.dat", 3, ""},
      {"C:\\a\x01", 3, ""},
      {"\\\\server\\share\\x", 3, ""},
      {"\\out\\secret", 5, ""},
      {"\\evil.dat", 5, ""},
      // A link as the last component: followed for opening, the name itself for acting on it.
      {"\\WKIVROD\\DDD", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"\\WKIVROD\\DDD", 0, "drive_c/WKIVROD/ddd", rtl::LastLink::Itself},
      {"\\alias", 0, "drive_c/alias", rtl::LastLink::Itself},
      {"\\alias\\mit\\stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat", rtl::LastLink::Itself},
      {"\\evil.dat", 5, "", rtl::LastLink::Itself},
      {"\\out\\secret", 5, "", rtl::LastLink::Itself},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.win) + (c.last == rtl::LastLink::Itself ? " itself" : ""));
    std::string host;
    EXPECT_EQ(rtl::ResolvePath(c.win, host, c.last), c.code);
    if (c.code == 0) {
      EXPECT_EQ(host, (d.root() / c.host).string());
    }
  }
}

// The tools resolve in a folder laid out as a drive, outside any drive table: the same answers as
// on the drive, with the folder named as the user gave it.
TEST_F(Paths, AFolderLaidOutAsADriveResolvesAsTheDrive) {
  const std::string root = d.drive('C').string();
  for (const char* win : {"\\WKIVROD\\MIT\\stamm.dat", "\\wkivrod\\mit\\STAMM.DAT", "\\WKIVROD\\MIT\\neu.DAT",
                          "\\DOCS\\RATGEBER F\xDCR VEREINSBUCHF\xDCHRUNG.PDF", "\\WKIVROD\\..\\..\\..\\x",
                          "\\alias\\mit\\stamm.dat", "\\WKIVROD\\MIT\\stamm.dat\\x", "\\WKIVROD\\a?b.dat",
                          "\\out\\secret", "\\evil.dat"}) {
    SCOPED_TRACE(win);
    std::string onDrive, below;
    const int code = rtl::ResolvePath(win, onDrive);
    EXPECT_EQ(rtl::ResolveBelow(root, win, below), code);
    if (code == 0) {
      EXPECT_EQ(below, onDrive);
    }
  }
  // A folder missing on the way: the path looked for, for the message that names it.
  std::string host;
  EXPECT_EQ(rtl::ResolveBelow(root + "/", "\\wkivrod\\FEHLT\\x.dat", host), 3);
  EXPECT_EQ(host, root + "/WKIVROD/FEHLT/x.dat");
  EXPECT_EQ(rtl::ResolveBelow(root + "/nowhere", "\\x.dat", host), 3);
  EXPECT_EQ(host, root + "/nowhere/x.dat");
}

TEST_F(Paths, SameFileWhateverTheCase) {
  // The restore writes one spelling, the installation probes another: one file.
  rtl::File f;
  rtl::Assign(f, "\\WKIVROD\\MIT\\STAMM.DAT");
  rtl::Rewrite(f, 1);
  rtl::BlockWrite(f, "restored", 8);
  rtl::Close(f);
  ASSERT_EQ(rtl::IOResult(), 0);
  EXPECT_TRUE(rtl::FileExists("\\WKIVROD\\MIT\\stamm.dat"));
  EXPECT_EQ(ReadHost(d.drive('C') / "WKIVROD/MIT/stamm.dat"), "restored");
  EXPECT_FALSE(fs::exists(d.drive('C') / "WKIVROD/MIT/STAMM.DAT"));
}

TEST_F(Paths, NothingLeavesTheDrive) {
  // Writing through a link that points outside, or climbing with "..", never touches the outside.
  for (const char* name : {"\\out\\secret", "\\evil.dat", "\\out\\new.dat"}) {
    SCOPED_TRACE(name);
    rtl::File f;
    rtl::Assign(f, name);
    rtl::Rewrite(f, 1);
    EXPECT_NE(rtl::IOResult(), 0);
    EXPECT_FALSE(f.isOpen());
  }
  rtl::File f;
  rtl::Assign(f, "C:\\..\\..\\..\\outside\\secret");
  rtl::Rewrite(f, 1);
  EXPECT_EQ(rtl::IOResult(), 3);  // "outside" would have to be a folder of the drive
  EXPECT_EQ(ReadHost(d.root() / "outside/secret"), "keep");
  EXPECT_FALSE(fs::exists(d.root() / "outside/new.dat"));
}

TEST_F(Paths, CurrentDirectoryPerDrive) {
  EXPECT_EQ(rtl::GetDir(), "C:\\");
  rtl::ChDir("D:\\");
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_EQ(rtl::GetDir(), "D:\\");
  rtl::MkDir("\\WKIVROD");
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_TRUE(fs::is_directory(d.drive('D') / "WKIVROD"));
  rtl::ChDir("wkivrod");
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_EQ(rtl::GetDir(), "D:\\WKIVROD");  // the case on disk
  std::string host;
  ASSERT_EQ(rtl::ResolvePath("x", host), 0);
  EXPECT_EQ(host, (d.drive('D') / "WKIVROD/x").string());
  ASSERT_EQ(rtl::ResolvePath("C:x", host), 0);  // C keeps its own folder
  EXPECT_EQ(host, (d.drive('C') / "x").string());
  rtl::ChDir("C:\\WKIVROD\\MIT");
  rtl::ChDir("D:");  // back to D's own folder
  EXPECT_EQ(rtl::GetDir(), "D:\\WKIVROD");
  ASSERT_EQ(rtl::ResolvePath("C:stamm.dat", host), 0);
  EXPECT_EQ(host, (d.drive('C') / "WKIVROD/MIT/stamm.dat").string());
  EXPECT_EQ(rtl::IOResult(), 0);

  const std::pair<const char*, int> failures[] = {
      {"\\fehlt", 3}, {"E:\\", 21}, {"F:\\", 3}, {"C:\\WKIVROD\\MIT\\stamm.dat", 3}, {"C:\\out", 5}};
  for (auto [path, code] : failures) {
    SCOPED_TRACE(path);
    rtl::ChDir(path);
    EXPECT_EQ(rtl::IOResult(), code);
    EXPECT_EQ(rtl::GetDir(), "D:\\WKIVROD");
  }
}

TEST_F(Paths, StartFolderIsTheLongestRootHoldingTheWorkingDirectory) {
  fs::create_directories(d.drive('D') / "sub/deeper");
  fs::create_directory_symlink(d.drive('D') / "sub", d.table() / "g:");
  auto old = fs::current_path();
  struct Case {
    fs::path cwd;
    const char* dir;
  } cases[] = {
      {d.drive('D') / "sub/deeper", "G:\\deeper"},
      {d.drive('D'), "D:\\"},
      {d.drive('C') / "WKIVROD/MIT", "C:\\WKIVROD\\MIT"},
      {d.root(), "C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::current_path(c.cwd);
    rtl::UseDriveTable(d.table().string());
    EXPECT_EQ(rtl::GetDir(), c.dir);
  }
  fs::current_path(old);
}

TEST_F(Paths, MkDir) {
  const std::pair<const char*, int> cases[] = {
      {"\\Neu", 0}, {"\\NEU", 5}, {"\\WKIVROD", 5}, {"\\fehlt\\x", 3}, {"E:\\x", 21}, {"C:\\", 5}, {"\\a|b", 3}};
  for (auto [path, code] : cases) {
    SCOPED_TRACE(path);
    rtl::MkDir(path);
    EXPECT_EQ(rtl::IOResult(), code);
  }
  EXPECT_TRUE(fs::is_directory(d.drive('C') / "Neu"));
}

TEST_F(Paths, RmDirRemovesOnlyAnEmptyFolderOfTheDrive) {
  fs::create_directories(d.drive('C') / "Leer/Tiefer");
  fs::create_directories(d.drive('C') / "WKIVROD/SPOOL");
  fs::create_directory_symlink(d.drive('C') / "WKIVROD/SPOOL", d.drive('C') / "spoollink");
  fs::create_directories(d.root() / "outside/empty");
  const std::pair<const char*, int> cases[] = {
      {"\\Leer", 5},           // not empty yet
      {"\\leer\\tiefer", 0},   // any case
      {"\\Leer", 0},           // now it is
      {"\\Leer", 3},           // gone
      {"\\spoollink", 5},      // a link in a folder's place stays, and so does its folder
      {"\\out\\empty", 5},     // through a link off the drive
      {"\\WKIVROD\\ddd", 5},   // a link to a file stays as well
      {"\\WKIVROD\\MIT\\stamm.dat", 3},
      {"C:\\", 5},
      {"E:\\x", 21},
  };
  for (auto [path, code] : cases) {
    SCOPED_TRACE(path);
    rtl::RmDir(path);
    EXPECT_EQ(rtl::IOResult(), code);
  }
  EXPECT_FALSE(fs::exists(d.drive('C') / "Leer"));
  EXPECT_TRUE(fs::is_symlink(d.drive('C') / "spoollink"));
  EXPECT_TRUE(fs::is_directory(d.drive('C') / "WKIVROD/SPOOL"));
  EXPECT_TRUE(fs::is_directory(d.root() / "outside/empty"));
  EXPECT_EQ(ReadHost(d.drive('C') / "WKIVROD/MIT/stamm.dat"), "master");
}

TEST_F(Paths, PassesLinkSeesEveryLinkOnThePath) {
  const std::pair<const char*, bool> cases[] = {
      {"\\WKIVROD\\MIT\\stamm.dat", false},
      {"\\wkivrod\\mit\\STAMM.DAT", false},
      {"\\WKIVROD\\ddd", true},               // the file is a link on the drive
      {"\\alias\\MIT\\stamm.dat", true},      // a folder on the way is one
      {"\\alias", true},
      {"\\out\\secret", true},                // one that leads off the drive
      {"\\evil.dat", true},
      {"\\WKIVROD\\MIT\\fehlt.dat", false},   // missing, below real folders
      {"\\fehlt\\x", false},
      {"E:\\x", false},
  };
  for (auto [path, link] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rtl::PassesLink(path), link);
  }
}

TEST_F(Paths, FileExistsAndTime) {
  EXPECT_TRUE(rtl::FileExists("\\WKIVROD\\MIT\\stamm.dat"));
  EXPECT_TRUE(rtl::FileExists("C:\\wkivrod\\mit\\STAMM.dat"));
  EXPECT_FALSE(rtl::FileExists("\\WKIVROD\\MIT"));  // a folder
  EXPECT_FALSE(rtl::FileExists("\\WKIVROD\\MIT\\fehlt.dat"));
  EXPECT_FALSE(rtl::FileExists("E:\\x"));
  EXPECT_FALSE(rtl::FileExists("\\evil.dat"));

  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  struct utimbuf ut {t, t};
  ASSERT_EQ(::utime((d.drive('C') / "WKIVROD/MIT/stamm.dat").c_str(), &ut), 0);
  auto got = rtl::FileTime("\\wkivrod\\mit\\stamm.dat");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, t);
  EXPECT_EQ(rtl::DateTimeText(*got), "05.03.2024 07:08:09");
  EXPECT_FALSE(rtl::FileTime("\\fehlt").has_value());
  EXPECT_EQ(rtl::IOResult(), 0);  // none of these leaves a code
}

std::vector<std::string> findAll(const char* pattern, uint8_t attr, int& first) {
  std::vector<std::string> names;
  rtl::SearchRec r;
  first = rtl::FindFirst(pattern, attr, r);
  for (int c = first; c == 0; c = rtl::FindNext(r)) names.push_back(r.name);
  if (first == 0) {
    EXPECT_EQ(rtl::FindNext(r), 18);
  }
  rtl::FindClose(r);
  return names;
}

TEST_F(Paths, FindFirstAndNext) {
  fs::path b = d.drive('C') / "WSICH-KIVROD";
  for (const char* n : {"HRZ00000.001", "HRZ00000.W01", "hrz00001.001", "readme"}) WriteHost(b / n, n);
  fs::create_directories(b / "Sub");
  WriteHost(b / "\xE6\x97\xA5.txt", "not for Windows-1252");  // left out

  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    uint8_t attr;
    int code;
    V names;
  } cases[] = {
      {"C:\\WSICH-KIVROD\\*.*", 0, 0, {"HRZ00000.001", "HRZ00000.W01", "hrz00001.001", "readme"}},
      {"C:\\WSICH-KIVROD\\*", rtl::faAnyFile, 0, {".", "..", "HRZ00000.001", "HRZ00000.W01", "hrz00001.001", "readme", "Sub"}},
      {"C:\\wsich-kivrod\\hrz*.001", 0, 0, {"HRZ00000.001", "hrz00001.001"}},
      {"C:\\WSICH-KIVROD\\HRZ0000?.w01", 0, 0, {"HRZ00000.W01"}},
      {"C:\\WSICH-KIVROD\\readme.*", 0, 0, {"readme"}},
      {"C:\\WSICH-KIVROD\\README", 0, 0, {"readme"}},
      {"C:\\WSICH-KIVROD\\sub", 0, 2, {}},
      {"C:\\WSICH-KIVROD\\sub", rtl::faDirectory, 0, {"Sub"}},
      {"C:\\WSICH-KIVROD\\nichts*", rtl::faAnyFile, 2, {}},
      {"C:\\WKIVROD", rtl::faDirectory, 0, {"WKIVROD"}},
      {"C:\\*", rtl::faDirectory, 0, {"alias", "Docs", "evil.dat", "out", "WKIVROD", "WSICH-KIVROD"}},
      {"C:\\FEHLT\\*.*", 0, 3, {}},
      {"E:\\WKIVROD", rtl::faDirectory, 21, {}},
      {"F:\\WKIVROD", rtl::faDirectory, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    int first;
    EXPECT_EQ(findAll(c.pattern, c.attr, first), c.names);
    EXPECT_EQ(first, c.code);
  }
  // evil.dat is a file, so it is listed; it is found but cannot be opened.
  int first;
  auto all = findAll("C:\\*.dat", 0, first);
  EXPECT_EQ(all, V{"evil.dat"});
}

TEST_F(Paths, AFolderReadThatFailsPartWayIsNoListing) {
  // Three sets in the backup folder. Whichever read of a folder fails (the folder searched, or
  // the root read to match a name in another case), the search gives the device's code and no
  // entries: a short listing would pass for the whole folder and an older set for the newest.
  const fs::path b = d.drive('C') / "WSICH-KIVROD";
  for (const char* n : {"HRZ00000.W01", "HRZ00007.W01", "HRZ00012.W01"}) WriteHost(b / n, n);
  struct Case {
    const char* pattern;
    int err;
    int code;
  } cases[] = {
      {"C:\\WSICH-KIVROD\\HRZ*.W01", EIO, 21},
      {"C:\\wsich-kivrod\\HRZ*.W01", EIO, 21},
      {"C:\\WSICH-KIVROD\\HRZ*.W01", EACCES, 5},
  };
  for (const auto& c : cases) {
    rtl::sys::ResetCounts();
    int first;
    ASSERT_EQ(findAll(c.pattern, 0, first), (std::vector<std::string>{"HRZ00000.W01", "HRZ00007.W01", "HRZ00012.W01"}));
    const uint64_t reads = rtl::sys::Calls(rtl::sys::kReaddir);
    for (uint64_t n = 1; n <= reads; ++n) {
      SCOPED_TRACE(std::string(c.pattern) + ", read " + std::to_string(n) + " of " + std::to_string(reads) +
                   " fails with " + std::strerror(c.err));
      rtl::sys::FailNth(rtl::sys::kReaddir, n, c.err);
      rtl::SearchRec r;
      EXPECT_EQ(rtl::FindFirst(c.pattern, 0, r), c.code);
      EXPECT_TRUE(rtl::sys::Fired(rtl::sys::kReaddir));
      rtl::sys::ClearFaults();
      EXPECT_EQ(rtl::FindNext(r), 18);
      rtl::FindClose(r);
    }
  }
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST_F(Paths, SearchRecordCarriesAttributesSizeAndTime) {
  WriteHost(d.drive('C') / "WSICH-KIVROD/HRZ00000.001", std::string(300, 'x'));
  rtl::SearchRec r;
  ASSERT_EQ(rtl::FindFirst("C:\\WSICH-KIVROD\\HRZ*", rtl::faAnyFile, r), 0);
  EXPECT_EQ(r.name, "HRZ00000.001");
  EXPECT_EQ(r.size, 300);
  EXPECT_EQ(r.attr & rtl::faDirectory, 0);
  EXPECT_EQ(r.time, *rtl::FileTime("C:\\WSICH-KIVROD\\HRZ00000.001"));
  rtl::FindClose(r);
  ASSERT_EQ(rtl::FindFirst("C:\\WSICH-KIVROD", rtl::faDirectory, r), 0);
  EXPECT_NE(r.attr & rtl::faDirectory, 0);
  rtl::FindClose(r);
}

TEST_F(Paths, DiskFree) {
  EXPECT_GT(rtl::DiskFree(3), 0);
  EXPECT_EQ(rtl::DiskFree(5), -1);   // E: no medium
  EXPECT_EQ(rtl::DiskFree(6), -1);   // F: no drive
  EXPECT_EQ(rtl::DiskFree(27), -1);
  rtl::SetDiskFreeOverride('d', 34'999'999);
  EXPECT_EQ(rtl::DiskFree(4), 34'999'999);
  rtl::ChDir("D:\\");
  EXPECT_EQ(rtl::DiskFree(0), 34'999'999);  // 0: the current drive
  rtl::SetDiskFreeOverride('D', std::nullopt);
  EXPECT_NE(rtl::DiskFree(4), 34'999'999);
}

TEST(DriveTable, FirstUseCreatesTheDefaultTable) {
  support::TempFolder temp("kivro-table");
  const fs::path root = temp.path();
  fs::path table = root / "kivro/dosdevices";
  const char* old = std::getenv("KIVRO_DRIVES");
  std::string saved = old ? old : "";
  ::setenv("KIVRO_DRIVES", table.c_str(), 1);
  rtl::UseDriveTable("");
  EXPECT_EQ(rtl::DriveTableDir(), table.string());
  EXPECT_EQ(fs::read_symlink(table / "c:"), fs::path("../drive_c"));
  EXPECT_EQ(fs::read_symlink(table / "z:"), fs::path("/"));
  EXPECT_TRUE(fs::is_directory(root / "kivro/drive_c"));
  EXPECT_EQ(rtl::DriveRoot('c'), (root / "kivro/drive_c").string());
  EXPECT_EQ(rtl::DriveRoot('Z'), "/");
  EXPECT_EQ(rtl::DriveRoot('D'), "");
  if (old) ::setenv("KIVRO_DRIVES", saved.c_str(), 1); else ::unsetenv("KIVRO_DRIVES");
}

}  // namespace
