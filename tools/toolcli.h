// The command line of the companion tools, the same in all of them: the usage and version texts,
// one-line errors "TOOL: FILE: reason" on standard error, the exit codes, counts with their
// plural, and the reading of the user's files (plain files only, so a device or a pipe named by
// mistake is refused instead of read for ever; a file of a folder the user named never one
// outside it).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>
#include <string_view>

#include "platform/drives.h"
#include "platform/files.h"

#ifndef KIVRO_VERSION
#define KIVRO_VERSION "unknown"
#endif

namespace toolcli {

enum : int { exitDone = 0, exitFailed = 1, exitUsage = 2 };

// One command of a tool: its name and what follows it on the command line.
struct Command {
  std::string_view name;
  std::string_view args;
};

struct Tool {
  std::string_view name;
  std::string_view purpose;                // one line
  std::vector<Command> commands;
  std::string_view details;                // after the synopsis; may be empty
};

inline const Tool* current = nullptr;

inline std::string Name() { return current ? std::string(current->name) : std::string("kivro"); }

// "TOOL: FILE: reason" (file may carry ":LINE"); without a file, "TOOL: reason".
inline void Error(std::string_view file, std::string_view reason) {
  std::string line = Name() + ": ";
  if (!file.empty()) line += std::string(file) + ": ";
  line += std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
}
inline int Fail(std::string_view file, std::string_view reason) {
  Error(file, reason);
  return exitFailed;
}
inline void Warning(std::string_view file, std::string_view reason) {
  Error(file, "warning: " + std::string(reason));
}

// "1 block", "2 blocks"; many defaults to one + "s".
inline std::string Count(uint64_t n, std::string_view one, std::string_view many = {}) {
  std::string word = n == 1 ? std::string(one) : many.empty() ? std::string(one) + "s" : std::string(many);
  return std::to_string(n) + " " + word;
}

inline std::string Synopsis(const Command& c) {
  return std::string(current->name) + " " + std::string(c.name) + (c.args.empty() ? "" : " ") + std::string(c.args);
}

// A wrong command line: one line naming what is expected, exit code 2.
inline int UsageError(std::string_view reason) {
  Error("", std::string(reason) + " (see " + Name() + " --help)");
  return exitUsage;
}
// The command's arguments do not fit its synopsis.
inline int BadArguments(std::string_view command) {
  for (const Command& c : current->commands)
    if (c.name == command) return UsageError("usage: " + Synopsis(c));
  return UsageError("unknown command");
}

inline void PrintHelp() {
  std::string text = std::string(current->name) + " - " + std::string(current->purpose) + "\n\nusage: ";
  bool first = true;
  for (const Command& c : current->commands) {
    text += (first ? "" : "       ") + Synopsis(c) + "\n";
    first = false;
  }
  text += "       " + std::string(current->name) + " --help | --version\n";
  if (!current->details.empty()) text += "\n" + std::string(current->details);
  text += "\nExit status: 0 done, 1 failed, 2 wrong command line.\n";
  std::fputs(text.c_str(), stdout);
}

// Handles what every tool answers alike. Returns -1 when argv[1] is one of the tool's commands,
// otherwise the exit code: --help and --version print to standard output and give 0; no command
// or an unknown one is a usage error naming the commands there are.
inline int Start(const Tool& tool, int argc, char** argv) {
  current = &tool;
  if (argc < 2) {
    std::string names;
    for (const Command& c : tool.commands) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return UsageError("a command is missing: " + names);
  }
  const std::string_view cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") {
    PrintHelp();
    return std::fflush(stdout) == 0 ? exitDone : exitFailed;
  }
  if (cmd == "--version") {
    std::printf("%s %s\n", std::string(tool.name).c_str(), KIVRO_VERSION);
    return std::fflush(stdout) == 0 ? exitDone : exitFailed;
  }
  for (const Command& c : tool.commands)
    if (c.name == cmd) return -1;
  std::string names;
  for (const Command& c : tool.commands) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return UsageError("unknown command '" + std::string(cmd) + "'; the commands are " + names);
}

