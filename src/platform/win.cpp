#include "platform/win.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifdef KIVRO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include "platform/files.h"
#include "platform/sys.h"

namespace win {
namespace sys = rtl::sys;
namespace {
uint32_t lastError = 0;
uint32_t tickOffset = 0;
uint32_t errorMode = 0;
uint32_t platformId = 2;
ToneSink toneSink;

struct Mutex {
  int fd;
};
std::vector<Mutex*>& mutexes() {
  static std::vector<Mutex*> m;
  return m;
}

std::string withoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string octal(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", unsigned(m & 07777));
  return b;
}

// The one lock folder: the one $KIVRO_LOCKS names, else ~/.local/share/kivro/locks in the home that
// the password database gives the user. Nothing else of the session (HOME, XDG_RUNTIME_DIR,
// TMPDIR) decides it, so every setup of the user meets every other in it.
std::string lockFolderPath(std::string& problem) {
  if (const char* e = std::getenv("KIVRO_LOCKS"); e && *e) return withoutTrailingSlashes(e);
  const struct passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') {
    problem = "user id " + std::to_string(::geteuid()) +
              " has no home folder in the password database to keep the guard's names in";
    return {};
  }
  return withoutTrailingSlashes(pw->pw_dir) + "/.local/share/kivro/locks";
}

// Whether a folder on the way to the lock folder lets nobody else change the way: the system's
// or the user's, and closed to others or sticky (where nobody removes or renames a name of
// another). Empty, or what is wrong.
std::string wayProblem(const std::string& dir, const struct stat& s) {
  if (s.st_uid != 0 && s.st_uid != ::geteuid())
    return "the folder " + dir + " on the way to the lock folder belongs to user id " + std::to_string(s.st_uid);
  if ((s.st_mode & 022) && !(s.st_mode & S_ISVTX))
    return "the folder " + dir + " on the way to the lock folder may be written by others (mode " + octal(s.st_mode) + ")";
  return {};
}

// Opens the lock folder, made 0700 with every missing folder above it, never made tighter. The
// folders from / to it are checked one by one from descriptors of each other: a way that someone
// else could change (see wayProblem), a lock folder that is a link, not a folder, another user's
// or one that others may write to, is refused with problem set, since anyone who can change the
// folder could remove a name that a running setup holds, or send the next setup elsewhere. -1 with
// problem empty when a call fails.
int openLockFolder(std::string& dir, std::string& problem) {
  problem.clear();
  dir = lockFolderPath(problem);
  if (dir.empty()) return -1;
  const size_t cut = dir.find_last_of('/');
  const std::string parent = cut == 0 ? "/" : dir.substr(0, cut), last = dir.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") {
    problem = "the lock folder " + dir + " names no folder of its own";
    return -1;
  }
  struct stat s {};
  if (sys::lstat(parent.c_str(), &s) != 0 && errno == ENOENT) {
    for (size_t i = 1; i <= parent.size(); ++i)
      if (i == parent.size() || parent[i] == '/') sys::mkdir(parent.substr(0, i).c_str(), 0700);
  }
  char real[PATH_MAX];
  if (!sys::realpath(parent.c_str(), real)) return -1;
  int fd = sys::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string way = "/";
  for (size_t at = 0;;) {
    if (sys::fstat(fd, &s) != 0) {
      sys::close(fd);
      return -1;
    }
    if (problem = wayProblem(way, s); !problem.empty()) {
      sys::close(fd);
      return -1;
    }
    const std::string_view r(real);
    while (at < r.size() && r[at] == '/') ++at;
    if (at >= r.size()) break;
    const size_t end = std::min(r.find('/', at), r.size());
    const std::string name(r.substr(at, end - at));
    at = end;
    const int next = sys::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    sys::close(fd);
    if (next < 0) return -1;
    fd = next;
    way = way == "/" ? "/" + name : way + "/" + name;
  }
  // The lock folder itself, made when missing, never through a link.
  if (sys::mkdirat(fd, last.c_str(), 0700) != 0 && errno != EEXIST) {
    sys::close(fd);
    return -1;
  }
  const int dirFd = sys::openat(fd, last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int openErr = errno;
  if (dirFd < 0 && openErr == ENOTDIR) {
    struct stat ls {};
    const bool link = sys::fstatat(fd, last.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
    problem = "the lock folder " + dir + (link ? " is a link" : " is not a folder");
  }
  sys::close(fd);
  if (dirFd < 0) return -1;
  if (sys::fstat(dirFd, &s) != 0) {
    sys::close(dirFd);
    return -1;
  }
  if (s.st_uid != ::geteuid())
    problem = "the lock folder " + dir + " belongs to user id " + std::to_string(s.st_uid) + ", not to this user (" +
              std::to_string(::geteuid()) + ")";
  else if (s.st_mode & 022)
    problem = "the lock folder " + dir + " may be written by others (mode " + octal(s.st_mode) + ")";
  if (!problem.empty()) {
    sys::close(dirFd);
    return -1;
  }
  return dirFd;
}

constexpr const char* kLockPrefix = "mutex-";

std::string lockFileName(const char* name) {
  std::string n = kLockPrefix;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    n += (c == '/' || c == '\\' || c < 0x20) ? '_' : char(c);
  }
  return n;
}

// A lock file that is not a plain file of the user's: only the user or the system can have put it
// into a folder closed to others, and no lock on it can be trusted.
bool foreignLockFile(const struct stat& s) { return !S_ISREG(s.st_mode) || s.st_uid != ::geteuid(); }

// A handle whose name counts as held by someone else.
HANDLE heldElsewhere() {
  auto* m = new Mutex{-1};
  mutexes().push_back(m);
  lastError = ERROR_ALREADY_EXISTS;
  return m;
}
}  // namespace

