// The data set saved before anything is removed: a backup set of the restore's layout in the backup
// folder of drive C, numbered by the counter file as a backup of the product numbers its sets,
// read back through the restore's own opener and compared with the data set file by file. The
// setup lists it and restores it like any other set.
// No Qt here.
#pragma once
#include <cstdint>
#include <ctime>
#include <string_view>

// The drive whose backup folder takes the set: the one the setup restores from.
constexpr char saveDrive = 'C';
// The set this run wrote and verified; -1 while there is none.
extern int32_t savedSetNumber;

// Writes the items of the data set (kind Data, verdict DataSet, the master file first) as the next
// free set after the counter file's last number, places it (directory file first, so that a run
// ended between the two leaves nothing the restore lists), reads it back and compares it with the
// files, then advances the counter file. True when all of that succeeded: the items saved then have
// verdict Saved and their entry in the set. A set that does not compare equal is erased again.
// step runs after each file written and each file compared. Nothing of the data set is changed.
bool SaveDataSet(void (*step)());
// The stamp of a set written at t: the local date and time packed into 32 bits as the platform
// dates its files (years from 1980, month, day, hours, minutes, two-second units).
int32_t SetStampOf(std::time_t t);

// Opens set n of the drive for reading, as the restore does (setName, setFile, setDirectory);
// CloseSavedSet closes it again.
bool OpenSavedSet(int32_t number, char drive);
void CloseSavedSet();
// Whether the file is byte for byte entry i of the open set; code is 0, or the result code of the
// read that failed (32: another program holds the file).
bool SetEntryMatches(std::size_t i, std::string_view name, int& code);

// The uninstaller's record (deinstplan.h) once the data set is saved and is to go, so that a run
// ended part way is finished by the next; erased when the data set is gone. Written under a name
// of its own and renamed into place. False when it could not be written.
bool WriteUninstallMark(int32_t number, char drive);
void EraseUninstallMark();

// The shared variables of this file at their start values (tests).
void ResetUninstallBackupState();
