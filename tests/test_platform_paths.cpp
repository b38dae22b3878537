// Windows paths on the drive table: name forms, case folding, "..", links, missing drives, the
// current directory, folder creation, directory search, existence, times and free space.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "support/child_process.h"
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
    fs::create_directory_symlink("WKIVROD", d.drive('C') / "alias");  // links that stay on the drive
    fs::create_symlink("MIT/stamm.dat", d.drive('C') / "WKIVROD/ddd");
    fs::create_directory_symlink("../../Docs", d.drive('C') / "WKIVROD/MIT/docs");
    // The kernel keeps a link beneath the root only by a relative target: one written with the
    // host's absolute path counts as leading outside, even where it points into the drive.
    fs::create_directory_symlink(d.drive('C') / "WKIVROD", d.drive('C') / "absolute");
    fs::create_directory_symlink("../outside", d.drive('C') / "climb");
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
      {"\\alias\\MIT\\DOCS\\..\\stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat"},  // ".." as written, not as linked
      {"\\WKIVROD\\MIT\\docs\\RATGEBER F\xDCR VEREINSBUCHF\xDCHRUNG.PDF", 0, "drive_c/Docs/Ratgeber für Vereinsbuchführung.pdf"},
      {"\\WKIVROD\\MIT\\docs\\neu.pdf", 0, "drive_c/Docs/neu.pdf"},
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
      {"\\climb\\secret", 5, ""},
      {"\\absolute\\MIT\\stamm.dat", 5, ""},
      {"\\absolute", 5, ""},
      // A link as the last component: followed for opening, the name itself for acting on it.
      {"\\WKIVROD\\DDD", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"\\WKIVROD\\DDD", 0, "drive_c/WKIVROD/ddd", rtl::LastLink::Itself},
      {"\\alias", 0, "drive_c/alias", rtl::LastLink::Itself},
      {"\\alias\\mit\\stamm.dat", 0, "drive_c/WKIVROD/MIT/stamm.dat", rtl::LastLink::Itself},
      {"\\evil.dat", 5, "", rtl::LastLink::Itself},
      {"\\out\\secret", 5, "", rtl::LastLink::Itself},
      {"\\absolute", 5, "", rtl::LastLink::Itself},
      {"\\WKIVROD\\MIT\\docs", 0, "drive_c/WKIVROD/MIT/docs", rtl::LastLink::Itself},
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
                          "\\out\\secret", "\\evil.dat", "\\climb\\secret", "\\absolute\\MIT\\stamm.dat",
                          "\\WKIVROD\\MIT\\docs\\neu.pdf"}) {
    SCOPED_TRACE(win);
    std::string onDrive, below;
    const int code = rtl::ResolvePath(win, onDrive);
    EXPECT_EQ(rtl::ResolveBelow(root, win, below), code);
    if (code == 0) {
      EXPECT_EQ(below, onDrive);
    }
  }
  // Opened in the same walk: the drive's file, or the code of the open; a pipe is refused without
  // waiting for a writer.
  ASSERT_EQ(::mkfifo((d.drive('C') / "WKIVROD/pipe").c_str(), 0600), 0);
  struct OpenCase {
    const char* win;
    int code;
    const char* content;
  } opens[] = {
      {"\\wkivrod\\mit\\STAMM.DAT", 0, "master"}, {"\\alias\\MIT\\stamm.dat", 0, "master"},
      {"\\WKIVROD\\DDD", 0, "master"},              {"\\WKIVROD\\MIT\\neu.DAT", 2, ""},
      {"\\WKIVROD\\FEHLT\\x.dat", 3, ""},          {"\\out\\secret", 5, ""},
      {"\\evil.dat", 5, ""},                          {"\\WKIVROD", 5, ""},
      {"\\WKIVROD\\PIPE", 5, ""},
  };
  for (const auto& c : opens) {
    SCOPED_TRACE(c.win);
    int fd = -2;
    std::string where;
    EXPECT_EQ(rtl::OpenBelow(root, c.win, O_RDONLY, fd, where), c.code);
    if (c.code) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    char got[16] = {};
    EXPECT_EQ(::read(fd, got, sizeof got - 1), ssize_t(std::strlen(c.content)));
    EXPECT_STREQ(got, c.content);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);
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

