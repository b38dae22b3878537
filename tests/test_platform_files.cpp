// Typed and untyped files: result codes, record semantics, sharing between processes, a full
// disk (a real small tmpfs), the write buffer, and every system call failed on purpose.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "support/child_process.h"
#include "support/fault_plan.h"
#include "support/host_files.h"
#include "support/process_state.h"
#include "support/same_bytes.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::SameBytes;
using support::TempDrives;
using support::WriteHost;

namespace {

std::string rec(int i, size_t size) {
  std::string r(size, char('a' + i % 26));
  std::snprintf(r.data(), size, "%06d", i);
  return r;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { support::ResetProcessState(); }
  void TearDown() override { support::ResetProcessState(); }
  void writeRecords(const char* name, int n, uint32_t size) {
    rtl::File f;
    rtl::Assign(f, name);
    rtl::Rewrite(f, size);
    for (int i = 0; i < n; ++i) rtl::Write(f, rec(i, size).data());
    rtl::Close(f);
    ASSERT_EQ(rtl::IOResult(), 0);
  }
  TempDrives d{"C"};
};

TEST(ErrnoTable, EveryCodeFromOneTable) {
  const std::pair<int, int> cases[] = {
      {0, 0},       {ENOENT, 2},  {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EACCES, 5},    {EPERM, 5},
      {EBADF, 5},   {EISDIR, 5},  {EEXIST, 5},   {ELOOP, 5},        {EROFS, 19},    {EIO, 21},
      {ENXIO, 21},  {ENODEV, 21}, {ENOMEDIUM, 21}, {EAGAIN, 32},    {EBUSY, 32},    {ETXTBSY, 32},
      {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101},
  };
  for (auto [err, code] : cases) EXPECT_EQ(rtl::CodeFromErrno(err), code) << std::strerror(err);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtl::CodeFromErrno(EPIPE), 5);  // unknown: access denied, and said so
  EXPECT_NE(testing::internal::GetCapturedStderr().find("errno"), std::string::npos);
}

TEST_F(Files, PendingCodeKeepsTheFirstFailureUntilRead) {
  rtl::File f;
  rtl::Close(f);  // 103
  rtl::Assign(f, "\\fehlt.dat");
  rtl::Reset(f, 10);  // 2
  EXPECT_EQ(rtl::IOResult(), 103);
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::Reset(f, 10);
  EXPECT_EQ(rtl::IOResult(), 2);
}

TEST_F(Files, TypedRecords) {
  writeRecords("\\r.dat", 3, 10);
  rtl::File f;
  rtl::Assign(f, "\\R.DAT");
  rtl::Reset(f, 10);
  ASSERT_EQ(rtl::IOResult(), 0);
  EXPECT_EQ(rtl::FileSize(f), 3);
  char buf[10];
  rtl::Seek(f, 1);
  rtl::Read(f, buf);
  EXPECT_EQ(std::string(buf, 10), rec(1, 10));
  EXPECT_EQ(rtl::FilePos(f), 2);
  EXPECT_FALSE(rtl::Eof(f));
  rtl::Read(f, buf);
  EXPECT_TRUE(rtl::Eof(f));
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::Read(f, buf);  // past the end: 100, nothing consumed
  EXPECT_EQ(rtl::IOResult(), 100);
  EXPECT_EQ(rtl::FilePos(f), 3);
  // Writing over the middle and after a seek beyond the end.
  rtl::Seek(f, 0);
  rtl::Write(f, rec(7, 10).data());
  rtl::Seek(f, 4);
  rtl::Write(f, rec(8, 10).data());
  EXPECT_EQ(rtl::FileSize(f), 5);
  rtl::Seek(f, -1);
  EXPECT_EQ(rtl::IOResult(), rtl::ioNegativeSeek);
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 0);
  std::string disk = ReadHost(d.drive('C') / "r.dat");
  ASSERT_EQ(disk.size(), 50u);
  EXPECT_EQ(disk.substr(0, 10), rec(7, 10));
  EXPECT_EQ(disk.substr(10, 20), rec(1, 10) + rec(2, 10));
  EXPECT_EQ(disk.substr(30, 10), std::string(10, '\0'));
  EXPECT_EQ(disk.substr(40), rec(8, 10));
}

