// The package of the product's files: the directory "k_ivroD.000" (one record of 1891 bytes: a
// count and 30 entries of 63 bytes) and the data file "k_ivroD.dat" (no header; the blocks of entry
// 1, then of entry 2, ...; a block is a 16-bit little-endian length and that many bytes).
// No Qt here: the setup, kivro-pack and the fuzzer share these layouts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shorttext.h"
#include "records/shared/recordfields.h"

constexpr const char* packageDirectoryFile = "k_ivroD.000";
constexpr const char* packageDataFile = "k_ivroD.dat";
// Entry 1 must be the text catalog: the environment starts right after it is written.
constexpr const char* packageCatalogName = "\\WKIVROD\\TDB\\text.txt";

constexpr std::size_t packageEntrySize = 63;
constexpr std::size_t packageDirectorySize = 1891;
constexpr std::size_t packageMaxEntries = 30;
constexpr std::size_t packageMaxName = 60;
constexpr std::size_t packageMaxBlock = 16384;
constexpr uint32_t packageMaxBlocks = 65535;
constexpr std::size_t packageBlockHeader = 2;

namespace packagefield {
// PackageEntry
constexpr std::size_t nameLength = 0;  // 8-bit, 0 = entry skipped
constexpr std::size_t name = 1;        // 60 bytes, Windows-1252
constexpr std::size_t blockCount = 61; // 16-bit LE
// PackageDirectory
constexpr std::size_t count = 0;       // 8-bit, 0..30
constexpr std::size_t firstEntry = 1;  // entry i at firstEntry + 63 * (i - 1)
}  // namespace packagefield

static_assert(packagefield::blockCount + 2 == packageEntrySize);
static_assert(ShortText<packageMaxName>::recordSize == packagefield::blockCount);
static_assert(packagefield::firstEntry + packageMaxEntries * packageEntrySize == packageDirectorySize);

struct PackageEntry {
  std::array<uint8_t, packageEntrySize> bytes{};

  uint8_t nameLength() const { return bytes[packagefield::nameLength]; }
  // The name, cut to 60 bytes should the length byte claim more.
  ShortText<packageMaxName> name() const;
  uint16_t blockCount() const;

  void setName(const ShortText<packageMaxName>& n);
  void setBlockCount(uint16_t n);
};
static_assert(sizeof(PackageEntry) == packageEntrySize);

struct PackageDirectory {
  std::array<uint8_t, packageDirectorySize> bytes{};

  uint8_t count() const { return bytes[packagefield::count]; }
  void setCount(uint8_t n) { bytes[packagefield::count] = n; }
  // Entry i, 1 to 30.
  PackageEntry entry(std::size_t i) const;
  void setEntry(std::size_t i, const PackageEntry& e);
};
static_assert(sizeof(PackageDirectory) == packageDirectorySize);

// What is wrong with a directory that was read in full; empty when it is sound: a count above 30,
// or an entry in use whose name length exceeds 60.
std::string CheckPackageDirectory(const PackageDirectory& dir);

// Whether a packed name stays on the drive it is written to. ".." is collapsed by the path layer
// at the drive's root, but a drive letter ("C:\x", "D:x"), a stream or device suffix (any ':'),
// a network name ("\\host\share") or a NUL byte would lead elsewhere: such names are refused.
bool PackageNameStaysOnDrive(std::string_view name);

// Where a packed name lands on the target drive, as the path layer finds it: the path from the
// drive's root (a name without a leading separator is taken from the root too, where the
// extraction stands), "." and ".." resolved as the layer resolves them, each name in capitals
// (Windows-1252, the layer matches names without regard to case), joined by backslashes:
// "\WKIVROD\TDB\TEXT.TXT".
std::string PackageTargetPath(std::string_view name);
// The same without the trailing dots and blanks of each name, which a drive of Windows' rules
// drops: two names with one key are one file on some target drive.
std::string PackageTargetKey(std::string_view name);

// Whether a packed name lies in the user's data, which a package never touches: the data folder
// (any name in it, and the folder's own name), the counter file, the backup folder, and the plan
// of a restore under way beside the data folder (it says which files of the data folder an
// unfinished restore wrote, and those are erased by the next one). Matched on
// PackageTargetKey, so no spelling of the name on any drive slips past.
bool PackageNameInUserData(std::string_view name);

// Whether a packed name is one of the run's own files, which the end of every run erases (a
// report list \WKIVROD\bbbN, the work file \WKIVROD\ddd): such a file would be installed and gone
// again when the setup ends. Matched on PackageTargetKey.
bool PackageNameIsRunFile(std::string_view name);

// What a packed name may be: the one check of the setup's extraction and of kivro-pack. Empty
// reason for a name the setup places; otherwise why not, with the result code the setup reports
// for it: 5 for a name that would leave the drive (as above), names a folder instead of a file
// (it ends in a separator, "." or "..") or lies in the user's data (as above), 3 for a name the
// path layer cannot resolve (over 60 bytes, a character Windows forbids in a name: <>"|?* or a
// control character).
struct PackageNameCheck {
  int code = 0;
  std::string reason;
  bool ok() const { return code == 0; }
};
PackageNameCheck CheckPackageName(std::string_view name);

inline uint16_t PackageBlockLength(const uint8_t* header) { return GetLE16(header); }
inline void PutPackageBlockLength(uint8_t* header, uint16_t length) { PutLE16(header, length); }
// Blocks needed for a file of this size (0 for an empty file).
inline uint64_t PackageBlocksFor(uint64_t size) { return (size + packageMaxBlock - 1) / packageMaxBlock; }

// Where the bytes of the data file come from: returns how many bytes it placed, which may be fewer
// than asked; 0 only at the end of the data or after a read error.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  virtual std::size_t read(void* dst, std::size_t n) = 0;
};

// Bytes in memory (tools, fuzzer, tests).
class MemoryPackageSource : public PackageSource {
 public:
  explicit MemoryPackageSource(std::string_view data) : data_(data) {}
  std::size_t read(void* dst, std::size_t n) override;

 private:
  std::string_view data_;
};

enum class PackageBlockStatus : uint8_t {
  ok,
  truncated,  // the data end inside the length or the data of the block
  tooLong,    // a length above 16384: nothing of the data is read
};

// Reads the data file front to back, one block at a time, into one buffer of 16384 bytes. Each
// read takes the block's data together with the next block's length, so a block costs one read.
class PackageBlockReader {
 public:
  explicit PackageBlockReader(PackageSource& src) : src_(src) {}
  PackageBlockStatus next();
  const uint8_t* data() const { return buf_.data(); }
  uint16_t length() const { return length_; }
  // The length found when next() reported tooLong.
  uint16_t badLength() const { return badLength_; }

 private:
  PackageSource& src_;
  std::array<uint8_t, packageMaxBlock + packageBlockHeader> buf_{};
  uint8_t carry_[packageBlockHeader] = {};
  std::size_t carryLen_ = 0;
  uint16_t length_ = 0;
  uint16_t badLength_ = 0;
};
