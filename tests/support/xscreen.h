// Whole-program and screen tests on a real X server: the shell commands they ask the server with,
// and a virtual screen of their own (Xvfb), optionally with a window manager (openbox) on it.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace xscreen {

inline bool Have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Standard output of a shell command, without trailing line ends and blanks; errors are dropped.
inline std::string Sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(("{ " + cmd + "; } 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A program in a child process with its standard streams on /dev/null (other descriptors stay open).
// It is ended with the process that started it, also where that process never ends it itself (a
// screen held for a whole test program, which ends only with it).
inline pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(devnull, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// An Xvfb screen on a free display number, and openbox on it when asked, for the life of the
// object; DISPLAY names it from then on. ready() once the server (and the manager) take clients.
class Screen {
 public:
  Screen(int width, int height, bool windowManager) {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                     std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"});
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return;
    name_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
    setenv("DISPLAY", name_.c_str(), 1);
    // The display number comes a moment before the server takes clients; the manager is ready
    // once it names itself on the root window. Up to half a minute each on a busy machine.
    if (!WaitUntil("xdpyinfo >/dev/null && echo ok")) return;
    if (windowManager) {
      manager_ = Spawn({"openbox", "--sm-disable"});
      if (!WaitUntil("wmctrl -m >/dev/null && echo ok")) return;
    }
    ready_ = true;
  }
  ~Screen() {
    for (pid_t p : {manager_, server_}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  const std::string& name() const { return name_; }
  bool ready() const { return ready_; }

 private:
  // Until the probe prints "ok"; false at once when the server or the manager has ended.
  bool WaitUntil(const char* probe) {
    for (int i = 0; i < 1200; ++i) {
      if (Sh(probe) == "ok") return true;
      for (pid_t* p : {&server_, &manager_})
        if (*p > 0 && waitpid(*p, nullptr, WNOHANG) == *p) {
          *p = -1;
          return false;
        }
      usleep(25000);
    }
    return false;
  }

  pid_t server_ = -1, manager_ = -1;
  std::string name_;
  bool ready_ = false;
};

// A screen that takes clients, or null: a server that never does (a busy machine, a number taken
// in the meantime) is replaced, up to three times.
inline std::unique_ptr<Screen> StartScreen(int width, int height, bool windowManager) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto screen = std::make_unique<Screen>(width, height, windowManager);
    if (screen->ready()) return screen;
  }
  return nullptr;
}

}  // namespace xscreen