TEST_F(Files, TrailingPartialRecord) {
  WriteHost(d.drive('C') / "p.dat", std::string(25, 'x'));
  rtl::File f;
  rtl::Assign(f, "\\p.dat");
  rtl::Reset(f, 10);
  EXPECT_EQ(rtl::FileSize(f), 2);
  rtl::Seek(f, 2);
  EXPECT_TRUE(rtl::Eof(f));
  char buf[10];
  rtl::Read(f, buf);
  EXPECT_EQ(rtl::IOResult(), 100);
  EXPECT_EQ(rtl::FilePos(f), 2);
  rtl::Seek(f, 0);
  char big[40];
  uint32_t got = 99;
  rtl::BlockRead(f, big, 4, &got);  // a short transfer with a count is no error
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_EQ(rtl::FilePos(f), 2);  // whole records only
  rtl::Seek(f, 0);
  rtl::BlockRead(f, big, 4);  // without one it is
  EXPECT_EQ(rtl::IOResult(), 100);
  rtl::Close(f);
}

TEST_F(Files, OperationsOnAClosedFile) {
  rtl::File f;
  rtl::Assign(f, "\\r.dat");
  char buf[128] = {};
  uint32_t n = 7;
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"Read", [&] { rtl::Read(f, buf); }},
      {"Write", [&] { rtl::Write(f, buf); }},
      {"BlockRead", [&] { rtl::BlockRead(f, buf, 1, &n); }},
      {"BlockWrite", [&] { rtl::BlockWrite(f, buf, 1); }},
      {"Seek", [&] { rtl::Seek(f, 0); }},
      {"FilePos", [&] { rtl::FilePos(f); }},
      {"FileSize", [&] { rtl::FileSize(f); }},
      {"Eof", [&] { rtl::Eof(f); }},
      {"Close", [&] { rtl::Close(f); }},
  };
  for (const auto& [name, op] : ops) {
    op();
    EXPECT_EQ(rtl::IOResult(), 103) << name;
  }
  EXPECT_EQ(n, 0u);
}

TEST_F(Files, OpenFailures) {
  fs::create_directories(d.drive('C') / "ordner");
  WriteHost(d.drive('C') / "ro.dat", "0123456789");
  fs::permissions(d.drive('C') / "ro.dat", fs::perms::owner_read);
  bool root = ::geteuid() == 0;  // root writes where it likes
  struct Case {
    const char* name;
    bool rewrite;
    int code;
  } cases[] = {
      {"\\fehlt.dat", false, 2}, {"\\fehlt\\x.dat", false, 3}, {"\\fehlt\\x.dat", true, 3},
      {"\\ordner", false, 5},    {"\\ordner", true, 5},       {"D:\\x.dat", true, 3},
      {"\\ro.dat", false, root ? 0 : 5}, {"\\ro.dat", true, root ? 0 : 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rewrite ? " rewrite" : " reset"));
    rtl::File f;
    rtl::Assign(f, c.name);
    if (c.rewrite) {
      rtl::Rewrite(f, 1);
    } else {
      rtl::Reset(f, 1);
    }
    EXPECT_EQ(rtl::IOResult(), c.code);
    EXPECT_EQ(f.isOpen(), c.code == 0);
  }
}

TEST_F(Files, ReadOnlyModeRefusesWrites) {
  writeRecords("\\r.dat", 2, 10);
  rtl::fileMode = rtl::OpenMode::ReadOnly;
  rtl::File f;
  rtl::Assign(f, "\\r.dat");
  rtl::Reset(f, 10);
  ASSERT_EQ(rtl::IOResult(), 0);
  char buf[10];
  rtl::Read(f, buf);
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::Write(f, buf);
  EXPECT_EQ(rtl::IOResult(), 5);
  uint32_t n = 9;
  rtl::BlockWrite(f, buf, 1, &n);
  EXPECT_EQ(rtl::IOResult(), 5);
  EXPECT_EQ(n, 0u);
  rtl::Close(f);
  EXPECT_TRUE(SameBytes(ReadHost(d.drive('C') / "r.dat"), rec(0, 10) + rec(1, 10)));
}

