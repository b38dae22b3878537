// Extraction of the package onto the target drive, and the copy of the documents and of the
// initial backup set from the setup's folder.
#pragma once
#include <cstdint>

#include "platform/shorttext.h"
#include "records/shared/productnames.h"

class QLabel;

// The setup window's progress line (its Label5); nullptr while there is no window.
extern QLabel* progressLabel;

// The step under way, shown in the failure message:
// 1 opening the data file, 2 opening the directory, 3 reading the directory (also: a directory
// that does not fit its record), 4 reading an entry's blocks (also: a block longer than 16384),
// 5 writing an entry's blocks, 6 creating a target file (also: a name that would leave the drive),
// 7 checking the medium against its sums file (when it has one: a file that differs from its sum
// or cannot be read, the package or the initial set unlisted).
extern int32_t extractStep;

// Seam for the extraction benchmark: false leaves out the 10 ms pause per entry, so the copying
// is measured alone. True in every run of the program.
extern bool extractPauses;

// Writes every packed file relative to the current directory (the root of the target drive),
// starts the environment after entry 1, then copies the documents and the initial backup set.
// A medium with a sums file ("SHA256SUMS") is checked against it first; a fault ends the
// extraction on its failure road before any file is written.
// runOk true when every entry was written and the environment was started.
void ExtractPackage();

// Copies a file when the current drive has room for it plus 4096 bytes. Only the first 80
// characters of each name count. True when the whole file was copied; ioCode is set when opening
// or creating fails.
bool CopyFileWithSpaceCheck(const ShortText<80>& source, const ShortText<80>& target);

// Places the initial backup set from sourceDir into a backup folder ("C:\WSICH-KIVROD\"): both
// files or neither. When either file cannot be copied whole, an earlier set of that name stays as
// it was.
void CopyInitialSet(const ShortText<255>& folder);

// The shared variables of this file at their start values (tests).
void ResetExtractState();