// Opens a plain file for reading without waiting on it: a folder, a device, a pipe or a socket is
// refused with a reason. Returns the descriptor, or -1 with the reason.
inline int OpenPlainFile(const std::string& path, std::string& reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return -1;
  }
  auto notPlain = [&](mode_t m) {
    reason = S_ISDIR(m) ? "is a folder, not a file" : "is not a plain file (a device, pipe or socket)";
    return -1;
  };
  if (!S_ISREG(st.st_mode)) return notPlain(st.st_mode);
  // Non-blocking, so a pipe put in the file's place after the look above cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notPlain(st.st_mode);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The size of the buffers in which the tools read and write host files: large enough that the
// system calls cost little beside the copying, small enough that a tool's memory stays the same
// whatever the size of the files.
constexpr std::size_t hostBufferSize = 256 * 1024;

// One read of up to n bytes, tried again when a signal breaks it: the count (0 at the end of the
// file), or -1 with the reason.
inline ssize_t ReadSome(int fd, void* buf, std::size_t n, std::string& reason) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno != EINTR) {
      reason = std::strerror(errno);
      return -1;
    }
  }
}

// Reads until n bytes are in, the file ends or a read fails: the count read, with the reason set
// (and not empty) when a read failed.
inline std::size_t ReadFull(int fd, void* buf, std::size_t n, std::string& reason) {
  reason.clear();
  std::size_t have = 0;
  while (have < n) {
    ssize_t got = ReadSome(fd, static_cast<char*>(buf) + have, n - have, reason);
    if (got <= 0) break;
    have += std::size_t(got);
  }
  return have;
}

// Reads an open file from where it stands to its end; false with the reason. The descriptor stays
// open. For the small files a user names (manifests, set directories); data files are streamed.
template <class Bytes>
bool ReadToEnd(int fd, Bytes& out, std::string& reason) {
  out.clear();
  // Room for the whole file at once: growing step by step moved the bytes read so far each time
  // (a fifth of a catalog compile).
  struct stat st {};
  constexpr off_t reserveAtMost = off_t(64) << 20;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= reserveAtMost) out.reserve(std::size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ReadSome(fd, buf, sizeof buf, reason);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// Reads a whole plain file; false with the reason.
template <class Bytes>
bool ReadPlainFile(const std::string& path, Bytes& out, std::string& reason) {
  int fd = OpenPlainFile(path, reason);
  if (fd < 0) return false;
  const bool read = ReadToEnd(fd, out, reason);
  ::close(fd);
  return read;
}

// Opens a plain file of a folder the user named (a folder laid out as a drive, the folder of the
// sets, a package's or a medium's folder), found as the setup finds a file on a drive whose root
// is that folder: exactly first, then without regard to case, a link only where it stays in the
// folder; and opened in the same walk beneath the folder, so that no link planted there, nor one
// swapped in while the tool runs, leads to a file outside. winPath is the file's Windows path
// below the folder ("\WKIVROD\MIT\STAMM.DAT", "\k_ivroD.dat"; Windows-1252). Returns the
// descriptor, or -1 with the file result code (2 missing, 3 the folder or one on the way missing,
// 5 no plain file, or a link that leads out) and the reason in words. host is the file's path, for
// messages.
inline int OpenInFolder(const std::string& folder, std::string_view winPath, std::string& host, int& code,
                        std::string& reason) {
  int fd = -1;
  code = rtl::OpenBelow(folder, winPath, O_RDONLY, fd, host);
  if (code == 0) return fd;
  struct stat st {};
  std::string again;
  switch (code) {
    case rtl::ioFileNotFound:
    case rtl::ioPathNotFound: reason = std::strerror(ENOENT); break;
    case rtl::ioAccessDenied:
      // A second look, for the words only: nothing is read through it.
      if (rtl::ResolveBelow(folder, winPath, again) == rtl::ioAccessDenied) reason = "a link that leads outside the folder";
      else if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) reason = "is a folder, not a file";
      else if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) reason = "is not a plain file (a device, pipe or socket)";
      else reason = std::strerror(EACCES);
      break;
    default: reason = "cannot be read (file result " + std::to_string(code) + ")";
  }
  return -1;
}

// A plain file opened for reading as a stdio stream; nullptr with the reason.
inline std::FILE* OpenPlainStream(const std::string& path, std::string& reason) {
  int fd = OpenPlainFile(path, reason);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    reason = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace toolcli
