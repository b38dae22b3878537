/*
 * Forks the tests' child processes and ties each one to the test process's life. Every fork first
 * flushes stdio, so buffered output is not written by both processes, and records the parent's id
 * so the child can call EndWithParent. ChildHolder learns through a one-byte pipe whether its
 * child took what it wanted; that child then pauses until the destructor kills and reaps it.
 * RunProgram polls the child against a deadline and reads its output from files, while StartServer
 * and EndServer work on a whole process group.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/host_files.h"
#include "support/temp_folder.h"

namespace support {

void EndWithParent(pid_t parent, int sig) {
  ::prctl(PR_SET_PDEATHSIG, sig);
  // The parent may have ended between the fork and the call: nobody would signal then.
  if (::getppid() != parent) ::_exit(125);
}

ChildHolder::ChildHolder(const std::function<bool()>& take) {
  int ready[2];
  // If the pipe fails, pid_ stays -1, so held() is false and the destructor does nothing.
  if (::pipe(ready) != 0) return;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    EndWithParent(parent, SIGKILL);
    ::close(ready[0]);
    // The byte is written only after take returns, so the parent's read blocks until take has
    // finished; the child never returns into the test's code.
    const char ok = take() ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  // A failed fork skips the read, and a child that dies before writing makes read return 0, so
  // held_ stays false in both cases.
  if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) held_ = ok == '1';
  ::close(ready[0]);
}

ChildHolder::~ChildHolder() {
  // Killing comes first, since this child pauses forever and waitpid would otherwise never return.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::function<bool()> Swapping(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Runs in the holder's child: the detached thread keeps swapping while the main thread returns
  // true and then pauses.
  return [=] {
    std::thread([=] {
      for (;;) {
        ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        ::sched_yield();  // a swap between any two calls of the other side, not in bursts
      }
    }).detach();
    return true;
  };
}

int ExitCodeInChild(const std::function<void()>& fn) {
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    EndWithParent(parent, SIGKILL);
    // If fn returns rather than exiting, _exit(99) ends the child without running exit handlers or
    // the test framework's teardown.
    fn();
    ::_exit(99);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t StartProgram(const std::string& program, const std::filesystem::path& folder,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::filesystem::path& errorLog) {
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    EndWithParent(parent, SIGKILL);
    if (!errorLog.empty()) {
      // If the open fails, the child keeps the standard error it inherited. O_CLOEXEC closes only
      // the original descriptor at exec; the copy dup2 places on 2 stays open.
      int fd = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
    }
    // Set after the fork, so only the child's environment changes.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder, int limitSeconds) {
  // The streams go to files, read once the program has ended: no pipe can fill up meanwhile.
  TempFolder streams("kivro-run");
  const std::filesystem::path out = streams / "out", err = streams / "err";
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    EndWithParent(parent, SIGKILL);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failed open or dup2 ends the child with 126, the same code as a folder it cannot enter.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ProgramRun run;
  if (pid < 0) return run;
  // With the default of 300, the loop polls every 10 ms until the child is reaped or 300 s have
  // passed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A done of 0 means the deadline passed: the kill and the blocking wait reap the child and leave
  // code at -1.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (done == pid && WIFEXITED(status)) {
    run.code = WEXITSTATUS(status);
  }
  // The files are read only after the child has been reaped, so nothing more is written to them.
  run.out = ReadHost(out);
  run.err = ReadHost(err);
  return run;
}

pid_t StartServer(const std::vector<std::string>& argv, int keepFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // SIGTERM, not SIGKILL: an X server then removes its socket and lock file.
    EndWithParent(parent, SIGTERM);
    int devnull = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(devnull, fd);
    if (devnull > 2 && devnull != keepFd) ::close(devnull);
    // Clearing the descriptor flags drops FD_CLOEXEC, so keepFd stays open across the exec.
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Both sides set the group, so it is the child's own before either goes on.
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

void EndServer(pid_t pid) {
  if (pid <= 0) return;
  // The group is signalled while its leader is not yet reaped, so its number is still its own.
  ::kill(-pid, SIGTERM);
  // 500 rounds of 10 ms give the five seconds allowed before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    ::usleep(10'000);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace support
