// Drive letters, the current directory and Windows paths on a drive table: a folder whose entries
// "c:", "d:", ... (links or folders) are the drives' roots. A letter with no entry is no drive (3);
// an entry whose folder is missing is a drive without a medium (21).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// The drive table's folder: $KIVRO_DRIVES, or ~/.local/share/kivro/dosdevices, where the home is
// $HOME or, without it, the user's home in the password database (never a shared folder such as
// /tmp). The first use creates a missing table with c: -> drive_c beside it and z: -> /; the
// folders it makes for that (the table, drive_c, and any missing folder above them) are the
// user's alone (0700). A table that exists is used as it is, but only when its folder is the
// user's and nobody else may write to it: otherwise it has no drives, and DriveTableProblem says
// why.
std::string DriveTableDir();
// Why the drive table cannot be used, in one line naming its folder; empty when it can. The
// programs ask before their first window and refuse to start with it.
std::string DriveTableProblem();
// Tests and the demo point the layer at a table of their own; also resets the current
// directory to the start folder. An empty dir goes back to $KIVRO_DRIVES or the default place.
void UseDriveTable(const std::string& dir);

// Host folder of a drive's root ('C'..'Z', case-insensitive); empty when the drive does not exist.
std::string DriveRoot(char letter);

// Resolves a Windows path (root-relative "\WKIVROD\MIT\stamm.dat", absolute "C:\x", drive-relative
// "D:xxx", relative "xxx") to a host path. Each existing component is matched exactly first, then
// case-insensitively (Windows-1252 folding); components that do not exist keep the case given;
// names go to the host as UTF-8; ".." never climbs above the drive's root.
// Returns 0, or the result code: 3 no such drive, a missing folder on the way, a network name or
// a name with a character Windows forbids (<>:"|?* or a control character); 21 drive not ready;
// 5 a link that leads outside the drive's folder. The path is walked from a descriptor of the
// drive's root, one folder at a time, never following a link by its host path: a link is followed
// only as the kernel keeps it beneath the root (openat2 with RESOLVE_BENEATH), so a relative link
// that stays on the drive works, and a link with an absolute target counts as leading outside (5),
// wherever it points. Without openat2 (a kernel before 5.6) no link on a drive is followed: each
// counts as leading outside. The host path returned lies in the drive's folder (a dangling link is
// returned as it is; the layer opens the last component without following links).
// The last component may be missing (a file about to be created keeps the case given).
// With LastLink::Itself a link in the last component that stays on the drive is not followed:
// the path of the link itself comes back, for the calls that act on a name (erase, rename,
// create) rather than on a file opened through it. A link leading outside is still 5.
enum class LastLink : uint8_t { Follow, Itself };
int ResolvePath(std::string_view winPath, std::string& hostPath, LastLink last = LastLink::Follow);

// The same resolution on a host folder laid out as a drive's root, outside any drive table (the
// tools' folders): winPath is taken from that root ("\WKIVROD\MIT\stamm.dat"). Returns 0, 3 for a
// forbidden character or a folder missing on the way, 5 for a link that leads outside the folder.
// hostPath is set also for 3 after a missing folder: the path as far as found, then the rest as
// given, for messages naming the file that was looked for. The path is for messages: a file
// opened by it may already be another; OpenBelow opens the file itself.
int ResolveBelow(const std::string& rootHost, std::string_view winPath, std::string& hostPath);
// Opens an existing plain file of such a folder, resolved as ResolveBelow does and opened beneath
// the folder in the same walk, so no folder swapped on the way leads outside it. flags as for
// open(2) (O_RDONLY, ...; O_CLOEXEC is added). Returns 0 with fd set (the caller closes it), or the
// result code (2 no such file, 3, 5 also for a folder, a device or a pipe, ...) with fd -1, never
// waiting on a pipe; hostPath as for ResolveBelow.
int OpenBelow(const std::string& rootHost, std::string_view winPath, int flags, int& fd, std::string& hostPath);

// A path resolved beneath its drive's root, for the calls of the file layer that act on it: the
// drive's root and the folder that holds the last name stay open while the place lives, and the
// calls act on (folder, name), never on a host path built again.
struct Place {
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();

