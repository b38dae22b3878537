// Whole-program and screen tests on a real X server: the shell commands they ask the server with,
// and a virtual screen of their own (Xvfb), optionally with a window manager (openbox) on it.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"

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

// The first visible window whose name matches the regular expression, asked for every 50 ms until
// the limit; empty when none came.
inline std::string FindWindow(const std::string& regex, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::string id = Sh("xdotool search --onlyvisible --name '" + regex + "' | head -n1");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// A picture of one window into the file (ImageMagick's import, given up after 20 s when the window
// does not answer); the picture's size "WxH", empty when none was taken.
inline std::string Shot(const std::string& id, const std::string& file) {
  Sh("timeout 20 import -window " + id + " '" + file + "'");
  return Sh("identify -format '%wx%h' '" + file + "'");
}

// An Xvfb screen on a free display number, and openbox on it when asked, for the life of the
// object; DISPLAY names it from then on. ready() once the server (and the manager) take clients.
// Both run in process groups of their own and end with the object, or with the process when it
// ends without it (support::StartServer). The server never resets: without a window manager its
// last client leaving (the readiness probe) would reset it, and a client that connects during the
// reset is refused.
class Screen {
 public:
  Screen(int width, int height, bool windowManager) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    server_ = support::StartServer({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                                   fds[1]);
    close(fds[1]);
    // The number and its line end may come in two writes: the pipe stays open until both are
    // in, or the server's second write fails and it ends.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    // The display number comes a moment before the server takes clients; the manager is ready
    // once it names itself on the root window. Up to half a minute each on a busy machine.
    if (!WaitUntil("xdpyinfo >/dev/null && echo ok")) return;
    if (windowManager) {
      manager_ = support::StartServer({"openbox", "--sm-disable"});
      if (!WaitUntil("wmctrl -m >/dev/null && echo ok")) return;
    }
    ready_ = true;
  }
  ~Screen() {
    for (pid_t p : {manager_, server_}) support::EndServer(p);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  const std::string& name() const { return name_; }
  bool ready() const { return ready_; }

  // For a failure's message: whether the server and the manager still run and the server takes
  // clients, and the windows it holds.
  std::string Describe() {
    std::string s = "X server " + (name_.empty() ? std::string("(no display number)") : name_) + ": " +
                    State(server_, serverStatus_);
    if (manager_ != -1 || managerStatus_ != -1) s += "; openbox: " + State(manager_, managerStatus_);
    if (server_ > 0) {
      s += Sh("xdpyinfo >/dev/null && echo ok") == "ok" ? "; takes clients" : "; takes no client";
      s += "\nwindows it holds (xwininfo -root -tree):\n" + Sh("xwininfo -root -tree");
    }
    return s;
  }

 private:
  // Until the probe prints "ok"; false at once when the server or the manager has ended.
  bool WaitUntil(const char* probe) {
    for (int i = 0; i < 1200; ++i) {
      if (Sh(probe) == "ok") return true;
      if (Ended(server_, serverStatus_) || Ended(manager_, managerStatus_)) return false;
      usleep(25000);
    }
    return false;
  }
  // Reaps the program when it has ended, keeping its status.
  static bool Ended(pid_t& p, int& status) {
    if (p <= 0 || waitpid(p, &status, WNOHANG) != p) return false;
    p = -1;
    return true;
  }
  std::string State(pid_t& p, int& status) {
    if (p > 0 && !Ended(p, status)) return "runs (pid " + std::to_string(p) + ")";
    if (status == -1) return "never started";
    if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }

  pid_t server_ = -1, manager_ = -1;
  int serverStatus_ = -1, managerStatus_ = -1;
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
