// Child processes of the tests: another program holding a lock, a name or an open file (locks of
// one's own process never conflict with each other), a routine run where it may end the process,
// the real setup, and the servers a test runs beside it.
//
// Every child ends with the test that started it, however the test ends: the kernel sends it a
// signal when the test process goes (a failure, a crash, ctest's timeout), and the objects and
// routines here end and reap it when the test goes on.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// In a child just after fork: the kernel sends it sig when the process that forked it ends; a
// parent that ended already ends the child at once.
void EndWithParent(pid_t parent, int sig);

// take runs in a child that then holds what it took until the object ends; the child is killed
// then, so the system releases all of it, as when the other program ends. It is killed too when
// the test process ends first, by a crash or ctest's time limit.
class ChildHolder {
 public:
  // take says whether it got what it wanted; held() passes that on.
  explicit ChildHolder(const std::function<bool()>& take);
  ~ChildHolder();
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// What a ChildHolder's child takes to swap two names of a folder (a folder or file and a link
// beside it) again and again, one exchange at a time, until it is ended: a swap may fall between
// any two calls of the process under test.
std::function<bool()> Swapping(const std::filesystem::path& a, const std::filesystem::path& b);

// Runs fn in a child process and returns its exit code, or -1 when it did not exit (a signal).
// A child that comes back from fn exits with 99.
int ExitCodeInChild(const std::function<void()>& fn);

// Starts a program (the real setup) in a child process in the folder, with the environment
// variables set there first, and its standard error into errorLog when one is named; the child
// ends with 126 when it cannot enter the folder and 127 when the program does not start. Returns
// the child's id.
pid_t StartProgram(const std::string& program, const std::filesystem::path& folder,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::filesystem::path& errorLog = {});

// A program that runs beside the test (an X server, a window manager), in a process group of its
// own, its standard streams on /dev/null and the descriptor keepFd left open for it; SIGTERM
// reaches it when the test process ends. Returns its id, or -1.
pid_t StartServer(const std::vector<std::string>& argv, int keepFd = -1);
// Ends a program started by StartServer and everything in its group: SIGTERM, SIGKILL when it has
// not ended within five seconds; returns once it has been reaped.
void EndServer(pid_t pid);

// A program run to its end: its exit code (-1 when it did not exit, also when it was ended at the
// time limit) and what it wrote to standard output and to standard error.
struct ProgramRun {
  int code = -1;
  std::string out, err;
};
// Runs argv (argv[0] found on PATH unless it has a '/') in the folder (the current one when
// empty), with no shell between and nothing on standard input; ends it after limitSeconds.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder = {},
                      int limitSeconds = 300);

}  // namespace support
