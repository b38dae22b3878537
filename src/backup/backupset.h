// The backup sets of a drive as the restore sees them: the set state shared by the restore run and
// the set chooser, opening a set, and reading one file back. No Qt and no boxes here (the
// fuzzers link it): faults come back as results, and the restore run shows them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "backup/backupset_format.h"
#include "platform/files.h"
#include "platform/shorttext.h"

extern CounterRecord backupCounters;
extern SetDirectory setDirectory;
extern ShortText<80> setName;
extern std::array<uint8_t, bset::bufferSize> recordBuffer;
extern std::array<uint8_t, bset::bufferSize> blockBuffer;
extern rtl::File counterFile;    // record size 24
extern rtl::File setFile;        // record size 24576
extern rtl::File directoryFile;  // record size 2408
extern rtl::File dataFile;       // the data file being restored

// Reads the counter file of the current drive into backupCounters; false when it cannot be opened
// or holds less than one record. The file is closed again either way.
bool ReadCounterFile();
// Creates the counter file anew with all six slots 0; results are read and dropped.
void CreateCounterFile();

// "C:\WSICH-KIVROD\" for drive C.
std::string BackupFolderOf(char driveLetter);

// Opens set n of a drive: setName, setFile open for reading at its first block, setDirectory read.
// False when a file cannot be opened or read, or the set is unusable (bset::SetProblem: a file
// the restore may not write, a data file of another length than its blocks); then nothing is
// left open.
bool OpenBackupSet(int32_t number, char driveLetter);

// How reading one file back ended.
enum class RestoreFault : uint8_t { None, Create, Read, BadBlock, Write };
struct RestoreResult {
  RestoreFault fault = RestoreFault::None;
  int code = 0;                                   // I/O result of the failing call
  bset::BlockStatus block = bset::BlockStatus::Ok;
};
using RecordStep = void (*)();

// Reads the file of directory entry i (1-based) back from the open set into its path on the
// current drive; onRecord runs after each record written. dataFile is closed on success and left
// open after a failure, for the caller's clean-up.
// The master file is the exception: it is written under masterTempName and takes its own name
// only through PlaceRestoredMaster, once every file of the set is back. A restore that ends half
// way (killed, power gone) thus leaves no master file, and the next installation restores again
// rather than take a partial data set for a whole one.
RestoreResult RestoreSetFile(std::size_t i, RecordStep onRecord);
// True after RestoreSetFile wrote the master file under its temporary name.
extern bool restoredMasterPending;
// Gives the restored master file its name; the result code of the rename (0 when nothing waits).
int PlaceRestoredMaster();
// Erases the master file restored under its temporary name, if any.
void DropRestoredMaster();