TEST_F(Files, RewriteEmptiesEraseRemoves) {
  writeRecords("\\r.dat", 4, 10);
  writeRecords("\\R.DAT", 1, 10);  // the same file, emptied first
  EXPECT_TRUE(SameBytes(ReadHost(d.drive('C') / "r.dat"), rec(0, 10)));
  rtl::File f;
  rtl::Assign(f, "\\R.dat");
  rtl::Reset(f, 10);
  rtl::Erase(f);  // open: refused
  EXPECT_EQ(rtl::IOResult(), 32);
  rtl::Close(f);
  rtl::Erase(f);
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_FALSE(fs::exists(d.drive('C') / "r.dat"));
  rtl::Erase(f);
  EXPECT_EQ(rtl::IOResult(), 2);
  rtl::Assign(f, "\\fehlt\\r.dat");
  rtl::Erase(f);
  EXPECT_EQ(rtl::IOResult(), 3);
}

TEST_F(Files, UntypedBlocks) {
  rtl::File f;
  rtl::Assign(f, "\\b.dat");
  rtl::Rewrite(f, 1);
  std::string data = rec(1, 100) + rec(2, 100);
  uint32_t n = 0;
  rtl::BlockWrite(f, data.data(), 200, &n);
  EXPECT_EQ(n, 200u);
  rtl::Close(f);
  rtl::Reset(f, 100);
  char buf[300];
  rtl::BlockRead(f, buf, 3, &n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 200), data);
  EXPECT_TRUE(rtl::Eof(f));
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 0);
}

// ---- another process holding the file ----

// Another process that opens a file through the layer and keeps it open until the holder ends.
struct Holder : support::ChildHolder {
  explicit Holder(const std::function<void()>& open)
      : ChildHolder([&] {
          open();
          return rtl::IOResult() == 0;
        }) {
    EXPECT_TRUE(held());
  }
};

int resetCode(const char* name, rtl::OpenMode mode) {
  rtl::fileMode = mode;
  rtl::File f;
  rtl::Assign(f, name);
  rtl::Reset(f, 1);
  rtl::fileMode = rtl::OpenMode::ReadWrite;
  return rtl::IOResult();
}

TEST_F(Files, SharingWithAnotherProcess) {
  writeRecords("\\s.dat", 3, 10);
  using M = rtl::OpenMode;
  {
    rtl::File held;  // the child's copy holds it
    Holder h([&] {
      rtl::Assign(held, "\\s.dat");
      rtl::Reset(held, 10);
    });
    EXPECT_EQ(resetCode("\\s.dat", M::ReadWrite), 32);
    EXPECT_EQ(resetCode("\\S.DAT", M::ReadOnly), 32);
    rtl::File f;
    rtl::Assign(f, "\\s.dat");
    rtl::Rewrite(f, 10);
    EXPECT_EQ(rtl::IOResult(), 32);
    EXPECT_EQ(fs::file_size(d.drive('C') / "s.dat"), 30u);  // not emptied
    rtl::Erase(f);
    EXPECT_EQ(rtl::IOResult(), 32);
    EXPECT_TRUE(fs::exists(d.drive('C') / "s.dat"));
  }
  {
    rtl::File held;
    Holder h([&] {
      rtl::fileMode = rtl::OpenMode::ReadOnly;
      rtl::Assign(held, "\\s.dat");
      rtl::Reset(held, 10);
    });
    EXPECT_EQ(resetCode("\\s.dat", M::ReadOnly), 0);  // readers share
    EXPECT_EQ(resetCode("\\s.dat", M::ReadWrite), 32);
  }
  EXPECT_EQ(resetCode("\\s.dat", M::ReadWrite), 0);  // the holder is gone
}

TEST_F(Files, OwnLocksSurviveClosingAnotherHandleOfTheSameFile) {
  writeRecords("\\s.dat", 1, 10);
  rtl::File a, b;
  rtl::Assign(a, "\\s.dat");
  rtl::Assign(b, "\\S.dat");
  rtl::Reset(a, 10);
  rtl::Reset(b, 10);  // the process's own locks never conflict
  ASSERT_EQ(rtl::IOResult(), 0);
  rtl::Close(b);
  EXPECT_EQ(support::ExitCodeInChild([] { ::_exit(resetCode("\\s.dat", rtl::OpenMode::ReadOnly)); }),
            32);  // a still holds it
  rtl::Close(a);
}

// ---- links and second names ----

// What a name holds: "link", "none", or the content of the plain file.
std::string NameHolds(const fs::path& p) {
  const fs::file_status s = fs::symlink_status(p);
  if (fs::is_symlink(s)) return "link";
  if (!fs::exists(s)) return "none";
  return ReadHost(p);
}

