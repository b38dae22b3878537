// The backup sets of a drive as the restore sees them: the set state shared by the restore run and
// the set chooser, listing and opening a set, and reading it back. No Qt and no boxes here (the
// fuzzers link it): faults come back as results, and the restore run shows them.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shorttext.h"
#include "records/backup/backupset_format.h"

extern CounterRecord backupCounters;
extern SetDirectory setDirectory;
extern ShortText<80> setName;
extern std::array<uint8_t, bset::bufferSize> recordBuffer;
extern std::array<uint8_t, bset::bufferSize> blockBuffer;
extern rtl::File counterFile;    // record size 24
extern rtl::File setFile;        // record size 24576
extern rtl::File directoryFile;  // record size 2408
extern rtl::File dataFile;       // the data file being restored
// The records each file of the open set holds, counted from its blocks' headers when the set was
// opened, and the bytes the set's files take once restored (records times record size).
extern std::array<uint64_t, bset::maxFiles> setRecordCounts;
extern uint64_t setExpandedSize;

// Reads the counter file of the current drive into backupCounters; false when it cannot be opened
// or holds less than one record. The file is closed again either way.
bool ReadCounterFile();
// Creates the counter file anew with all six slots 0; results are read and dropped.
void CreateCounterFile();

// "C:\WSICH-KIVROD\" for drive C.
std::string BackupFolderOf(char driveLetter);

// The lines of the set list of a drive's backup folder (bset::ListSets, fed from the directory
// search). Empty when the drive or the folder is missing.
std::vector<bset::SetListEntry> ListBackupSets(char driveLetter,
                                               const std::function<void(const std::string&)>& onTenthS = {},
                                               std::size_t limit = bset::maxSets);

// Opens the set a line of the list stands for: exactly its data file and its directory file, as
// the folder spells them (a name that meanwhile resolves to another spelling is not taken).
// setName, setFile open for reading at its first block, setDirectory read, setRecordCounts and
// setExpandedSize counted. False when the line cannot be restored, a file cannot be opened or
// read, or the set is unusable (bset::SetProblem); then nothing is left open.
bool OpenBackupSet(const bset::SetListEntry& set, char driveLetter);
// The same for the one line of a drive's list that holds set n (bset::FindSet).
bool OpenBackupSet(int32_t number, char driveLetter);

// How a restore ended.
enum class RestoreFault : uint8_t {
  None,
  Cleanup,   // the leftovers of an earlier unfinished restore could not be removed
  NoRoom,    // the set's files take more bytes than the target drive has free; nothing written
  Create,    // a file could not be created
  Read,      // a block could not be read
  BadBlock,  // a block does not decode
  Changed,   // a file brought more records than its blocks counted when the set was opened
  Write,     // a record could not be written
  Place,     // a file could not be given its name
};
struct RestoreResult {
  RestoreFault fault = RestoreFault::None;
  int code = 0;                                   // I/O result of the failing call
  bset::BlockStatus block = bset::BlockStatus::Ok;
  std::size_t file = 0;                           // the directory entry it happened in, 1-based
};
using RecordStep = void (*)();

// Restores the open set into the data folder of the current drive, so that a restore leaves the
// whole set or none of it: the leftovers of an earlier unfinished restore are removed first; the
// set's expanded size must fit in the drive's free space; every file is written under its
// temporary name (bset::RestoreTempName), and only when all are written does each take its own
// name, the master file last, while the plan (restorePlanName) says which files are being put in
// place. onRecord runs after each record written. After a fault dataFile may still be open, and
// what was written stays for DropUnfinishedRestore.
RestoreResult RestoreSet(RecordStep onRecord);

// Removes what an unfinished restore left in the data folder of the current drive: with its plan,
// first the files it had already put in place (their temporary file is gone), then the plan;
// then every temporary file. A run ended at any point of this is finished by the next one. 0, or
// the result code of the first removal that failed.
int DropUnfinishedRestore();

// The shared variables of this file at their start values (tests).
void ResetBackupSetState();
