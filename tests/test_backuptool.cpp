// The set tool as a user runs it: create from a manifest, list, show, verify against the host
// files and a drive-like folder, extract, and its refusals with a message and exit code 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "records/backup/backupset_format.h"
#include "support/backup_sets.h"
#include "support/host_files.h"
#include "support/same_bytes.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using namespace backupsets;
using support::ReadHost;
using support::SameBytes;
using support::WriteHost;

namespace {

struct Result {
  int code = -1;
  std::string out;  // standard output and error together
};

Result Tool(const std::string& args) {
  // A time limit, so a tool that would read for ever fails the test instead of hanging it.
  std::string cmd = "timeout 60 " + std::string(KIVRO_BINARY_DIR) + "/kivro-backup " + args + " 2>&1 </dev/null";
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class BackupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(dir_ / "stamm.dat", MasterRecordOf("1.2"));
    WriteHost(dir_ / "konten.dat", Padded("1000 Kasse", 32) + Zeros(32) + Padded(Bytes({7, 0, 0}), 32));
    WriteHost(dir_ / "manifest",
              "# test set\n"
              "2697 \\WKIVROD\\MIT\\STAMM.DAT  stamm.dat\n"
              "32   \\WKIVROD\\MIT\\KONTEN.DAT konten.dat   \n");
  }
  std::string D() const { return dir_.string(); }
  support::TempFolder temp_{"kivro-bset-tool"};
  const fs::path dir_ = temp_.path();
};