int WriteNew(const char* name, const std::string& bytes) {
  rtl::File f;
  rtl::Assign(f, name);
  rtl::Rewrite(f, 1);
  if (f.isOpen()) rtl::BlockWrite(f, bytes.data(), uint32_t(bytes.size()));
  if (f.isOpen()) rtl::Close(f);
  return rtl::IOResult();
}

int RenameFile(const char* from, const char* to) {
  rtl::File f;
  rtl::Assign(f, from);
  rtl::Rename(f, to);
  return rtl::IOResult();
}

// A work file's name that is a link on the drive to the master file: erasing, renaming or
// creating the name acts on the name, and the master file stays as it is. Only opening an
// existing file follows the link.
TEST_F(Files, ALinkOnTheDriveIsANameNotItsFile) {
  const fs::path w = d.drive('C') / "WKIVROD";
  struct Case {
    const char* what;
    std::function<int()> act;
    int code;
    const char* ddd;  // what \WKIVROD\ddd holds afterwards
    const char* other = "";  // another name of the folder ...
    const char* otherHolds = "";  // ... and what it holds
  } cases[] = {
      {"erase", [] {
         rtl::File f;
         rtl::Assign(f, "\\WKIVROD\\ddd");
         rtl::Erase(f);
         return rtl::IOResult();
       }, 0, "none"},
      {"create", [] { return WriteNew("\\WKIVROD\\DDD", "work"); }, 0, "work"},
      {"rename the link", [] { return RenameFile("\\WKIVROD\\ddd", "\\WKIVROD\\eee"); }, 0, "none", "eee", "link"},
      {"rename onto the link", [] {
         WriteNew("\\WKIVROD\\kivrocopy.$$$", "copy");
         return RenameFile("\\WKIVROD\\kivrocopy.$$$", "\\WKIVROD\\ddd");
       }, 0, "copy", "kivrocopy.$$$", "none"},
      {"create over a link to nothing", [] { return WriteNew("\\WKIVROD\\nix", "work"); }, 0, "link", "nix", "work"},
      {"the link cannot be removed", [] {
         rtl::sys::FailNth(rtl::sys::kUnlink, 1, EROFS);
         return WriteNew("\\WKIVROD\\ddd", "work");
       }, 19, "link"},
      {"open for reading", [] {
         rtl::fileMode = rtl::OpenMode::ReadOnly;
         rtl::File f;
         rtl::Assign(f, "\\WKIVROD\\ddd");
         rtl::Reset(f, 6);
         char buf[6] = {};
         rtl::Read(f, buf);
         rtl::Close(f);
         return std::string(buf, 6) == "master" ? rtl::IOResult() : -1;
       }, 0, "link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(w);
    WriteHost(w / "MIT/STAMM.DAT", "master");
    fs::create_symlink("MIT/STAMM.DAT", w / "ddd");
    fs::create_symlink("MIT/FEHLT.DAT", w / "nix");
    EXPECT_EQ(c.act(), c.code);
    rtl::sys::ClearFaults();
    rtl::fileMode = rtl::OpenMode::ReadWrite;
    EXPECT_EQ(NameHolds(w / "ddd"), c.ddd);
    if (*c.other) { EXPECT_EQ(NameHolds(w / c.other), c.otherHolds); }
    EXPECT_EQ(NameHolds(w / "MIT/STAMM.DAT"), "master");
    EXPECT_FALSE(fs::exists(w / "MIT/FEHLT.DAT"));
  }
}

// A packed file whose name on the drive is a second name (a hard link) of a file elsewhere:
// rewriting it gives the name a new file of its own; the other name keeps its contents. A file
// in use is still 32 and nothing changes.
TEST_F(Files, ANewFileIsNeverWrittenThroughASecondName) {
  const fs::path outside = d.root() / "outside/keep", packed = d.drive('C') / "WKIVROD/paket.dat";
  WriteHost(outside, "outside");
  fs::create_directories(packed.parent_path());
  fs::create_hard_link(outside, packed);
  {
    rtl::File held;
    Holder h([&] {
      rtl::Assign(held, "\\WKIVROD\\paket.dat");
      rtl::Reset(held, 1);
    });
    EXPECT_EQ(WriteNew("\\WKIVROD\\paket.dat", "packed"), 32);
  }
  rtl::sys::FailNth(rtl::sys::kUnlink, 1, EROFS);
  EXPECT_EQ(WriteNew("\\WKIVROD\\paket.dat", "packed"), 19);
  rtl::sys::ClearFaults();
  EXPECT_EQ(fs::hard_link_count(outside), 2u);
  EXPECT_EQ(ReadHost(packed), "outside");

  EXPECT_EQ(WriteNew("\\WKIVROD\\paket.dat", "packed"), 0);
  EXPECT_EQ(ReadHost(packed), "packed");
  EXPECT_EQ(ReadHost(outside), "outside");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_EQ(fs::hard_link_count(packed), 1u);
}

// A copy from file to file starts at both positions and moves both on; the kernel copies where it
// can, a buffer takes over where it refuses, and either way the bytes and the codes are the same.
TEST_F(Files, BlockCopyMovesBothPositionsWhicheverWayTheBytesGo) {
  std::string source;
  for (int i = 0; i < 3000; ++i) source += rec(i, 100);  // 300,000 bytes: several buffers' worth
  WriteHost(d.drive('C') / "quelle.dat", source);
  struct Case {
    const char* what;
    std::vector<support::PlannedFault> faults;
    int code;  // 0: the copy is whole
  } cases[] = {
      {"by the kernel", {}, 0},
      {"the kernel cannot copy between the files", {{rtl::sys::kCopyRange, 1, EXDEV, true}}, 0},
      {"the kernel refuses once", {{rtl::sys::kCopyRange, 1, EINVAL, false}}, 0},
      {"the kernel copy meets a full disk", {{rtl::sys::kCopyRange, 1, ENOSPC, false}}, 101},
      {"the kernel copy meets a broken device", {{rtl::sys::kCopyRange, 1, EIO, true}}, 21},
      {"the buffer's write meets a full disk", {{rtl::sys::kCopyRange, 1, EXDEV, true}, {rtl::sys::kWrite, 2, ENOSPC, false}}, 101},
      {"the buffer's read meets a broken device", {{rtl::sys::kCopyRange, 1, EXDEV, true}, {rtl::sys::kRead, 2, EIO, true}}, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::File from, to;
    rtl::Assign(from, "\\quelle.dat");
    rtl::Reset(from, 1);
    rtl::Seek(from, 1000);
    rtl::Assign(to, "\\ziel.dat");
    rtl::Rewrite(to, 1);
    rtl::BlockWrite(to, "vorne", 5);
    ASSERT_EQ(rtl::IOResult(), 0);
    support::Arm(c.faults);
    // A part, then the rest to the end, then nothing more: the end is no failure.
    uint64_t first = 0, rest = 0, after = 1;
    rtl::BlockCopy(from, to, 200000, &first);
    int code = rtl::IOResult();
    if (code == 0) {
      rtl::BlockCopy(from, to, 1 << 20, &rest);
      code = rtl::IOResult();
    }
    if (code == 0) {
      rtl::BlockCopy(from, to, 1 << 20, &after);
      code = rtl::IOResult();
    }
    support::ExpectFiredAndClear(c.faults);
    EXPECT_EQ(code, c.code);
    // Whatever was moved is where the positions say, and right.
    EXPECT_EQ(rtl::FilePos(from), 1000 + int64_t(first + rest));
    EXPECT_EQ(rtl::FilePos(to), 5 + int64_t(first + rest));
    rtl::Close(from);
    rtl::Close(to);
    EXPECT_EQ(rtl::IOResult(), 0);
    const std::string disk = ReadHost(d.drive('C') / "ziel.dat");
    EXPECT_EQ(disk.substr(0, 5), "vorne");
    EXPECT_TRUE(disk.substr(5, first + rest) == source.substr(1000, first + rest));
    if (c.code == 0) {
      EXPECT_EQ(first, 200000u);
      EXPECT_EQ(rest, source.size() - 201000);
      EXPECT_EQ(after, 0u);
      EXPECT_EQ(disk.size(), 5 + source.size() - 1000);
    } else {
      EXPECT_LT(first + rest, source.size() - 1000);
    }
  }
  rtl::File closed, open;
  uint64_t moved = 1;
  rtl::Assign(open, "\\quelle.dat");
  rtl::Reset(open, 1);
  rtl::BlockCopy(open, closed, 10, &moved);
  EXPECT_EQ(rtl::IOResult(), 103);
  EXPECT_EQ(moved, 0u);
}

// ---- a full disk ----

class FullDisk : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    mnt = d.root() / "small";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): no full-disk test";
    mounted = true;
    fs::create_directory_symlink(mnt, d.table() / "f:");
  }
  void TearDown() override {
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
    if (!large.empty()) ::umount2(large.c_str(), MNT_DETACH);
    Files::TearDown();
  }
  // Writes records until one fails; returns the index of the failing record.
  int fillUp(bool buffered, uint32_t size, int& code, const char* name = "F:\\voll.dat") {
    rtl::File f;
    rtl::Assign(f, name);
    rtl::Rewrite(f, size);
    EXPECT_EQ(rtl::IOResult(), 0);
    f.SetWriteBuffer(buffered);
    int i = 0;
    for (;; ++i) {
      rtl::Write(f, rec(i, size).data());
      if ((code = rtl::IOResult()) != 0) break;
    }
    rtl::Close(f);
    EXPECT_EQ(rtl::IOResult(), 0) << "closing after the failure";
    return i;
  }
  void expectWhole(int records, uint32_t size) {
    std::string disk = ReadHost(mnt / "voll.dat");
    ASSERT_GE(disk.size(), size_t(records) * size);
    for (int i = 0; i < records; ++i) ASSERT_EQ(disk.substr(size_t(i) * size, size), rec(i, size)) << i;
  }
  fs::path mnt, large;
  bool mounted = false;
};

