// Child processes of the tests: another program holding a lock, a name or an open file (locks of
// one's own process never conflict with each other), and a routine run where it may end the
// process.
#pragma once
#include <sys/types.h>

#include <functional>

namespace support {

// take runs in a child that then holds what it took until the object ends; the child is killed
// then, so the system releases all of it, as when the other program ends.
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

// Runs fn in a child process and returns its exit code, or -1 when it did not exit (a signal).
// A child that comes back from fn exits with 99.
int ExitCodeInChild(const std::function<void()>& fn);

}  // namespace support