// Another process swaps a folder of the drive with a link to a folder outside, again and again,
// while files are created, written, renamed and erased and folders made in it: whatever the
// moment of each swap, nothing arrives outside. (Each look-up on the way and the call that acts are
// made from descriptors of the drive's folders, so a swap between them cannot lead out.)
TEST_F(Paths, AFolderSwappedWithALinkOutsideNeverLeadsOutOfTheDrive) {
  const fs::path bilder = d.drive('D') / "WKIVROD/BILDER", link = d.drive('D') / "WKIVROD/swap";
  const fs::path target = d.root() / "outside/BILDER";
  fs::create_directories(bilder);
  fs::create_directories(target);
  fs::create_directory_symlink(target, link);
  support::ChildHolder swapper(support::Swapping(bilder, link));
  ASSERT_TRUE(swapper.held());
  int written = 0, refused = 0;
  // Rounds enough for a layer that checks a path and then opens it anew to let some through (it
  // did in 8 runs of 8, within 2400 rounds each); stopped at the first that arrives outside.
  for (int i = 0; i < 10000 && (i % 100 || fs::is_empty(target)); ++i) {
    rtl::File f;
    rtl::Assign(f, "D:\\WKIVROD\\BILDER\\bild.dat");
    rtl::Rewrite(f, 1);
    (f.isOpen() ? written : refused)++;
    if (f.isOpen()) rtl::BlockWrite(f, "bild", 4);
    if (f.isOpen()) rtl::Close(f);
    rtl::Rename(f, "D:\\WKIVROD\\bilder\\BILD2.DAT");
    rtl::Assign(f, "D:\\WKIVROD\\BILDER\\bild2.dat");
    rtl::Erase(f);
    rtl::MkDir("D:\\WKIVROD\\BILDER\\NEU" + std::to_string(i % 4));
    (void)rtl::FileExists("D:\\WKIVROD\\BILDER\\bild.dat");
    (void)rtl::IOResult();
  }
  EXPECT_TRUE(fs::is_empty(target)) << "written outside: " << ::testing::PrintToString(support::ListHost(target));
  std::printf("%d files created on the drive, %d refused on meeting the link\n", written, refused);
}

// The reading side: a file opened on the drive, or in a folder laid out as a drive (the tools'),
// while its folder is swapped with a link outside is the drive's file or none, never the one
// outside of the same name.
TEST_F(Paths, AFileOpenedInASwappedFolderIsNeverOneOutside) {
  const fs::path bilder = d.drive('D') / "WKIVROD/BILDER", link = d.drive('D') / "WKIVROD/swap";
  const fs::path target = d.root() / "outside/BILDER";
  WriteHost(bilder / "geheim.dat", "inside");
  WriteHost(target / "geheim.dat", "outside");
  fs::create_directory_symlink(target, link);
  support::ChildHolder swapper(support::Swapping(bilder, link));
  ASSERT_TRUE(swapper.held());
  rtl::fileMode = rtl::OpenMode::ReadOnly;
  int inside = 0, refused = 0, outside = 0;
  for (int i = 0; i < 10000 && outside == 0; ++i) {
    char got[7] = {};
    rtl::File f;
    rtl::Assign(f, "D:\\WKIVROD\\BILDER\\GEHEIM.DAT");
    rtl::Reset(f, 1);
    if (f.isOpen()) {
      rtl::BlockRead(f, got, 6);
      rtl::Close(f);
    }
    (void)rtl::IOResult();
    int fd = -1;
    std::string host;
    char below[8] = {};
    if (rtl::OpenBelow(d.drive('D').string(), "\\wkivrod\\bilder\\geheim.dat", O_RDONLY, fd, host) == 0) {
      (void)!::read(fd, below, 7);
      ::close(fd);
    }
    for (const char* read : {static_cast<const char*>(got), static_cast<const char*>(below)}) {
      if (!std::strcmp(read, "outside")) ++outside;
      else if (!std::strcmp(read, "inside")) ++inside;
      else ++refused;
    }
  }
  rtl::fileMode = rtl::OpenMode::ReadWrite;
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  std::printf("%d opens read the drive's file, %d were refused on meeting the link\n", inside, refused);
}

