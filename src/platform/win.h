// The few operating-system services the system calls by their own names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace win {

using HANDLE = void*;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;

// Named mutex: a lock on a file named after the mutex in the lock folder, held while the handle
// is open and released by the system when the process ends, also when it is killed. When another
// handle (of this or another process) holds the name, a handle is still returned and GetLastError
// gives ERROR_ALREADY_EXISTS.
// The lock folder is one place for all sessions of a user: the folder $KIVRO_LOCKS names (the tests
// keep their guards apart with it), else ~/.local/share/kivro/locks in the home the password
// database gives the user id, whatever HOME, XDG_RUNTIME_DIR or TMPDIR say. It is made 0700 when
// missing and never made tighter; it is used only when it is the user's, not a link, closed to
// others, and every folder on the way to it is the system's or the user's and closed to others or
// sticky, since whoever can change it could remove a name a running setup holds or send the next
// setup elsewhere. There is no second place: where the folder cannot be used so, every name counts
// as held (ERROR_ALREADY_EXISTS), as it does when a name in it is a link or another user's file;
// MutexFolderProblem says why, for the program to refuse before its first window.
// Returns 0 when the name cannot be created because a call fails; GetLastError is then 5, never
// 183, and the name counts as free.
HANDLE CreateMutexA(void* securityAttributes, bool initialOwner, const char* name);
uint32_t GetLastError();
bool CloseHandle(HANDLE h);
// The lock folder that CreateMutexA uses now (made when missing); empty when it cannot be used.
std::string MutexFolder();
// Why the names cannot be kept in the lock folder (the folder, the way to it, or a lock file in it
// is not the user's alone), in one line naming it; empty when they can.
std::string MutexFolderProblem();

// Milliseconds since an arbitrary start, 32 bits, wrapping at 2^32.
uint32_t GetTickCount();
// Seam: an offset added to the counter, so a test can start a wait just before the wrap.
void SetTickOffset(uint32_t offset);

constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;
constexpr uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;
uint32_t SetErrorMode(uint32_t mode);  // nothing to do here; returns the previous value

// 2 = the NT family: tones go through Beep; anything else drives the emulated speaker ports.
uint32_t PlatformId();
void SetPlatformId(uint32_t id);  // seam

// A square wave of the frequency, blocking until it has sounded; without a sound device a wait
// of the same length. Frequencies outside 37..32767 Hz are refused (false) at once.
bool Beep(uint32_t frequency, uint32_t durationMs);
// Seam: tones go to the sink instead of the sound device, and take no time. nullptr ends it.
using ToneSink = std::function<void(uint32_t frequency, uint32_t durationMs)>;
void SetToneSink(ToneSink sink);

// The PC speaker's output: a square wave of the frequency that sounds from this call until the
// next one, 0 silencing it. It plays on a thread of the layer's own, so the caller's waits go on
// handling messages meanwhile; without a sound device, or while a tone sink is set, it is silent.
void SpeakerSound(uint32_t frequency);
uint32_t SpeakerSoundFrequency();  // what sounds now, 0 for silence

// Ends the process at once with the code (_exit): no exit procedure, no destructor, no stdio
// flush; only the file layer's write buffers are written out.
[[noreturn]] void ExitProcess(uint32_t code);

// Tests: every seam and remembered value of these services back to its start (last error, tick
// offset, error mode, platform identifier, tone sink, the speaker silent, no exit procedure).
void ResetState();

}  // namespace win

namespace rtl {
// Exit procedures run by the orderly halt, last registered first.
void AddExitProc(void (*proc)());
// The orderly halt: the exit procedures (each taken off the list before it runs, so one that
// halts again does not run twice), then exit(0).
[[noreturn]] void Halt();
}  // namespace rtl
