// The few operating-system services the system calls by their own names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace win {

using HANDLE = void*;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;

// Named mutex: a lock on a file named after the mutex in a per-user folder (0700, ownership
// checked, no symlink followed), held while the handle is open and released by the system when
// the process ends, also when it is killed. Returns 0 when the name cannot be created.
HANDLE CreateMutexA(void* securityAttributes, bool initialOwner, const char* name);
uint32_t GetLastError();
bool CloseHandle(HANDLE h);
// Folder of the lock files; $KIVRO_LOCKS overrides it (tests).
std::string MutexFolder();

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
// of the same length.
bool Beep(uint32_t frequency, uint32_t durationMs);

// Ends the process at once with the code: flushes nothing but the layer's own buffers.
[[noreturn]] void ExitProcess(uint32_t code);

}  // namespace win

namespace rtl {
// Exit procedures run by the orderly halt, last registered first.
void AddExitProc(void (*proc)());
// The orderly halt: the exit procedures, then exit(0).
[[noreturn]] void Halt();
}  // namespace rtl