TEST_F(FullDisk, TypedWriteGives101AtTheRecordThatDoesNotFit) {
  int code;
  int failed = fillUp(false, 1000, code);
  EXPECT_EQ(code, 101);
  EXPECT_GT(failed, 10);
  EXPECT_LT(failed, 70);
  expectWhole(failed, 1000);
  // Every byte the caller was told about is there; the failing record was not reported written.
  EXPECT_LT(fs::file_size(mnt / "voll.dat"), size_t(failed + 1) * 1000);
}

TEST_F(FullDisk, BufferedWritesFailAtTheSameRecord) {
  for (uint32_t size : {100u, 1000u, 4096u, 5000u}) {
    SCOPED_TRACE(size);
    int code;
    int direct = fillUp(false, size, code);
    ASSERT_EQ(code, 101);
    fs::remove(mnt / "voll.dat");
    int buffered = fillUp(true, size, code);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(buffered, direct);
    expectWhole(buffered, size);
    fs::remove(mnt / "voll.dat");
  }
  EXPECT_GT(rtl::DiskFree(6), 60 * 1024 - 8192);  // no reserved space left behind
}

// A copy into a disk that fills up: within the small disk the kernel copies, from another disk a
// buffer does (the kernel copies only within one kind of file system); both stop with 101, the
// bytes moved are on the disk and the target's position says how many.
TEST_F(FullDisk, BlockCopyIntoAFullDiskGives101AndKeepsWhatItMoved) {
  std::string source;
  for (int i = 0; i < 400; ++i) source += rec(i, 100);
  WriteHost(mnt / "quelle.dat", source);
  WriteHost(d.drive('C') / "quelle.dat", source + source);
  for (const char* from : {"F:\\quelle.dat", "C:\\quelle.dat"}) {
    SCOPED_TRACE(from);
    fs::remove(mnt / "ziel.dat");
    rtl::File in, out;
    rtl::Assign(in, from);
    rtl::Reset(in, 1);
    rtl::Assign(out, "F:\\ziel.dat");
    rtl::Rewrite(out, 1);
    ASSERT_EQ(rtl::IOResult(), 0);
    uint64_t moved = 0;
    rtl::BlockCopy(in, out, 1 << 20, &moved);
    EXPECT_EQ(rtl::IOResult(), 101);
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, 40000u);
    EXPECT_EQ(rtl::FilePos(out), int64_t(moved));
    rtl::Close(in);
    rtl::Close(out);
    EXPECT_EQ(rtl::IOResult(), 0);
    const std::string disk = ReadHost(mnt / "ziel.dat");
    ASSERT_GE(disk.size(), moved);
    EXPECT_TRUE(disk.substr(0, moved) == source.substr(0, moved));
  }
}

