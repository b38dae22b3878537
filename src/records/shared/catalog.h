// The text catalog "text.txt": fixed 94-byte records grouped by category letter; an index of
// number and record position is loaded once, each text is one positioned read.
// The reader shows nothing and needs no Qt: a missing text leaves catalogReady false, and the
// windows' fetch (gui/shared/catalogtexts.h) turns that into the fault box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shorttext.h"

extern bool catalogReady;

// Opens folder + "\text.txt" (at most 20 characters of the folder) and indexes it; sets
// catalogReady and returns the open's I/O result.
int ReadTextCatalog(const ShortText<255>& folder);
// What the load above makes of a catalog's bytes, without a file: empty when it would be ready
// (whole records, at most 5000 of them, seven groups of letters), otherwise why not.
std::string CatalogLoadProblem(std::string_view bytes);
// The catalog from its records in hand (the uninstaller takes the medium's, which the package
// carries as its first entry, so that its texts do not depend on the installation it removes):
// indexed as the file is, each text then read from these bytes. Sets catalogReady.
void UseTextCatalog(std::string records);
ShortText<164> LookupText(char letter, uint16_t number);
// The text with its first "$$$" replaced by the insertion's first 80 characters.
ShortText<164> WithInsertion(const ShortText<164>& text, const ShortText<255>& insertion);
// Closes the catalog and empties the index (tests).
void UnloadTextCatalog();

// The shared variables of this file at their start values (tests).
void ResetCatalogState();
