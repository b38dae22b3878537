// The choice of the set to restore: the sets of the backup drive in a report list, oldest first,
// the newest proposed; a single set is taken without asking.
#pragma once
#include <vector>

#include "records/backup/backupset_format.h"

// The lines of the set list of a drive's backup folder, oldest first (the newest 1000). A name
// whose tenth character is "S" is reported as program error 201 and then taken like any other.
std::vector<bset::SetListEntry> FindBackupSets(char driveLetter);

// On return either closeKey is 27 (cancelled, or the chosen set cannot be opened), or setNumber
// and setName name the chosen set, setFile is open at its first block and setDirectory holds its
// directory.
void ChooseBackupSet();
