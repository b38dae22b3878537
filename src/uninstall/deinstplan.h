// What belongs to an installation, decided from the medium's package, and the removal of a file or
// folder it decided on: every file below \WKIVROD
// once, with what is to become of it and why. A file goes only when it is byte for byte the packed
// file or one of the four documents as the medium holds them; a changed file, a file the package
// does not name, a link, a file in use stays. The data set in \WKIVROD\MIT goes only when the user
// asks for it and it has been saved in a verified backup set first.
// No Qt here: the windows show what these routines decide.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shorttext.h"
#include "records/installer/package_format.h"
#include "records/shared/recordfields.h"

// What becomes of a file, or what became of it.
enum class Verdict : uint8_t {
  Remove,      // byte for byte the packed file or the medium's document: it goes
  Removed,     // it went
  Changed,     // differs from the packed file or the document
  Foreign,     // the package does not name it
  InUse,       // another program holds it (32)
  Link,        // a link, or reached through one
  Unreadable,  // could not be read to compare it (the code says why)
  Failed,      // its erasure failed (the code says why)
  DataSet,     // a file of the data set: stays unless it is saved and its removal is asked for
  Saved,       // a file of the data set in the verified set: it goes when its removal is asked for
  ChangedSinceSaved,  // a saved file that no longer matches its copy in the set
  SetUnreadable,      // a saved file whose set could not be read to compare it
  NotSaved,    // in the data folder, but no set can hold it (a folder, a name a set cannot carry)
  Counter,     // the counter file of the backups: it belongs to the data and stays
  Outside,     // a packed file that lies outside \WKIVROD
  FolderStays, // a folder that still holds something
};

enum class ItemKind : uint8_t { Program, Document, Data, Other, Folder };

struct UninstallItem {
  std::string name;       // Windows path from the drive's root, as found on the drive (Windows-1252)
  ItemKind kind = ItemKind::Other;
  Verdict verdict = Verdict::Foreign;
  int32_t code = 0;       // the result code that says why, where one does
  int32_t entry = -1;     // the package entry (program files), the set entry (saved data files)
  std::string document;   // the medium's document it is a copy of, if any
  uint16_t recordSize = 0;  // data files: the record size a set stores them with
  int64_t size = 0;
};

// Where each packed file's blocks start in the package data file, learnt when the package is read.
struct PackedEntry {
  ShortText<packageMaxName> name;
  uint16_t blockCount = 0;
  uint64_t offset = 0;  // of its first block's length in "k_ivroD.dat"
  uint64_t length = 0;  // of its content
};

// The medium's package: every entry with a name, in directory order, and the catalog it carries as
// its first entry (the uninstaller's texts).
extern std::vector<PackedEntry> packedEntries;
extern std::string packedCatalog;

// The plan for the installation on the current drive, and what the run made of it.
extern std::vector<UninstallItem> uninstallItems;
// Whether \WKIVROD\MIT holds a data set (its master file); the files of it are items of kind Data.
extern bool dataSetPresent;
// An earlier run was ended after it had saved the data set and been asked to remove it: the set it
// wrote (its number on drive C), whose files the data set's files are compared with. -1: none.
extern int32_t continuedSetNumber;

// The uninstaller's own record in the product folder while it removes a saved data set, so that a
// run ended part way is finished by the next: the number of the verified set, its drive, and
// whether the data set is to go.
inline const ShortText<20> uninstallMarkName("\\WKIVROD\\deinst.dat");
struct UninstallMark {
  static constexpr std::size_t size = 8;
  struct Off {
    static constexpr std::size_t setNumber = 0;   // LE32
    static constexpr std::size_t drive = 4;       // the backup drive's letter
    static constexpr std::size_t removeData = 5;  // 1: the data set goes
    static constexpr std::size_t reserved = 6;    // 2 bytes, 0
  };
  static_assert(Off::reserved + 2 == size);
  std::array<uint8_t, size> bytes{};
  int32_t setNumber() const { return int32_t(GetLE32(bytes.data() + Off::setNumber)); }
  void setSetNumber(int32_t n) { PutLE32(bytes.data() + Off::setNumber, uint32_t(n)); }
  char drive() const { return char(bytes[Off::drive]); }
  void setDrive(char d) { bytes[Off::drive] = uint8_t(d); }
  bool removeData() const { return bytes[Off::removeData] == 1; }
  void setRemoveData(bool v) { bytes[Off::removeData] = v ? 1 : 0; }
};
static_assert(sizeof(UninstallMark) == UninstallMark::size);

// Reads the package beside the uninstaller (sourceDir): its directory, where each entry's blocks
// lie, and the catalog of entry 1. False when it is missing, unreadable or malformed (a directory
// the setup refuses, blocks that do not add up); ioCode says why where a file said it.
bool ReadMediumPackage();

// Looks at the installation on the current drive and fills uninstallItems, dataSetPresent and
// continuedSetNumber. Nothing is changed on any drive.
void MakeUninstallPlan();

// Whether the file is byte for byte the packed entry's content, or the medium's document; code is
// 0, or the result code that kept the file from being read (32: another program holds it).
bool SameAsPacked(const PackedEntry& e, std::string_view name, int& code);
bool SameAsDocument(std::string_view documentName, std::string_view name, int& code);

// Compares a packed file or a document with the medium (again) and gives it its verdict: Remove
// when it is byte for byte what the medium holds, else Changed, InUse, Link or Unreadable.
void CompareWithMedium(UninstallItem& it);
// Erases the item's file, never through a link: Removed, InUse (32), Link, or Failed with the code.
void EraseItem(UninstallItem& it);
// Removes the item's folder when it holds nothing any more: Removed, FolderStays, Link, or Failed
// with the code.
void RemoveFolderIfEmpty(UninstallItem& it);

// The record size a set stores a data file of this name and size with: the one the medium's
// initial set gives the file of that name, when it divides the size; otherwise the largest that
// divides it and lets a record fit a block, so the file comes back byte for byte.
uint16_t RecordSizeFor(std::string_view fileName, int64_t size);

// Existing files are opened for reading only while the uninstaller looks at them: a file the
// member made read-only is read all the same, and only a shared lock is taken.
class ReadOnlyOpens {
 public:
  ReadOnlyOpens();
  ~ReadOnlyOpens();
  ReadOnlyOpens(const ReadOnlyOpens&) = delete;
  ReadOnlyOpens& operator=(const ReadOnlyOpens&) = delete;

 private:
  uint8_t mode_;
};

// The counter of items by verdict and kind, for the windows and the outcome.
int CountItems(Verdict v);
int CountItems(ItemKind k, Verdict v);

// The shared variables of this file at their start values (tests).
void ResetUninstallPlanState();
