// The choice of the set to restore: the sets of the backup drive in a report list, oldest first,
// the newest proposed; a single set is taken without asking.
#pragma once

// On return either closeKey is 27 (cancelled, or the chosen set cannot be opened), or setNumber
// and setName name the chosen set, setFile is open at its first block and setDirectory holds its
// directory.
void ChooseBackupSet();