  int rootFd = -1;    // the drive's root
  int folderFd = -1;  // the folder that holds the last name; -1 when it is the root
  std::string name;   // the last name on disk (host bytes), or as given when it is new; empty: the root
  std::string below;  // the path from the root to the last name, for the kernel to resolve beneath it
  bool exists = false;
  struct stat info {};  // the last name itself, not followed
  int targetFd = -1;    // a link as last name, followed beneath the root (LastLink::Follow), O_PATH
  std::string host;     // host path, for messages
  std::vector<std::string> comps;  // the Windows names, as on disk
  int drive = -1;       // 0 = A
  bool viaLink = false; // a folder on the way was reached through a link

  int folder() const { return folderFd >= 0 ? folderFd : rootFd; }
  bool followed() const { return targetFd >= 0; }
};
// Resolves as ResolvePath does and keeps the place open: 0, or the result code.
int ResolvePlace(std::string_view winPath, LastLink last, Place& place);
// Opens the file a place names, for the flags of open(2): a followed link beneath the root, any
// other name without following it. -1 with errno when that fails (EISDIR for the root).
int OpenPlace(const Place& place, int flags, mode_t mode = 0);

// Whether one component of a Windows path holds a character Windows forbids in a name
// (<>:"|?* or a control character): ResolvePath refuses such a name with 3.
bool ReservedName(std::string_view component);

// Current directory as a Windows path, "D:\" or "D:\WKIVROD". At the start it is the drive path
// whose root contains the process's working directory (the longest root), else "C:\".
std::string GetDir();
// Sets the current drive and its directory (each drive keeps its own); a failure leaves the
// pending result code. Folder names take the case they have on disk.
void ChDir(std::string_view winPath);
// Creates one folder; an existing one gives 5, as on Windows; result code pending.
void MkDir(std::string_view winPath);

// Removes one empty folder; result code pending: 5 for a folder that still holds anything, for
// the root and for a link in the folder's place (the link and its folder stay), 3 for a path that
// is no folder.
void RmDir(std::string_view winPath);
// Whether the path, as resolved, is a link or passes through one (a folder on the way that is a
// link, followed because it stays on the drive). A link leading off the drive counts too; a path
// whose folders are missing passes none. Callers that may act only on the drive's own folders and
// files (a removal) ask before they act.
bool PassesLink(std::string_view winPath);

bool FileExists(std::string_view winPath);  // plain files only

// Attributes of the directory search.
enum : uint8_t {
  faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faVolumeID = 0x08,
  faDirectory = 0x10, faArchive = 0x20, faAnyFile = 0x3F,
};
struct SearchRec {
  std::string name;      // Windows-1252
  uint8_t attr = 0;
  int64_t size = 0;
  std::time_t time = 0;  // last write, host time
  // internal
  std::string dirHost;
  std::string pattern;
  uint8_t wanted = 0;
  void* handle = nullptr;
};
// Pattern with * and ? in its last component, matched case-insensitively ("*.*" is everything,
// "NAME.*" also finds NAME without an extension). Plain files always match; folders only when
// faDirectory is asked for, then also "." and ".." below a drive's root, as on Windows. Names
// Windows-1252 cannot hold are left out. Entries come in the order of their names' capitals.
// FindFirst returns 0, 2 (nothing matches), 3 (no such folder or drive), 21 (drive not ready)
// or the code of a folder that cannot be read to its end or of an entry that cannot be examined
// (a failing device: 21), then with no entries; FindNext 0 or 18 (no more files). The pending
// result code is not touched.
// The order of a folder listing: by the names' capitals, equal capitals by the names' bytes.
bool ListedBefore(std::string_view a, std::string_view b);
int FindFirst(std::string_view winPattern, uint8_t attr, SearchRec& rec);
int FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

// Last-write time of a file, nullopt when it does not exist.
std::optional<std::time_t> FileTime(std::string_view winPath);
// The German standard date-and-time text: dd.mm.yyyy hh:nn:ss (local time).
std::string DateTimeText(std::time_t t);

// Free bytes of a drive: 0 the current drive, 1 A, 3 C, ...; -1 when the drive cannot be queried.
int64_t DiskFree(uint8_t drive);
// Seam: a fixed free-space figure for one drive letter (nullopt ends it).
void SetDiskFreeOverride(char letter, std::optional<int64_t> bytes);

// Tests: the layer as a new process finds it, the table in use kept: no free-space figure, no
// remembered roots, the current directory found again from the start folder on the next use.
void ResetDriveState();

}  // namespace rtl