std::string MutexFolder() {
  std::string dir, problem;
  const int fd = openLockFolder(dir, problem);
  if (fd < 0) return {};
  sys::close(fd);
  return dir;
}

std::string MutexFolderProblem() {
  std::string dir, problem;
  const int fd = openLockFolder(dir, problem);
  if (fd < 0) return problem;
  // The lock files already there: each a plain file of the user's.
  if (DIR* d = sys::opendirAt(fd)) {
    while (struct dirent* e = sys::readdir(d)) {
      if (std::strncmp(e->d_name, kLockPrefix, std::strlen(kLockPrefix)) != 0) continue;
      struct stat s {};
      if (sys::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0 || !foreignLockFile(s)) continue;
      problem = "the lock file " + dir + "/" + e->d_name +
                (S_ISLNK(s.st_mode) ? " is a link" : S_ISREG(s.st_mode) ? " belongs to user id " + std::to_string(s.st_uid)
                                                                         : " is not a plain file");
      break;
    }
    sys::closedir(d);
  }
  sys::close(fd);
  return problem;
}

HANDLE CreateMutexA(void*, bool, const char* name) {
  if (!name || !*name) {  // an unnamed mutex: nobody else can hold it
    auto* m = new Mutex{-1};
    mutexes().push_back(m);
    lastError = 0;
    return m;
  }
  std::string dir, problem;
  const int dirFd = openLockFolder(dir, problem);
  // A folder where the names cannot be kept safely: no name can be told free there.
  if (dirFd < 0 && !problem.empty()) return heldElsewhere();
  if (dirFd < 0) {
    lastError = 5;
    return nullptr;
  }
  const std::string file = lockFileName(name);
  int fd = sys::openat(dirFd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    // A name planted in the folder (a link, a folder, another user's file) holds the name.
    struct stat ps {};
    const bool planted = sys::fstatat(dirFd, file.c_str(), &ps, AT_SYMLINK_NOFOLLOW) == 0 && foreignLockFile(ps);
    sys::close(dirFd);
    if (planted) return heldElsewhere();
    lastError = 5;
    return nullptr;
  }
  sys::close(dirFd);
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) {
    sys::close(fd);
    lastError = 5;
    return nullptr;
  }
  if (foreignLockFile(st)) {
    sys::close(fd);
    return heldElsewhere();
  }
  // The lock belongs to this open file: a second handle, in this process or another, conflicts.
  int r = sys::flock(fd, LOCK_EX | LOCK_NB);
  if (r != 0 && errno != EWOULDBLOCK) {
    sys::close(fd);
    lastError = 5;
    return nullptr;
  }
  lastError = r == 0 ? 0 : ERROR_ALREADY_EXISTS;
  auto* m = new Mutex{fd};
  mutexes().push_back(m);
  return m;
}

uint32_t GetLastError() { return lastError; }

bool CloseHandle(HANDLE h) {
  auto& all = mutexes();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (*it != h) continue;
    if ((*it)->fd >= 0) sys::close((*it)->fd);
    delete *it;
    all.erase(it);
    return true;
  }
  lastError = 6;  // not a handle
  return false;
}

uint32_t GetTickCount() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms) + tickOffset;
}

void SetTickOffset(uint32_t offset) { tickOffset = offset; }

