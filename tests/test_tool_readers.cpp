// The tools read folders the user names: a folder laid out as a drive (verify's ROOT), the folder
// of the sets, the package's folder, a medium. A file of such a folder is found and opened in one
// walk beneath it, so neither a link planted there nor one swapped in while the tool runs leads
// it to read a file outside: the file outside is never read, whatever the moment of the swap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::RunProgram;
using support::WriteHost;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string Tool(const char* name) { return std::string(KIVRO_BINARY_DIR) + "/" + name; }

// A set, a package and a medium, each with a folder the user names (files inside as the tool
// made them) and, outside it, a file of the same name with other bytes.
class ToolReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string record = "Mitglied 0001   ";  // 16-byte records
    WriteHost(root() / "host/a.dat", record + record);
    WriteHost(root() / "host/manifest", "16 \\WKIVROD\\MIT\\A.DAT a.dat\n");
    WriteHost(root() / "host/pack-manifest", catalog() + "\t\\WKIVROD\\TDB\\text.txt\na.dat\t\\WKIVROD\\BILDER\\bild.dat\n");
    fs::create_directories(sets());
    fs::create_directories(package());
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{Tool("kivro-backup"), "create", sets().string(), "1", (root() / "host/manifest").string()},
          std::vector<std::string>{Tool("kivro-pack"), "build", (root() / "host/pack-manifest").string(), package().string()}}) {
      const support::ProgramRun made = RunProgram(argv);
      ASSERT_EQ(made.code, 0) << made.err;
    }
    // The drive as the set and the package were installed on it.
    WriteHost(drive() / "WKIVROD/MIT/A.DAT", ReadHost(root() / "host/a.dat"));
    WriteHost(drive() / "WKIVROD/BILDER/bild.dat", ReadHost(root() / "host/a.dat"));
    WriteHost(drive() / "WKIVROD/TDB/text.txt", ReadHost(catalog()));
    fs::create_directories(medium());
    for (const auto& e : fs::directory_iterator(fs::path(KIVRO_BINARY_DIR) / "medium"))
      fs::copy_file(e.path(), medium() / e.path().filename());
    // Outside: the same names, other bytes of the same length.
    const std::string other = "Fremder Satz 99 Fremder Satz 99 ";
    WriteHost(outside() / "MIT/A.DAT", other);
    WriteHost(outside() / "BILDER/bild.dat", other);
    // The set's and the package's files with a byte of a record changed (not of a header, which
    // the readers would refuse before comparing).
    for (const fs::path& f : {sets() / "HRZ00001.001", package() / "k_ivroD.dat", medium() / "k_ivroD.dat"}) {
      std::string bytes = ReadHost(f);
      bytes[f.filename() == "HRZ00001.001" ? 4 : bytes.size() - 1] ^= 1;
      WriteHost(outside() / f.parent_path().filename() / f.filename(), bytes);
    }
  }
  fs::path root() const { return temp_.path(); }
  fs::path sets() const { return root() / "sets"; }
  fs::path package() const { return root() / "package"; }
  fs::path drive() const { return root() / "drive"; }
  fs::path medium() const { return root() / "medium"; }
  fs::path outside() const { return root() / "outside"; }
  static std::string catalog() { return (fs::path(KIVRO_BINARY_DIR) / "catalog/text.txt").string(); }

  support::TempFolder temp_{"kivro-readers"};
};

// One reading of a folder: the tool's command, the name in the folder that is swapped (or
// replaced) with a link to the file or folder outside, and what the tool says only when it has
// read the bytes outside.
struct Reading {
  const char* what;
  std::vector<std::string> args;  // after the tool's path; the folders as relative names
  const char* tool;
  const char* swapped;  // below the temporary folder
  const char* outside;  // below outside/
  const char* readOutside;
};

std::vector<Reading> Readings() {
  return {
      {"kivro-backup verify, a folder of ROOT", {"verify", "sets", "1", "drive"}, "kivro-backup", "drive/WKIVROD/MIT",
       "MIT", "differs"},
      {"kivro-backup verify, the set's data file", {"verify", "sets", "1", "drive"}, "kivro-backup",
       "sets/HRZ00001.001", "sets/HRZ00001.001", "differs"},
      {"kivro-pack verify, a folder of FOLDER", {"verify", "package", "drive"}, "kivro-pack", "drive/WKIVROD/BILDER",
       "BILDER", "differs at byte"},
      {"kivro-pack verify, the package's data file", {"verify", "package", "drive"}, "kivro-pack",
       "package/k_ivroD.dat", "package/k_ivroD.dat", "differs at byte"},
      {"kivro-medium check, the package's data file", {"check", "medium"}, "kivro-medium", "medium/k_ivroD.dat",
       "medium/k_ivroD.dat", "differs from its sum"},
  };
}

// A link planted in the place of the file or folder: refused as a link that leads out of the
// folder, the file outside unread.
TEST_F(ToolReaders, ALinkLeadingOutOfTheFolderIsNeverFollowed) {
  for (const Reading& r : Readings()) {
    SCOPED_TRACE(r.what);
    const fs::path swapped = root() / r.swapped, aside = root() / "aside";
    fs::rename(swapped, aside);
    fs::create_symlink(outside() / r.outside, swapped);
    std::vector<std::string> argv = {Tool(r.tool)};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const support::ProgramRun run = RunProgram(argv, root(), 60);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(r.readOutside)));
    EXPECT_THAT(run.out + run.err, HasSubstr("lead"));  // "a link that leads outside", "a link that leads out of it"
    fs::remove(swapped);
    fs::rename(aside, swapped);
  }
}

// The same place swapped with such a link again and again while the tool runs: each run reads the
// folder's own file or refuses the link, never the file outside. A tool that resolves a path and
// then opens it anew reads the file outside in about one run of four.
TEST_F(ToolReaders, ALinkSwappedInWhileTheToolRunsIsNeverFollowed) {
  for (const Reading& r : Readings()) {
    SCOPED_TRACE(r.what);
    const fs::path swapped = root() / r.swapped, link = swapped.parent_path() / "swap";
    fs::create_symlink(outside() / r.outside, link);
    std::vector<std::string> argv = {Tool(r.tool)};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    int inside = 0, refused = 0, readOutside = 0;
    {
      support::ChildHolder swapper(support::Swapping(swapped, link));
      ASSERT_TRUE(swapper.held());
      // At least 100 runs; more until one has read the folder's own file, which the swaps allow
      // about one run in eight (the medium's data file is opened three times).
      for (int i = 0; i < 600 && readOutside == 0 && (i < 100 || inside == 0); ++i) {
        const support::ProgramRun run = RunProgram(argv, root(), 60);
        if ((run.out + run.err).find(r.readOutside) != std::string::npos) {
          ++readOutside;
          ADD_FAILURE() << "read outside in run " << i + 1 << ":\n" << run.out << run.err;
        }
        (run.code == 0 ? inside : refused)++;
      }
    }
    // The swapper is gone: the names as they were, for the next reading.
    if (fs::is_symlink(swapped)) ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    fs::remove(link);
    EXPECT_EQ(readOutside, 0);
    EXPECT_GT(inside, 0) << "no run read the folder's own file";
    std::printf("%s: %d runs read the folder's file, %d refused the link\n", r.what, inside, refused);
  }
}

}  // namespace
