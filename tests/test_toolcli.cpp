// The command line the companion tools share: --help and --version on standard output with
// exit code 0, a wrong command line with 2, a failure with 1, every error one line
// "TOOL: FILE: reason" on standard error naming the user's file, and counts with their plural.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/host_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

using support::ReadHost;

class ToolCli : public ::testing::Test {
 protected:
  // Runs a tool with a limit on its time, so a tool that waits for ever fails the test instead of
  // hanging it.
  ToolRun Tool(const std::string& tool, const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    std::string cmd = "timeout 60 '" + (fs::path(KIVRO_BINARY_DIR) / tool).string() + "' " + args + " >'" +
                      out.string() + "' 2>'" + err.string() + "' </dev/null";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadHost(out), ReadHost(err)};
  }
  std::string D(const std::string& name) const { return (dir_ / name).string(); }

  support::TempFolder temp_{"kivro-toolcli"};
  const fs::path dir_ = temp_.path();
};

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST_F(ToolCli, EveryToolAnswersTheCommandLineAlike) {
  struct Command {
    const char* name;
    const char* commands;  // as the unknown-command message lists them
    const char* shortCall;  // a known command with too few arguments
    const char* synopsis;   // what the usage line says of it
  } tools[] = {
      {"kivro-pack", "build, list, verify", "build x", "usage: kivro-pack build MANIFEST OUTDIR"},
      {"kivro-catalog", "compile, decompile", "compile x", "usage: kivro-catalog compile SOURCE CATALOG"},
      {"kivro-backup", "create, list, show, verify, extract", "show x",
       "usage: kivro-backup show FOLDER SET"},
      {"kivro-medium", "build, check", "build x", "usage: kivro-medium build DESCRIPTION OUTDIR"},
  };
  for (const Command& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string prefix = std::string(t.name) + ": ";
    ToolRun help = Tool(t.name, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(std::string(t.name) + " - ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("usage: " + std::string(t.name) + " "), std::string::npos) << help.out;

    ToolRun version = Tool(t.name, "--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind(std::string(t.name) + " 1.", 0), 0u) << version.out;
    EXPECT_EQ(Lines(version.out), 1);

    struct Wrong {
      const char* args;
      std::string says;
    } wrongs[] = {
        {"", prefix + "a command is missing: " + t.commands},
        {"frobnicate", prefix + "unknown command 'frobnicate'; the commands are " + t.commands},
        {t.shortCall, prefix + t.synopsis},
    };
    for (const Wrong& w : wrongs) {
      SCOPED_TRACE(w.args);
      ToolRun r = Tool(t.name, w.args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(w.says, 0), 0u) << r.err;
      EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
  }
}

// A file that is missing is a failure (1) reported in one line that names it as the user gave it.
TEST_F(ToolCli, AFailureIsOneLineNamingTheUsersFile) {
  const std::string missing = D("missing");
  fs::create_directories(dir_ / "sets");
  struct Case {
    const char* tool;
    std::string args, err;
  } cases[] = {
      {"kivro-pack", "build '" + missing + "' '" + D("out") + "'", "kivro-pack: " + missing + ": No such file or directory\n"},
      {"kivro-pack", "list '" + missing + "'", "kivro-pack: " + missing + "/k_ivroD.000: No such file or directory\n"},
      {"kivro-catalog", "compile '" + missing + "' '" + D("out") + "'",
       "kivro-catalog: " + missing + ": No such file or directory\n"},
      {"kivro-backup", "show '" + D("sets") + "' 4", "kivro-backup: " + D("sets") + ": no set 4\n"},
      {"kivro-backup", "show '" + missing + "' 4", "kivro-backup: " + missing + ": No such file or directory\n"},
      {"kivro-backup", "create '" + D("sets") + "' 4 '" + missing + "'",
       "kivro-backup: " + missing + ": No such file or directory\n"},
      {"kivro-medium", "build '" + missing + "' '" + D("out") + "'", "kivro-medium: " + missing + ": No such file or directory\n"},
      {"kivro-medium", "check '" + missing + "'", "kivro-medium: " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Tool(c.tool, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The package's files are written under names of the tool's own; a failure names the package's
// files, never those.
TEST_F(ToolCli, PackErrorsNameThePackageNotItsPartFiles) {
  fs::copy_file(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt", dir_ / "cat.bin");
  std::ofstream(dir_ / "manifest") << "cat.bin\t\\WKIVROD\\TDB\\text.txt\n";
  ToolRun r = Tool("kivro-pack", "build '" + D("manifest") + "' '" + D("no/such/folder") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kivro-pack: " + D("no/such/folder") + ": No such file or directory\n");
  EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
}

}  // namespace