TEST_F(BackupTool, CreateListShowVerifyExtract) {
  Result r = Tool("create --stamp 5 " + D() + " 12 " + D() + "/manifest");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fs::file_size(dir_ / "HRZ00012.001"), 2u * blockSize);
  EXPECT_EQ(fs::file_size(dir_ / "HRZ00012.W01"), SetDirectory::size);

  r = Tool("list " + D());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("   12  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HRZ00012"), std::string::npos) << r.out;

  r = Tool("show " + D() + " 12");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("2 files, stamp 5, 1 record per percent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 block       1 record"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 block       3 records"), std::string::npos) << r.out;

  r = Tool("verify " + D() + " 12 " + D() + "/manifest");
  EXPECT_EQ(r.code, 0) << r.out;

  r = Tool("extract " + D() + " 12 " + D() + "/out");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(SameBytes(ReadHost(dir_ / "out/WKIVROD/MIT/STAMM.DAT"), ReadHost(dir_ / "stamm.dat")));
  EXPECT_TRUE(SameBytes(ReadHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT"), ReadHost(dir_ / "konten.dat")));

  // The extracted folder is laid out as a drive: verify against it, then against a changed copy.
  EXPECT_EQ(Tool("verify " + D() + " 12 " + D() + "/out").code, 0);
  std::string changed = ReadHost(dir_ / "konten.dat");
  changed[70] = 'x';
  WriteHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT", changed);
  r = Tool("verify " + D() + " 12 " + D() + "/out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("record 3 differs"), std::string::npos) << r.out;

  // Extracting again over files that are there, one longer than the set's: both come out as the set holds them.
  WriteHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT", changed + std::string(5000, 'z'));
  ASSERT_EQ(Tool("extract " + D() + " 12 " + D() + "/out").code, 0);
  EXPECT_TRUE(SameBytes(ReadHost(dir_ / "out/WKIVROD/MIT/STAMM.DAT"), ReadHost(dir_ / "stamm.dat")));
  EXPECT_TRUE(SameBytes(ReadHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT"), ReadHost(dir_ / "konten.dat")));
}

// The list shows what the setup's listing of the drive shows: a name Windows-1252 cannot hold
// never reaches the restore, so the tool does not list it either.
TEST_F(BackupTool, ListLeavesOutNamesTheSetupCannotSee) {
  WriteHost(dir_ / "HRZ00013.001", "");
  WriteHost(dir_ / "HRZ00014.0\xd0\xb6", "");  // a Cyrillic letter after the point
  Result r = Tool("list " + D());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("   13  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("   14  "), std::string::npos) << r.out;
}

// A set is a data file and the directory file of its spelling, as the setup takes it: case twins
// are two lines named by their data file; a number they share is refused and the name is taken; a
// data file beside the directory file of another spelling is listed but cannot be read.
TEST_F(BackupTool, ASetIsThePairOfOneSpelling) {
  ASSERT_EQ(Tool("create " + D() + " 3 " + D() + "/manifest").code, 0);
  WriteHost(dir_ / "m1", "2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n");
  ASSERT_EQ(Tool("create " + D() + " 4 " + D() + "/m1").code, 0);
  fs::rename(dir_ / "HRZ00004.001", dir_ / "hrz00003.001");
  fs::rename(dir_ / "HRZ00004.W01", dir_ / "hrz00003.w01");

  Result r = Tool("list " + D());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  HRZ00003.001\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  hrz00003.001\n"), std::string::npos) << r.out;

  r = Tool("show " + D() + " 3");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("set 3 is held by 2 data files (HRZ00003.001, hrz00003.001); name the one meant"),
            std::string::npos) << r.out;
  r = Tool("show " + D() + " hrz00003.001");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("set hrz00003: 1 file,"), std::string::npos) << r.out;
  r = Tool("show " + D() + " HRZ00003.001");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("set HRZ00003: 2 files,"), std::string::npos) << r.out;
  r = Tool("extract " + D() + " hrz00003.001 " + D() + "/out");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out/WKIVROD/MIT/KONTEN.DAT"));

  // The upper-case data file beside the lower-case directory file alone.
  fs::remove(dir_ / "HRZ00003.W01");
  fs::remove(dir_ / "hrz00003.001");
  r = Tool("list " + D());
  EXPECT_NE(r.out.find("  HRZ00003.001  (cannot be restored: no directory file HRZ00003.W01 of the same spelling)"),
            std::string::npos) << r.out;
  for (const std::string& cmd : {"show " + D() + " 3", "verify " + D() + " 3 " + D() + "/manifest",
                                "extract " + D() + " HRZ00003.001 " + D() + "/out2"}) {
    SCOPED_TRACE(cmd);
    r = Tool(cmd);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("HRZ00003.001: no directory file HRZ00003.W01 of the same spelling"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out2"));
}

// Verify finds a file of a drive-like folder whatever the case of its name, as the setup finds it
// on a drive: letters beyond ASCII too.
TEST_F(BackupTool, VerifyFindsTheFileInAnyCase) {
  WriteHost(dir_ / "m2", "32 \\WKIVROD\\MIT\\\xc3\x84RGER.DAT konten.dat\n");
  Result r = Tool("create " + D() + " 3 " + D() + "/m2");
  ASSERT_EQ(r.code, 0) << r.out;
  WriteHost(dir_ / "drv/wkivrod/mit/\xc3\xa4rger.dat", ReadHost(dir_ / "konten.dat"));
  r = Tool("verify " + D() + " 3 " + D() + "/drv");
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(BackupTool, RefusalsLeaveNoSetBehind) {
  struct Case {
    const char* what;
    std::string manifest;
    const char* message;
  } cases[] = {
      {"not whole records", "5 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n", "not a whole number of 5-byte records"},
      {"record size 0", "0 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n", "manifest:1: record size '0'"},
      {"path outside the data folder", "2697 \\WKIVROD\\..\\STAMM.DAT stamm.dat\n", "not a file name in"},
      {"drive letter", "2697 C:\\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n", "not a file name in"},
      {"missing host file", "2697 \\WKIVROD\\MIT\\STAMM.DAT nothing.dat\n", "cannot read"},
      {"no host file named", "2697 \\WKIVROD\\MIT\\STAMM.DAT\n", "expected RECORDSIZE TARGETPATH HOSTFILE"},
      {"no files", "# nothing\n", "no files listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(dir_ / "manifest", c.manifest);
    Result r = Tool("create " + D() + " 3 " + D() + "/manifest");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00003.001"));
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00003.W01"));
  }
}

// Every fault of a manifest is named in one run, each with its line, before a byte is written:
// the set of that number there stays as it was, and nothing is left beside it.
TEST_F(BackupTool, CreateNamesEveryFaultOfAManifestInOneRun) {
  ASSERT_EQ(Tool("create " + D() + " 3 " + D() + "/manifest").code, 0);
  const std::string dir = ReadHost(dir_ / "HRZ00003.W01"), data = ReadHost(dir_ / "HRZ00003.001");
  WriteHost(dir_ / "old.dat", MasterRecordOf("0.9"));
  fs::create_directories(dir_ / "folder");
  struct Line {
    std::string text;
    std::string fault;  // expected in the messages of this line; empty: none
  };
  const std::vector<Line> lines = {
      {"# the members", ""},
      {"32 \\WKIVROD\\MIT\\KONTEN.DAT konten.dat", ""},
      {"0 \\WKIVROD\\MIT\\A.DAT konten.dat", "record size '0' is not a number from 1 to 64512"},
      {"32 \\WKIVROD\\..\\B.DAT konten.dat", "not a file name in \\WKIVROD\\MIT\\"},
      {"32 C:\\WKIVROD\\MIT\\C.DAT konten.dat", "not a file name in"},
      {"32 \\WKIVROD\\MIT\\D.DAT fehlt.dat", "cannot read " + D() + "/fehlt.dat: No such file"},
      {"32 \\WKIVROD\\MIT\\E.DAT folder", "is a folder"},
      {"64 \\WKIVROD\\MIT\\F.DAT konten.dat", "holds 96 bytes, not a whole number of 64-byte records"},
      {"32 \\WKIVROD\\MIT\\konten.dat konten.dat", "the same file in the data folder as line 2"},
      {"2697 \\WKIVROD\\MIT\\STAMM.DAT old.dat", "data version \"0.9\""},
      {"32 \\WKIVROD\\MIT\\\xd0\xb6.DAT konten.dat", "cannot be written in Windows-1252"},
      {"32 \\WKIVROD\\MIT\\G.DAT", "expected RECORDSIZE TARGETPATH HOSTFILE"},
      {"2697 \\WKIVROD\\MIT\\H.DAT stamm.dat", ""},
  };
  std::string text;
  for (const Line& l : lines) text += l.text + "\n";
  WriteHost(dir_ / "m2", text);
  Result r = Tool("create " + D() + " 3 " + D() + "/m2");
  EXPECT_EQ(r.code, 1) << r.out;
  int faults = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i].text);
    const std::string at = "kivro-backup: " + D() + "/m2:" + std::to_string(i + 1) + ": ";
    std::string messages;
    std::istringstream out(r.out);
    for (std::string m; std::getline(out, m);)
      if (m.rfind(at, 0) == 0) messages += m + "\n";
    if (lines[i].fault.empty()) {
      EXPECT_EQ(messages, "");
    } else {
      EXPECT_NE(messages.find(lines[i].fault), std::string::npos) << r.out;
      faults += int(std::count(messages.begin(), messages.end(), '\n'));
    }
  }
  EXPECT_NE(r.out.find(D() + "/m2: refused, " + std::to_string(faults) + " faults; nothing written to " + D()),
            std::string::npos) << r.out;
  EXPECT_TRUE(ReadHost(dir_ / "HRZ00003.W01") == dir);
  EXPECT_TRUE(ReadHost(dir_ / "HRZ00003.001") == data);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir_)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"HRZ00003.001", "HRZ00003.W01", "folder", "konten.dat", "m2", "manifest",
                                              "old.dat", "stamm.dat"}));
}

