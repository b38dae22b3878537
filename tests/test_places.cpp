// Where the setups of one user keep what they share: the guard's lock folder and the drive table.
// Every session of the user (a desktop, ssh, su, cron: HOME, XDG_RUNTIME_DIR and TMPDIR set or
// not) meets every other in one lock folder; a lock folder or a drive table that someone else could
// change makes the real setup refuse to start, with one line on standard error and exit code 1,
// before any window; without HOME the drive table is made in the home of the password database,
// never in /tmp, and the folders made for it are the user's alone.
//
// The sessions and the missing HOME reach the user's real home: they run in a child with a mount
// namespace of its own, where that home is an empty folder of the test and /tmp an empty tmpfs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/drives.h"
#include "platform/win.h"
#include "support/child_process.h"
#include "support/setup_world.h"

namespace fs = std::filesystem;
using setupworld::DriveWorld;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// ---- a home of the test's own ------------------------------------------------------------------

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return bool(f.flush());
}

// Runs fn in a child process with a mount namespace of its own, in which the user's home from the
// password database is an empty folder of the test and /tmp an empty tmpfs, so that nothing of the
// machine is touched. Returns what fn returned (the faults it found, empty when none), or nullopt
// with why set when the machine cannot give a process such a namespace.
std::optional<std::string> InPrivateHome(const std::function<std::string(const fs::path& home)>& fn, std::string& why) {
  support::TempFolder folder("kivro-home");
  fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why = "no pipe";
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    auto say = [&](const std::string& text) {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(report[1], text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
      }
    };
    auto cannot = [&](const std::string& what) {
      say("\x01" + what + ": " + std::strerror(errno));
      ::_exit(2);
    };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const struct passwd* pw = ::getpwuid(uid);
    if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') cannot("no home in the password database");
    const std::string home = pw->pw_dir;
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) cannot("no mount namespace");
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) cannot("no user namespace");
      if (!WriteFile("/proc/self/setgroups", "deny") ||
          !WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        cannot("no identity in the user namespace");
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) cannot("mounts not private");
    if (::mount(folder.path().c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0) cannot("no home of its own at " + home);
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) cannot("no /tmp of its own");
    say(fn(home));
    ::_exit(0);
  }
  ::close(report[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
  ::close(report[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!got.empty() && got[0] == '\x01') {
    why = got.substr(1);
    return std::nullopt;
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end normally\n" + got;
  return got;
}

std::string ModeOf(const fs::path& p) {
  struct stat s {};
  if (::lstat(p.c_str(), &s) != 0) return "missing";
  char b[8];
  std::snprintf(b, sizeof b, "%04o", unsigned(s.st_mode & 07777));
  return b;
}

// ---- the real setup, to its refusal -----------------------------------------------------------

struct Start {
  bool ended = false;  // it ended by itself
  int code = -1;       // its exit code
  std::string err;     // what it wrote on standard error
};

// Starts the real setup in the folder with the environment given and waits for it to end by
// itself. One that does not refuse shows its window and waits for the user: after a minute it is
// ended, and ended stays false.
Start StartSetup(const fs::path& folder, const Env& env) {
  Start s;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return s;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execl(KIVRO_SETUP_EXE, KIVRO_SETUP_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    struct pollfd p {err[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) {
      s.ended = true;  // standard error closed: the process is ending
      break;
    }
    s.err.append(buf, std::size_t(n));
  }
  ::close(err[0]);
  if (!s.ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  s.ended = s.ended && WIFEXITED(status);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// The names of the guard held by another process, asked from a short-lived child.
bool Held(const char* name) {
  return support::ExitCodeInChild([name] {
           win::CreateMutexA(nullptr, true, name);
           _exit(win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 1 : 0);
         }) == 1;
}

// ---- sessions ---------------------------------------------------------------------------------

struct Session {
  const char* name;
  std::vector<std::pair<const char*, std::string>> set;  // relative values lie in the private /tmp
  std::vector<const char*> unset;
};

void Enter(const Session& s) {
  ::unsetenv("KIVRO_LOCKS");
  for (const char* n : s.unset) ::unsetenv(n);
  for (const auto& [n, v] : s.set) {
    const std::string value = v[0] == '/' ? v : "/tmp/" + v;
    if (v[0] != '/') {
      fs::create_directories(value);
      fs::permissions(value, fs::perms::owner_all, fs::perm_options::replace);
    }
    ::setenv(n, value.c_str(), 1);
  }
}

// A setup started from the desktop holds the guard; one started over ssh, through su, by cron or
// with nothing in its environment is refused, and the other way round: each session finds the
// names where every other keeps them.
TEST(GuardSessions, EverySessionOfTheUserMeetsEveryOther) {
  const std::vector<Session> sessions = {
      {"desktop", {{"HOME", "home"}, {"XDG_RUNTIME_DIR", "run-1000"}, {"TMPDIR", "/tmp"}}, {}},
      {"ssh", {{"HOME", "home"}, {"TMPDIR", "ssh-tmp"}}, {"XDG_RUNTIME_DIR"}},
      {"su", {{"HOME", "other-home"}, {"XDG_RUNTIME_DIR", "run-other"}}, {"TMPDIR"}},
      {"cron, env -i", {}, {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"}},
  };
  std::string why;
  const auto faults = InPrivateHome([&](const fs::path& home) {
    std::string found;
    for (const Session& first : sessions) {
      for (const Session& second : sessions) {
        support::ChildHolder holder([&] {
          Enter(first);
          win::CreateMutexA(nullptr, true, "KIVRO.EXE");
          return win::GetLastError() == 0;
        });
        if (!holder.held()) {
          found += std::string(first.name) + ": the name was not free\n";
          continue;
        }
        const int refused = support::ExitCodeInChild([&] {
          Enter(second);
          win::CreateMutexA(nullptr, true, "KIVRO.EXE");
          _exit(win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 1 : 0);
        });
        if (refused != 1) found += std::string(second.name) + " passed while " + first.name + " held the name\n";
      }
    }
    const fs::path locks = home / ".local/share/kivro/locks";
    if (!fs::is_regular_file(locks / "mutex-KIVRO.EXE")) found += "no lock file in " + locks.string() + "\n";
    for (fs::path p = locks; p != home; p = p.parent_path())
      if (ModeOf(p) != "0700") found += p.string() + " is " + ModeOf(p) + ", not 0700\n";
    return found;
  }, why);
  if (!faults) GTEST_SKIP() << "no namespace of its own for the test's home: " << why;
  EXPECT_EQ(*faults, "");
}

// ---- the drive table without HOME ------------------------------------------------------------

// A service, cron or env -i has no HOME: the drive table is made in the home the password database
// gives, never in /tmp, and the folders made for it are the user's alone; a folder that was there
// is used as it is.
TEST(DriveTablePlace, WithoutHomeItIsMadeInTheUsersHomeAndIsTheUsersAlone) {
  std::string why;
  const auto faults = InPrivateHome([](const fs::path& home) {
    std::string found;
    ::unsetenv("HOME");
    ::unsetenv("KIVRO_DRIVES");
    fs::create_directory(home / ".local");
    fs::permissions(home / ".local", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    rtl::UseDriveTable("");
    const fs::path kivro = home / ".local/share/kivro";
    if (rtl::DriveTableDir() != (kivro / "dosdevices").string())
      found += "the drive table is " + rtl::DriveTableDir() + "\n";
    if (rtl::DriveRoot('C') != (kivro / "drive_c").string()) found += "drive C is " + rtl::DriveRoot('C') + "\n";
    for (const fs::path& p : {home / ".local/share", kivro, kivro / "dosdevices", kivro / "drive_c"})
      if (ModeOf(p) != "0700") found += p.string() + " is " + ModeOf(p) + ", not 0700\n";
    if (ModeOf(home / ".local") != "0755") found += "the existing " + (home / ".local").string() + " was changed\n";
    for (const auto& e : fs::directory_iterator("/tmp")) found += "made in /tmp: " + e.path().string() + "\n";
    return found;
  }, why);
  if (!faults) GTEST_SKIP() << "no namespace of its own for the test's home: " << why;
  EXPECT_EQ(*faults, "");
}

// ---- refusals ---------------------------------------------------------------------------------

void MakeFolder(const fs::path& p, fs::perms rights, uid_t owner = ::geteuid()) {
  fs::create_directories(p);
  fs::permissions(p, rights, fs::perm_options::replace);
  if (owner != ::geteuid()) (void)!::chown(p.c_str(), owner, owner);
}

// A lock folder or a drive table that someone else could change, planted before the start or made
// so while it runs: the real setup says so in one line naming the folder and ends with exit code 1
// before any window; nothing there changes, and nothing is made through a link.
TEST(StartRefusals, AFolderOthersCouldChangeIsNamedAndTheSetupDoesNotStart) {
  struct Planted {
    fs::path locks;  // what $KIVRO_LOCKS names; empty: the world's own
    fs::path named;  // what the line names
  };
  struct Case {
    const char* what;
    std::function<Planted(const DriveWorld& w)> plant;
    const char* reason;
    bool needsRoot = false;
  };
  const fs::perms all = fs::perms::all, mine = fs::perms::owner_all, group = mine | fs::perms::group_all;
  const Case cases[] = {
      {"a lock folder open to all", [&](const DriveWorld& w) {
         MakeFolder(w.root() / "planted", all);
         return Planted{w.root() / "planted", w.root() / "planted"};
       }, "may be written by others (mode 0777)"},
      {"a lock folder its group may write to", [&](const DriveWorld& w) {
         MakeFolder(w.root() / "planted", group);
         return Planted{w.root() / "planted", w.root() / "planted"};
       }, "may be written by others (mode 0770)"},
      {"a lock folder that is a link", [&](const DriveWorld& w) {
         fs::create_directory_symlink(w.locks(), w.root() / "planted");
         return Planted{w.root() / "planted", w.root() / "planted"};
       }, "is a link"},
      {"a lock file that is a link", [&](const DriveWorld& w) {
         MakeFolder(w.root() / "planted", mine);
         fs::create_symlink(w.root() / "elsewhere", w.root() / "planted/mutex-BELMOX.EXE");
         return Planted{w.root() / "planted", w.root() / "planted/mutex-BELMOX.EXE"};
       }, "is a link"},
      {"a lock folder of another user", [&](const DriveWorld& w) {
         MakeFolder(w.root() / "planted", mine, 4242);
         return Planted{w.root() / "planted", w.root() / "planted"};
       }, "belongs to user id 4242", true},
      {"a lock folder below a folder of another user", [&](const DriveWorld& w) {
         MakeFolder(w.root() / "theirs/planted", mine);
         (void)!::chown((w.root() / "theirs").c_str(), 4242, 4242);
         return Planted{w.root() / "theirs/planted", w.root() / "theirs"};
       }, "belongs to user id 4242", true},
      {"a drive table open to all", [&](const DriveWorld& w) {
         fs::permissions(w.table(), all);
         return Planted{{}, w.table()};
       }, "may be written by others (mode 0777)"},
      {"a drive table its group may write to", [&](const DriveWorld& w) {
         fs::permissions(w.table(), group);
         return Planted{{}, w.table()};
       }, "may be written by others (mode 0770)"},
      {"a drive table of another user", [&](const DriveWorld& w) {
         (void)!::chown(w.table().c_str(), 4242, 4242);
         return Planted{{}, w.table()};
       }, "belongs to user id 4242", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("[ skipped  ] %s: another user's folder can be made by root only\n", c.what);
      continue;
    }
    DriveWorld w("CE");
    const Planted p = c.plant(w);
    const fs::path locks = p.locks.empty() ? w.locks() : p.locks;
    const std::string modeBefore = ModeOf(p.named);
    const Start s = StartSetup(w.drive('E'), {{"KIVRO_DRIVES", w.table().string()}, {"KIVRO_LOCKS", locks.string()}});
    ASSERT_TRUE(s.ended) << "the setup did not refuse: it went on to its window\n" << s.err;
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
    EXPECT_EQ(s.err.rfind("kivro-setup: ", 0), 0u) << s.err;
    EXPECT_NE(s.err.find(p.named.string() + " "), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(c.reason), std::string::npos) << s.err;
    EXPECT_EQ(ModeOf(p.named), modeBefore);
    EXPECT_FALSE(fs::exists(w.root() / "elsewhere"));
    if (!p.locks.empty() && fs::is_directory(fs::symlink_status(locks))) {
      for (const auto& e : fs::directory_iterator(locks))
        EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << "made in the refused folder: " << e.path();
    }
  }
}

// While a setup runs, its lock folder is made open to others: a second setup is refused, with the
// line, instead of passing on to a folder where nothing is held.
TEST(StartRefusals, ALockFolderLoosenedWhileASetupRunsRefusesTheNext) {
  DriveWorld w("CE");
  const Env env = {{"KIVRO_DRIVES", w.table().string()}, {"KIVRO_LOCKS", w.locks().string()}};
  const pid_t first = support::StartProgram(KIVRO_SETUP_EXE, w.drive('E'), {{"QT_QPA_PLATFORM", "offscreen"}});
  bool holding = false;
  for (int i = 0; i < 400 && !holding; ++i) {
    holding = fs::exists(w.locks() / "mutex-ZORP.EXE") && Held("ZORP.EXE");
    if (!holding) ::usleep(25'000);
  }
  ASSERT_TRUE(holding) << "the first setup did not take its names";
  fs::permissions(w.locks(), fs::perms::all, fs::perm_options::replace);
  const Start second = StartSetup(w.drive('E'), env);
  fs::permissions(w.locks(), fs::perms::owner_all, fs::perm_options::replace);
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
  ASSERT_TRUE(second.ended) << "the second setup went on to its window\n" << second.err;
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "kivro-setup: the lock folder " + w.locks().string() + " may be written by others (mode 0777)\n");
}

}  // namespace