TEST_F(FullDisk, ALongBufferedFileFailsAtTheSameRecord) {
  // The write buffer reserves megabytes ahead in a long file; near the end of the disk there is
  // no room for that much, and the record that still fits must be written all the same.
  large = d.root() / "large";
  fs::create_directories(large);
  ASSERT_EQ(::mount("tmpfs", large.c_str(), "tmpfs", 0, "size=3m"), 0) << std::strerror(errno);
  fs::create_directory_symlink(large, d.table() / "g:");
  for (uint32_t size : {1000u, 4096u}) {
    SCOPED_TRACE(size);
    int code;
    int direct = fillUp(false, size, code, "G:\\voll.dat");
    ASSERT_EQ(code, 101);
    fs::remove(large / "voll.dat");
    int buffered = fillUp(true, size, code, "G:\\voll.dat");
    EXPECT_EQ(code, 101);
    EXPECT_EQ(buffered, direct);
    EXPECT_GT(int64_t(buffered) * size, 2 << 20);
    fs::remove(large / "voll.dat");
  }
  EXPECT_GT(rtl::DiskFree(7), (3 << 20) - 8192);  // no reserved space left behind
}

TEST_F(FullDisk, BlockWriteReportsWhatReachedTheDisk) {
  rtl::File f;
  rtl::Assign(f, "F:\\block.dat");
  rtl::Rewrite(f, 100);
  std::string data;
  for (int i = 0; i < 1000; ++i) data += rec(i, 100);
  uint32_t n = 0;
  rtl::BlockWrite(f, data.data(), 1000, &n);
  EXPECT_EQ(rtl::IOResult(), 0);  // the count tells
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 1000u);
  EXPECT_EQ(rtl::FilePos(f), n);
  rtl::BlockWrite(f, data.data(), 10);  // without a count: 101
  EXPECT_EQ(rtl::IOResult(), 101);
  rtl::Close(f);
  std::string disk = ReadHost(mnt / "block.dat");
  ASSERT_GE(disk.size(), size_t(n) * 100);
  EXPECT_EQ(disk.substr(0, size_t(n) * 100), data.substr(0, size_t(n) * 100));
}