TEST_F(BackupTool, ExtractStaysInsideItsFolder) {
  WriteSet(dir_, 4, {{"\\WKIVROD\\MIT\\A.DAT", 4, {"abcd"}}});
  std::string d = ReadHost(dir_ / "HRZ00004.W01");
  d[9] = 21;
  d.replace(10, 21, "\\WKIVROD\\MIT\\..\\..\\ab");
  WriteHost(dir_ / "HRZ00004.W01", d);
  Result r = Tool("extract " + D() + " 4 " + D() + "/out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("the restore refuses this set"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "ab"));
  EXPECT_FALSE(fs::exists(dir_ / "ab"));

  // A link planted where a file is to be written is not followed.
  WriteSet(dir_, 5, {{"\\WKIVROD\\MIT\\A.DAT", 4, {"abcd"}}});
  fs::create_directories(dir_ / "out2" / "WKIVROD" / "MIT");
  WriteHost(dir_ / "victim", "keep");
  fs::create_symlink(dir_ / "victim", dir_ / "out2" / "WKIVROD" / "MIT" / "A.DAT");
  r = Tool("extract " + D() + " 5 " + D() + "/out2");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(ReadHost(dir_ / "victim"), "keep");
}

// Every command that reads a set checks its directory as the restore does, and refuses before it
// reads a block: a record size above the restore's 64512-byte buffer once overran the tool's buffer.
TEST_F(BackupTool, ReadersRefuseWhatTheRestoreRefusesBeforeReadingABlock) {
  struct Case {
    const char* what;
    std::size_t at;  // offset in the directory file
    std::string bytes;
    const char* says;
  } cases[] = {
      {"record size above the buffer", 8 + 44, Bytes({0xE8, 0xFD}), "record size 65000 exceeds 64512"},
      {"largest record size", 8 + 44, Bytes({0xFF, 0xFF}), "record size 65535 exceeds 64512"},
      {"record size 0", 8 + 44, Bytes({0, 0}), "record size 0"},
      {"51 files", 0, Bytes({51}), "room for 50"},
      {"path outside the data folder", 8 + 1, Bytes({9}) + "\\WKIVROD\\", "not a file name in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSet(dir_, 7, {{"\\WKIVROD\\MIT\\A.DAT", 64512, {std::string(20000, 'a'), std::string(20000, 'b')}}});
    std::string d = ReadHost(dir_ / "HRZ00007.W01");
    d.replace(c.at, c.bytes.size(), c.bytes);
    WriteHost(dir_ / "HRZ00007.W01", d);
    const std::string line = "kivro-backup: " + D() + "/HRZ00007.W01: the restore refuses this set: ";
    for (const std::string& cmd : {"show " + D() + " 7", "verify " + D() + " 7 " + D() + "/root",
                                  "extract " + D() + " 7 " + D() + "/out"}) {
      SCOPED_TRACE(cmd);
      Result r = Tool(cmd);
      EXPECT_EQ(r.code, 1) << r.out;  // not a crash
      EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// A data file longer or shorter than the blocks its directory counts belongs to another directory
// (or lost its end): the tools refuse it as the restore does, before a record is shown or written.
TEST_F(BackupTool, ADataFileOfAnotherLengthIsRefusedByEveryReader) {
  struct Case {
    const char* what;
    long delta;  // bytes added to (or taken from) the data file
  } cases[] = {{"one byte more", 1}, {"one block more", 24576}, {"one byte short", -1}, {"one block short", -24576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSet(dir_, 7, {{"\\WKIVROD\\MIT\\A.DAT", 64512, {std::string(20000, 'a'), std::string(20000, 'b')}}});
    std::string d = ReadHost(dir_ / "HRZ00007.001");
    if (c.delta > 0) d += std::string(std::size_t(c.delta), '\0');
    else d.erase(d.size() - std::size_t(-c.delta));
    WriteHost(dir_ / "HRZ00007.001", d);
    for (const std::string& cmd : {"show " + D() + " 7", "verify " + D() + " 7 " + D() + "/root",
                                  "extract " + D() + " 7 " + D() + "/out"}) {
      SCOPED_TRACE(cmd);
      Result r = Tool(cmd);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.out.find("the restore refuses this set: the data file holds "), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// A host file that is not a plain file would be read for ever (a device) or wait for a writer (a
// pipe); a folder reads as nothing. Each is refused with the manifest's line, and no set is left.
TEST_F(BackupTool, CreateRefusesHostFilesThatAreNoPlainFiles) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  struct Case {
    const char* what;
    std::string host;
    const char* says;
  } cases[] = {
      {"endless device", "/dev/zero", "is not a plain file"},
      {"pipe", "pipe", "is not a plain file"},
      {"folder", "folder", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(dir_ / "manifest", "2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n1 \\WKIVROD\\MIT\\X.DAT " + c.host + "\n");
    Result r = Tool("create " + D() + " 8 " + D() + "/manifest");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("kivro-backup: " + D() + "/manifest:2: cannot read "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00008.001"));
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00008.W01"));
  }
}

// Below OUTDIR no link is followed: one in the place of the product folder, the data folder or a
// file would lead the set's files outside.
TEST_F(BackupTool, ExtractFollowsNoLinkBelowOutdir) {
  WriteSet(dir_, 9, {{"\\WKIVROD\\MIT\\A.DAT", 4, {"abcd"}}});
  const fs::path outside = dir_ / "outside";
  struct Case {
    const char* what;
    std::function<void(const fs::path& out)> plant;
  } cases[] = {
      {"product folder", [&](const fs::path& out) { fs::create_directory_symlink(outside, out / "WKIVROD"); }},
      {"data folder",
       [&](const fs::path& out) {
         fs::create_directories(out / "WKIVROD");
         fs::create_directory_symlink(outside, out / "WKIVROD" / "MIT");
       }},
      {"dangling file link",
       [&](const fs::path& out) {
         fs::create_directories(out / "WKIVROD" / "MIT");
         fs::create_symlink(outside / "A.DAT", out / "WKIVROD" / "MIT" / "A.DAT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::remove_all(outside);
    fs::create_directories(outside / "MIT");
    fs::create_directories(dir_ / "out");
    c.plant(dir_ / "out");
    Result r = Tool("extract " + D() + " 9 " + D() + "/out");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("not followed"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(outside / "MIT"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

TEST_F(BackupTool, ShowReportsADamagedDataFile) {
  ASSERT_EQ(Tool("create " + D() + " 6 " + D() + "/manifest").code, 0);
  std::string data = ReadHost(dir_ / "HRZ00006.001");
  WriteHost(dir_ / "HRZ00006.001", data.substr(0, blockSize + 100));
  Result r = Tool("show " + D() + " 6");
  EXPECT_EQ(r.code, 1);
  // A cut data file no longer fits its directory: refused before a block is read.
  EXPECT_NE(r.out.find("the data file holds 24676 bytes"), std::string::npos) << r.out;
  data[blockSize + 3] = 33;  // a stored record of 33 bytes in a file of 32-byte records
  WriteHost(dir_ / "HRZ00006.001", data);
  r = Tool("show " + D() + " 6");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("longer than the file's record size"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Records of varied stored lengths (some ending in zeros, some all zeros), different in each
// record, so a record taken from the wrong place of a file shows.
std::string VariedRecords(std::size_t count, std::size_t recordSize, std::size_t longestStored) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t stored = i % 7 == 3 ? 0 : (i * 7919) % longestStored + 1;
    std::string rec(recordSize, '\0');
    for (std::size_t k = 0; k < stored; ++k) rec[k] = char(1 + (i * 31 + k * 7) % 251);
    out += rec;
  }
  return out;
}

}  // namespace

// Files of several host buffers (256 KB) each, record sizes that divide neither a block nor a
// buffer, so records cross the edges of both on every path: create, verify and extract give the
// same bytes back, and a difference or an extra byte past the first buffer is found at its place.
TEST_F(BackupTool, LargeFilesRoundTripAcrossBufferEdges) {
  const std::string big = VariedRecords(1500, 1000, 1000);         // 1.5 MB
  const std::string huge = VariedRecords(23, bset::bufferSize, 24572);  // the largest records
  WriteHost(dir_ / "big.dat", big);
  WriteHost(dir_ / "huge.dat", huge);
  WriteHost(dir_ / "manifest",
            "1000 \\WKIVROD\\MIT\\BIG.DAT big.dat\n" + std::to_string(bset::bufferSize) +
                " \\WKIVROD\\MIT\\HUGE.DAT huge.dat\n");
  Result r = Tool("create " + D() + " 21 " + D() + "/manifest");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("2 files, 1523 records"), std::string::npos) << r.out;
  r = Tool("verify " + D() + " 21 " + D() + "/manifest");
  EXPECT_EQ(r.code, 0) << r.out;
  r = Tool("extract " + D() + " 21 " + D() + "/out");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(ReadHost(dir_ / "out/WKIVROD/MIT/BIG.DAT") == big);
  EXPECT_TRUE(ReadHost(dir_ / "out/WKIVROD/MIT/HUGE.DAT") == huge);

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"a byte changed in record 1301", big.substr(0, 1300500) + "\xff" + big.substr(1300501), "record 1301 differs"},
      {"the last record cut short", big.substr(0, big.size() - 1), "record 1500 differs"},
      {"a byte more", big + "x", "1500001 bytes, the set holds 1500000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(dir_ / "out/WKIVROD/MIT/BIG.DAT", c.bytes);
    r = Tool("verify " + D() + " 21 " + D() + "/out");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// A host file whose length is not what reading it gives, as when it is written to while the set
// is made, is refused and leaves no set behind: no set whose directory disagrees with the file.
// Kernel files stand in for the file being written: /proc reports no length and gives bytes, /sys
// reports a page and gives fewer.
TEST_F(BackupTool, CreateRefusesAHostFileThatChangesWhileRead) {
  int tried = 0;
  for (const char* file : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(file);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    ++tried;
    WriteHost(dir_ / "manifest", std::string("1 \\WKIVROD\\MIT\\X.DAT ") + file + "\n");
    Result r = Tool("create " + D() + " 4 " + D() + "/manifest");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(std::string(file) + " changed while it was read"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00004.001"));
    EXPECT_FALSE(fs::exists(dir_ / "HRZ00004.W01"));
  }
  if (tried == 0) GTEST_SKIP() << "no kernel file to stand in for a file being written";
}

// A create over a set of the same number that then fails leaves the earlier set byte for byte and
// nothing beside it: the new pair is written under fresh names and placed only when whole.
TEST_F(BackupTool, ACreateThatFailsKeepsTheEarlierSet) {
  ASSERT_EQ(Tool("create --stamp 1 " + D() + " 3 " + D() + "/manifest").code, 0);
  const std::string dir = ReadHost(dir_ / "HRZ00003.W01"), data = ReadHost(dir_ / "HRZ00003.001");
  fs::create_directories(dir_ / "folder");
  WriteHost(dir_ / "old.dat", MasterRecordOf("0.9"));
  struct Case {
    const char* what;
    std::string secondLine;
    const char* says;
  } cases[] = {
      {"refused on its second line", "5 \\WKIVROD\\MIT\\KONTEN.DAT konten.dat", "m2:2: "},
      {"host file missing", "32 \\WKIVROD\\MIT\\KONTEN.DAT nothing.dat", "m2:2: cannot read"},
      {"host file a folder", "32 \\WKIVROD\\MIT\\KONTEN.DAT folder", "m2:2: cannot read"},
      {"a master record the setup cannot take", "2697 \\WKIVROD\\MIT\\STAMM.DAT old.dat", "m2:2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(dir_ / "m2", "32 \\WKIVROD\\MIT\\A.DAT konten.dat\n" + c.secondLine + "\n");
    Result r = Tool("create " + D() + " 3 " + D() + "/m2");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_TRUE(ReadHost(dir_ / "HRZ00003.W01") == dir);
    EXPECT_TRUE(ReadHost(dir_ / "HRZ00003.001") == data);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir_)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"HRZ00003.001", "HRZ00003.W01", "folder", "konten.dat", "m2",
                                                "manifest", "old.dat", "stamm.dat"}));
  }
}

// Links named like the set's files, or like any name a writer might have used beside them, lead
// nowhere: nothing outside the folder is written. A link of a set's own name is neither followed
// nor replaced, and the create says so.
TEST_F(BackupTool, CreateWritesThroughNoLink) {
  const fs::path outside = dir_ / "outside";
  WriteHost(outside / "victim", "keep");
  struct Case {
    const char* what;
    std::vector<std::string> links;
    bool created;
  } cases[] = {
      {"the data file's name", {"HRZ00004.001"}, false},
      {"the directory file's name", {"HRZ00004.W01"}, false},
      {"both", {"HRZ00004.001", "HRZ00004.W01"}, false},
      {"a name beside them", {"HRZ00004.001.part", "HRZ00004.W01.part", ".HRZ00004.001.new-"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sets = dir_ / "sets";
    fs::remove_all(sets);
    fs::create_directories(sets);
    for (const std::string& l : c.links) fs::create_symlink(outside / "victim", sets / l);
    Result r = Tool("create " + sets.string() + " 4 " + D() + "/manifest");
    EXPECT_EQ(r.code, c.created ? 0 : 1) << r.out;
    if (!c.created) {
      EXPECT_NE(r.out.find("is a link; not followed"), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadHost(outside / "victim"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    for (const std::string& l : c.links) EXPECT_TRUE(fs::is_symlink(sets / l)) << l;
    EXPECT_EQ(fs::is_regular_file(sets / "HRZ00004.W01") && !fs::is_symlink(sets / "HRZ00004.W01"), c.created);
  }
}

// A disk that fills up while the new set is written (a real one: a small tmpfs) keeps the earlier
// set of that number whole, with nothing beside it.
TEST_F(BackupTool, AFullDiskKeepsTheEarlierSet) {
  const fs::path sets = dir_ / "sets";
  fs::create_directories(sets);
  if (::mount("tmpfs", sets.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{sets};
  ASSERT_EQ(Tool("create " + sets.string() + " 5 " + D() + "/manifest").code, 0);
  const std::string dir = ReadHost(sets / "HRZ00005.W01"), data = ReadHost(sets / "HRZ00005.001");
  WriteHost(dir_ / "big.dat", VariedRecords(1024, 1024, 1024));
  WriteHost(dir_ / "m2", "2697 \\WKIVROD\\MIT\\STAMM.DAT stamm.dat\n1024 \\WKIVROD\\MIT\\BIG.DAT big.dat\n");
  Result r = Tool("create " + sets.string() + " 5 " + D() + "/m2");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadHost(sets / "HRZ00005.W01") == dir);
  EXPECT_TRUE(ReadHost(sets / "HRZ00005.001") == data);
  EXPECT_EQ(std::distance(fs::directory_iterator(sets), fs::directory_iterator()), 2);
}

// The master file of a set is read as the setup reads it once the set is restored: a version the
// setup neither takes nor converts, or a file shorter than its first record, would stop the
// installation, so the set is refused.
TEST_F(BackupTool, CreateReadsTheMasterRecordAsTheSetupDoes) {
  struct Case {
    std::string master;
    const char* says;  // nullptr: taken
  } cases[] = {
      {MasterRecordOf("1.2"), nullptr},
      {MasterRecordOf("1.0"), nullptr},
      {MasterRecordOf("1.10"), nullptr},
      {MasterRecordOf("10"), nullptr},
      {MasterRecordOf("1.2") + MasterRecordOf("0.9"), nullptr},  // only the first record counts
      {MasterRecordOf("0.9"), "data version \"0.9\""},
      {MasterRecordOf("1"), "data version \"1\""},
      {MasterRecordOf(""), "data version \"\""},
      {MasterRecordOf("1.2").substr(0, 2696), "less than its first record of 2697"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master.size() > masterfield::dataVersion ? c.master.substr(masterfield::dataVersion + 1, 4) : "short");
    WriteHost(dir_ / "master.dat", c.master);
    const std::size_t size = c.master.size() % 2697 == 0 ? 2697 : 1;
    WriteHost(dir_ / "m2", std::to_string(size) + " \\WKIVROD\\MIT\\stamm.dat master.dat\n");
    fs::remove(dir_ / "HRZ00006.W01");
    Result r = Tool("create " + D() + " 6 " + D() + "/m2");
    EXPECT_EQ(r.code, c.says ? 1 : 0) << r.out;
    if (c.says) {
      EXPECT_NE(r.out.find(std::string("m2:1: ") + (dir_ / "master.dat").string()), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(fs::exists(dir_ / "HRZ00006.W01"), !c.says);
  }
}

// An extract that fails part way leaves the files of the folder as they were: the set's files
// are placed together, only when all of them are whole.
TEST_F(BackupTool, AnExtractThatFailsKeepsTheFilesThere) {
  ASSERT_EQ(Tool("create " + D() + " 7 " + D() + "/manifest").code, 0);
  std::string data = ReadHost(dir_ / "HRZ00007.001");
  data[blockSize + 3] = 33;  // the second file's first record: 33 bytes in a file of 32-byte records
  WriteHost(dir_ / "HRZ00007.001", data);
  const fs::path mit = dir_ / "out" / "WKIVROD" / "MIT";
  WriteHost(mit / "STAMM.DAT", "earlier master");
  WriteHost(mit / "KONTEN.DAT", "earlier accounts");
  Result r = Tool("extract " + D() + " 7 " + D() + "/out");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("longer than the file's record size"), std::string::npos) << r.out;
  EXPECT_EQ(ReadHost(mit / "STAMM.DAT"), "earlier master");
  EXPECT_EQ(ReadHost(mit / "KONTEN.DAT"), "earlier accounts");
  EXPECT_EQ(std::distance(fs::directory_iterator(mit), fs::directory_iterator()), 2);
}
