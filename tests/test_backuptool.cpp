// The set tool as a user runs it: create from a manifest, list, show, verify against the host
// files and a drive-like folder, extract, and its refusals with a message and exit code 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backup/backupset_format.h"
#include "support/backup_sets.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using namespace backupsets;
using tempdrives::ReadHost;
using tempdrives::WriteHost;

namespace {

struct Result {
  int code = -1;
  std::string out;  // standard output and error together
};

Result Tool(const std::string& args) {
  std::string cmd = std::string(KIVRO_BINARY_DIR) + "/kivro-backup " + args + " 2>&1";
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
    std::string tmpl = (fs::temp_directory_path() / "kivro-bset-tool-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    WriteHost(dir_ / "stamm.dat", Padded("\x03" "1.2", 2697));
    WriteHost(dir_ / "konten.dat", Padded("1000 Kasse", 32) + Zeros(32) + Padded(Bytes({7, 0, 0}), 32));
    WriteHost(dir_ / "manifest",
              "# test set\n"
              "2697 \\WKIVROD\\MIT\\STAMM.DAT  stamm.dat\n"
              "32   \\WKIVROD\\MIT\\KONTEN.DAT konten.dat   \n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string D() const { return dir_.string(); }
  fs::path dir_;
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
  EXPECT_NE(r.out.find("2 files, stamp 5, 1 records per percent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records 3"), std::string::npos) << r.out;

  r = Tool("verify " + D() + " 12 " + D() + "/manifest");
  EXPECT_EQ(r.code, 0) << r.out;

  r = Tool("extract " + D() + " 12 " + D() + "/out");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadHost(dir_ / "out/WKIVROD/MIT/STAMM.DAT"), ReadHost(dir_ / "stamm.dat"));
  EXPECT_EQ(ReadHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT"), ReadHost(dir_ / "konten.dat"));

  // The extracted folder is laid out as a drive: verify against it, then against a changed copy.
  EXPECT_EQ(Tool("verify " + D() + " 12 " + D() + "/out").code, 0);
  std::string changed = ReadHost(dir_ / "konten.dat");
  changed[70] = 'x';
  WriteHost(dir_ / "out/WKIVROD/MIT/KONTEN.DAT", changed);
  r = Tool("verify " + D() + " 12 " + D() + "/out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("record 3 differs"), std::string::npos) << r.out;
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

TEST_F(BackupTool, ExtractStaysInsideItsFolder) {
  WriteSet(dir_, 4, {{"\\WKIVROD\\MIT\\A.DAT", 4, {"abcd"}}});
  std::string d = ReadHost(dir_ / "HRZ00004.W01");
  d[9] = 21;
  d.replace(10, 21, "\\WKIVROD\\MIT\\..\\..\\ab");
  WriteHost(dir_ / "HRZ00004.W01", d);
  Result r = Tool("extract " + D() + " 4 " + D() + "/out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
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

TEST_F(BackupTool, ShowReportsADamagedDataFile) {
  ASSERT_EQ(Tool("create " + D() + " 6 " + D() + "/manifest").code, 0);
  std::string data = ReadHost(dir_ / "HRZ00006.001");
  WriteHost(dir_ / "HRZ00006.001", data.substr(0, blockSize + 100));
  Result r = Tool("show " + D() + " 6");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("ends in block 1"), std::string::npos) << r.out;
  data[blockSize + 3] = 33;  // a stored record of 33 bytes in a file of 32-byte records
  WriteHost(dir_ / "HRZ00006.001", data);
  r = Tool("show " + D() + " 6");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("longer than the file's record size"), std::string::npos) << r.out;
}

}  // namespace