uint32_t SetErrorMode(uint32_t mode) {
  uint32_t old = errorMode;
  errorMode = mode;
  return old;
}

uint32_t PlatformId() { return platformId; }
void SetPlatformId(uint32_t id) { platformId = id; }

void SetToneSink(ToneSink sink) { toneSink = std::move(sink); }

namespace {
#ifdef KIVRO_HAVE_ALSA
void silent(const char*, int, const char*, int, const char*, ...) {}

bool playAlsa(uint32_t frequency, uint32_t durationMs) {
  static bool unavailable = false;
  if (unavailable) return false;
  snd_lib_error_set_handler(silent);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    unavailable = true;
    return false;
  }
  constexpr unsigned rate = 44100;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1, 100000) < 0) {
    snd_pcm_close(pcm);
    unavailable = true;
    return false;
  }
  size_t frames = size_t(uint64_t(rate) * durationMs / 1000);
  std::vector<int16_t> wave(frames);
  double period = double(rate) / frequency;
  for (size_t i = 0; i < frames; ++i) wave[i] = std::fmod(double(i), period) < period / 2 ? 8000 : -8000;
  size_t done = 0;
  bool ok = true;
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, wave.data() + done, frames - done);
    if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
    if (n < 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (ok) snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  return ok;
}
// The speaker: one thread writes short periods of the square wave while a frequency is set.
struct Speaker {
  std::atomic<uint32_t> frequency{0};
  std::thread player;
};
Speaker& speaker() {
  static Speaker* s = new Speaker;  // never destroyed: a playing thread may outlive the statics
  return *s;
}

void playSpeaker() {
  snd_lib_error_set_handler(silent);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
  constexpr unsigned rate = 44100;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1, 50000) < 0) {
    snd_pcm_close(pcm);
    return;
  }
  std::vector<int16_t> wave(rate / 100);  // 10 ms a period, so a change is heard at once
  double phase = 0;
  while (uint32_t f = speaker().frequency.load()) {
    double step = double(f) / rate;
    for (int16_t& sample : wave) {
      sample = phase < 0.5 ? 8000 : -8000;
      phase += step;
      phase -= std::floor(phase);
    }
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, wave.data(), wave.size());
    if (n < 0 && snd_pcm_recover(pcm, int(n), 1) < 0) break;
  }
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
}
#else
bool playAlsa(uint32_t, uint32_t) { return false; }
struct Speaker {
  std::atomic<uint32_t> frequency{0};
};
Speaker& speaker() {
  static Speaker* s = new Speaker;  // never destroyed: a playing thread may outlive the statics
  return *s;
}
#endif
}  // namespace

void SpeakerSound(uint32_t frequency) {
  Speaker& s = speaker();
  uint32_t before = s.frequency.exchange(frequency);
  if (toneSink) return;  // tests listen at the ports
#ifdef KIVRO_HAVE_ALSA
  if (frequency == 0 && s.player.joinable()) {
    s.player.join();
  } else if (frequency != 0 && before == 0) {
    if (s.player.joinable()) s.player.join();
    s.player = std::thread(playSpeaker);
  }
#else
  (void)before;
#endif
}

uint32_t SpeakerSoundFrequency() { return speaker().frequency.load(); }

bool Beep(uint32_t frequency, uint32_t durationMs) {
  if (frequency < 37 || frequency > 32767) {
    lastError = 87;  // invalid parameter
    return false;
  }
  if (toneSink) {
    toneSink(frequency, durationMs);
    return true;
  }
  if (durationMs == 0) return true;
  if (!playAlsa(frequency, durationMs)) std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
  return true;
}

void ExitProcess(uint32_t code) {
  speaker().frequency = 0;
  rtl::FlushAllFiles();
  ::_exit(int(code));
}

}  // namespace win

namespace rtl {
namespace {
std::vector<void (*)()>& exitProcs() {
  static std::vector<void (*)()> procs;
  return procs;
}
}  // namespace

void AddExitProc(void (*proc)()) {
  if (proc) exitProcs().push_back(proc);
}

void Halt() {
  auto& procs = exitProcs();
  while (!procs.empty()) {
    void (*p)() = procs.back();
    procs.pop_back();
    p();
  }
  std::exit(0);
}

}  // namespace rtl

namespace win {
void ResetState() {
  lastError = 0;
  tickOffset = 0;
  errorMode = 0;
  platformId = 2;
  toneSink = nullptr;
  SpeakerSound(0);
  rtl::exitProcs().clear();
}
}  // namespace win