// ---- failures on purpose ----

using rtl::sys::Kind;

TEST_F(Files, InjectedFailuresGiveTheirCodes) {
  struct Case {
    Kind kind;
    int err;
    int code;
  } cases[] = {
      {rtl::sys::kWrite, ENOSPC, 101}, {rtl::sys::kWrite, EIO, 21},   {rtl::sys::kWrite, EROFS, 19},
      {rtl::sys::kWrite, EACCES, 5},   {rtl::sys::kOpen, EACCES, 5},  {rtl::sys::kOpen, EROFS, 19},
      {rtl::sys::kFcntl, EAGAIN, 32},  {rtl::sys::kFtruncate, EIO, 21}, {rtl::sys::kStat, EIO, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rtl::sys::KindName(c.kind)) + " " + std::strerror(c.err));
    writeRecords("\\r.dat", 3, 10);  // not empty, so that Rewrite has to cut it
    rtl::File f;
    rtl::Assign(f, "\\r.dat");
    rtl::sys::FailNth(c.kind, 1, c.err);
    rtl::Rewrite(f, 10);
    rtl::Write(f, rec(0, 10).data());
    rtl::Close(f);
    EXPECT_TRUE(rtl::sys::Fired(c.kind));
    EXPECT_EQ(rtl::IOResult(), c.code);
    rtl::sys::ClearFaults();
  }
}

TEST_F(Files, NthWriteFailsOnceOrFromThenOn) {
  rtl::File f;
  rtl::Assign(f, "\\r.dat");
  rtl::Rewrite(f, 10);
  rtl::sys::FailNth(rtl::sys::kWrite, 3, ENOSPC);
  uint64_t before = rtl::sys::Calls(rtl::sys::kWrite);
  std::vector<int> codes;
  for (int i = 0; i < 5; ++i) {
    rtl::Write(f, rec(i, 10).data());
    codes.push_back(rtl::IOResult());
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 101, 0, 0}));
  EXPECT_EQ(rtl::sys::Calls(rtl::sys::kWrite) - before, 5u);
  rtl::sys::FailNth(rtl::sys::kWrite, 2, EIO, true);
  codes.clear();
  for (int i = 0; i < 4; ++i) {
    rtl::Write(f, rec(i, 10).data());
    codes.push_back(rtl::IOResult());
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 21, 21, 21}));
  rtl::sys::ClearFaults();
  EXPECT_EQ(rtl::FilePos(f), 5);  // the records that failed did not move the position
  rtl::Close(f);
}

