#include "platform/win.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

// A folder for the lock files, opened without following a link. -1 with unsafe set when the
// folder is not one the names may live in: a link, not a folder, another user's, or (when the
// program may not tighten it) one that others may write to, where they could remove or plant a
// name; -1 alone when it cannot be opened or examined.
int openLockFolder(const std::string& dir, bool mayTighten, bool& unsafe) {
  unsafe = false;
  if (sys::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
    // The parent may be missing ($KIVRO_LOCKS below a fresh folder): make the way, then retry.
    for (size_t i = 1; i < dir.size(); ++i)
      if (dir[i] == '/') sys::mkdir(dir.substr(0, i).c_str(), 0700);
    sys::mkdir(dir.c_str(), 0700);
  }
  int fd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unsafe = errno == ELOOP || errno == ENOTDIR || errno == EACCES || errno == EPERM || errno == ENOENT;
    return -1;
  }
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) {
    sys::close(fd);
    return -1;
  }
  unsafe = !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (!mayTighten && (st.st_mode & 022) != 0);
  // The program's own folder with looser rights: closed to everyone else.
  if (!unsafe && mayTighten && (st.st_mode & 077) != 0 && sys::fchmod(fd, 0700) != 0) {
    sys::close(fd);
    return -1;
  }
  if (unsafe) {
    sys::close(fd);
    return -1;
  }
  return fd;
}

std::string withoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folders the names may live in, in the order they are tried: the one $KIVRO_LOCKS names,
// which is used as it is or not at all, then the program's own per-user folders. Every copy of
// the setup walks the same list and takes the first usable one, so two copies meet in one folder.
struct LockFolder {
  std::string dir;
  bool mayTighten;
};
std::vector<LockFolder> lockFolders() {
  std::vector<LockFolder> out;
  if (const char* e = std::getenv("KIVRO_LOCKS"); e && *e) out.push_back({withoutTrailingSlashes(e), false});
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') {
    // The session's runtime folder, when it is the user's own and closed to others.
    struct stat st {};
    std::string run = withoutTrailingSlashes(r);
    if (sys::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
      out.push_back({run + "/kivro-locks", true});
  }
  out.push_back({"/tmp/kivro-locks-" + std::to_string(::geteuid()), true});
  // Someone else may have taken the name in /tmp first: the home folder is the user's alone.
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    out.push_back({withoutTrailingSlashes(h) + "/.local/share/kivro/locks", true});
  return out;
}

std::string lockFileName(const char* name) {
  std::string n = "mutex-";
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    n += (c == '/' || c == '\\' || c < 0x20) ? '_' : char(c);
  }
  return n;
}
}  // namespace

std::string MutexFolder() {
  for (const LockFolder& f : lockFolders()) {
    bool unsafe = false;
    int fd = openLockFolder(f.dir, f.mayTighten, unsafe);
    if (fd >= 0) {
      sys::close(fd);
      return f.dir;
    }
    if (!unsafe) return {};
  }
  return {};
}

HANDLE CreateMutexA(void*, bool, const char* name) {
  if (!name || !*name) {  // an unnamed mutex: nobody else can hold it
    auto* m = new Mutex{-1};
    mutexes().push_back(m);
    lastError = 0;
    return m;
  }
  // A folder or lock file that is not safe to use passes the name on to the next folder; a
  // failing call means the name cannot be created.
  int fd = -1;
  for (const LockFolder& f : lockFolders()) {
    bool unsafe = false;
    int dir = openLockFolder(f.dir, f.mayTighten, unsafe);
    if (dir < 0 && !unsafe) break;
    if (dir < 0) continue;
    fd = sys::openat(dir, lockFileName(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    const int openErr = errno;
    sys::close(dir);
    if (fd < 0) {
      if (openErr == ELOOP || openErr == EACCES || openErr == EPERM || openErr == EISDIR || openErr == ENXIO) continue;
      break;
    }
    struct stat st {};
    if (sys::fstat(fd, &st) != 0) {
      sys::close(fd);
      fd = -1;
      break;
    }
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) break;
    sys::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    lastError = 5;
    return nullptr;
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