// A kernel without openat2 cannot keep a link's target beneath the root: no link on a drive is
// followed then, each counts as leading outside; paths without links resolve as before.
TEST_F(Paths, WithoutTheKernelsBeneathLookupNoLinkIsFollowed) {
  rtl::sys::table.openat2 = [](int, const char*, int, mode_t, uint64_t) {
    errno = ENOSYS;
    return -1;
  };
  const PathCase cases[] = {
      {"\\WKIVROD\\MIT\\STAMM.DAT", 0, "drive_c/WKIVROD/MIT/stamm.dat"},
      {"\\WKIVROD\\MIT\\neu.dat", 0, "drive_c/WKIVROD/MIT/neu.dat"},
      {"\\alias\\mit\\stamm.dat", 5, ""},
      {"\\WKIVROD\\ddd", 5, ""},
      {"\\WKIVROD\\ddd", 5, "", rtl::LastLink::Itself},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.win);
    std::string host;
    EXPECT_EQ(rtl::ResolvePath(c.win, host, c.last), c.code);
    if (c.code == 0) {
      EXPECT_EQ(host, (d.root() / c.host).string());
    }
  }
  rtl::sys::table = rtl::sys::RealTable();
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
      {"C:\\*", rtl::faDirectory, 0, {"absolute", "alias", "climb", "Docs", "evil.dat", "out", "WKIVROD", "WSICH-KIVROD"}},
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
  // the root read to match a name in another case), and whichever look at a name (an entry found,
  // the drive's entry in the table), the search gives the device's code and no entries: a short
  // listing would pass for the whole folder and an older set for the newest.
  const fs::path b = d.drive('C') / "WSICH-KIVROD";
  for (const char* n : {"HRZ00000.W01", "HRZ00007.W01", "HRZ00012.W01"}) WriteHost(b / n, n);
  struct Case {
    const char* pattern;
    rtl::sys::Kind kind;
    int err;
    int code;
  } cases[] = {
      {"C:\\WSICH-KIVROD\\HRZ*.W01", rtl::sys::kReaddir, EIO, 21},
      {"C:\\wsich-kivrod\\HRZ*.W01", rtl::sys::kReaddir, EIO, 21},
      {"C:\\WSICH-KIVROD\\HRZ*.W01", rtl::sys::kReaddir, EACCES, 5},
      {"C:\\WSICH-KIVROD\\HRZ*.W01", rtl::sys::kStat, EIO, 21},
      {"C:\\wsich-kivrod\\HRZ*.W01", rtl::sys::kStat, ENOSPC, 101},
  };
  for (const auto& c : cases) {
    rtl::sys::ResetCounts();
    int first;
    ASSERT_EQ(findAll(c.pattern, 0, first), (std::vector<std::string>{"HRZ00000.W01", "HRZ00007.W01", "HRZ00012.W01"}));
    const uint64_t calls = rtl::sys::Calls(c.kind);
    for (uint64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(c.pattern) + ", " + rtl::sys::KindName(c.kind) + " " + std::to_string(n) + " of " +
                   std::to_string(calls) + " fails with " + std::strerror(c.err));
      rtl::sys::FailNth(c.kind, n, c.err);
      rtl::SearchRec r;
      EXPECT_EQ(rtl::FindFirst(c.pattern, 0, r), c.code);
      EXPECT_TRUE(rtl::sys::Fired(c.kind));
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
  // The table, drive_c and the folder above them hold members' and bank data: the user's alone.
  for (const char* made : {"kivro", "kivro/dosdevices", "kivro/drive_c"})
    EXPECT_EQ(fs::status(root / made).permissions(), fs::perms::owner_all) << made;
  EXPECT_EQ(rtl::DriveTableProblem(), "");
  EXPECT_EQ(rtl::DriveRoot('c'), (root / "kivro/drive_c").string());
  EXPECT_EQ(rtl::DriveRoot('Z'), "/");
  EXPECT_EQ(rtl::DriveRoot('D'), "");
  if (old) ::setenv("KIVRO_DRIVES", saved.c_str(), 1); else ::unsetenv("KIVRO_DRIVES");
}

}  // namespace