TEST_F(Files, BufferedWriteErrorsAreNeverLost) {
  // The reservation fails: the record goes out at once and reports its own result.
  rtl::File f;
  rtl::Assign(f, "\\r.dat");
  rtl::Rewrite(f, 100);
  f.SetWriteBuffer(true);
  rtl::sys::FailNth(rtl::sys::kFallocate, 1, ENOSPC, true);
  rtl::sys::FailNth(rtl::sys::kWrite, 1, ENOSPC);
  rtl::Write(f, rec(0, 100).data());
  EXPECT_EQ(rtl::IOResult(), 101);
  rtl::sys::ClearFaults();
  // Buffered records whose final write fails: Close says so.
  rtl::Seek(f, 0);
  for (int i = 0; i < 5; ++i) rtl::Write(f, rec(i, 100).data());
  EXPECT_EQ(rtl::IOResult(), 0);
  rtl::sys::FailNth(rtl::sys::kWrite, 1, EIO);
  rtl::Close(f);
  EXPECT_EQ(rtl::IOResult(), 21);
  // ... and so do Seek, Read and FileSize, at the call that writes the buffer out.
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    rtl::Reset(f, 100);
    f.SetWriteBuffer(true);
    rtl::Write(f, rec(0, 100).data());
    ASSERT_EQ(rtl::IOResult(), 0);
    rtl::sys::FailNth(rtl::sys::kWrite, 1, EIO);
    char buf[100];
    if (op == 0) rtl::Seek(f, 0);
    if (op == 1) rtl::Read(f, buf);
    if (op == 2) rtl::FileSize(f);
    EXPECT_EQ(rtl::IOResult(), 21);
    rtl::Close(f);
    EXPECT_EQ(rtl::IOResult(), 0);
  }
}

// Every failure point of a small road: write a file of records, read it back. Whatever call
// fails, either a code reaches the caller or the file is whole.
TEST_F(Files, FaultSweepOverWriteAndReadBack) {
  const Kind kinds[] = {rtl::sys::kOpen, rtl::sys::kWrite, rtl::sys::kRead, rtl::sys::kClose,
                        rtl::sys::kFstat, rtl::sys::kFtruncate, rtl::sys::kFallocate,
                        rtl::sys::kFcntl, rtl::sys::kStat};
  // Records large enough that the write buffer fills and is written out several times.
  constexpr int kRecs = 40;
  constexpr uint32_t kSize = 4000;
  int runs = 0;
  for (bool buffered : {false, true})
    for (Kind k : kinds)
      for (int err : {ENOSPC, EIO}) {
        for (uint64_t n = 1;; ++n) {
          SCOPED_TRACE(std::string(rtl::sys::KindName(k)) + " #" + std::to_string(n) + (buffered ? " buffered" : ""));
          ++runs;
          rtl::sys::FailNth(k, n, err);
          bool reported = false;
          rtl::File f;
          rtl::Assign(f, "\\sweep.dat");
          rtl::Rewrite(f, kSize);
          f.SetWriteBuffer(buffered);
          for (int i = 0; i < kRecs; ++i) {
            rtl::Write(f, rec(i, kSize).data());
            if (rtl::IOResult()) reported = true;
          }
          rtl::Close(f);
          if (rtl::IOResult()) reported = true;
          rtl::Reset(f, kSize);
          char buf[kSize];
          bool same = true;
          for (int i = 0; i < kRecs; ++i) {
            rtl::Read(f, buf);
            if (rtl::IOResult()) {
              reported = true;
            } else if (std::string(buf, kSize) != rec(i, kSize)) {
              same = false;
            }
          }
          rtl::Close(f);
          if (rtl::IOResult()) reported = true;
          bool fired = rtl::sys::Fired(k);
          rtl::sys::ClearFaults();
          if (!fired) break;
          EXPECT_TRUE(reported || same) << "a failure went unnoticed";
          if (!reported) {
            EXPECT_EQ(fs::file_size(d.drive('C') / "sweep.dat"), uint64_t(kRecs) * kSize);
          }
        }
      }
  RecordProperty("runs", runs);
}

}  // namespace
