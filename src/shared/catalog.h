// The text catalog "text.txt": fixed 94-byte records grouped by category letter; an index of
// number and record position is loaded once, each text is one positioned read.
#pragma once
#include <cstdint>

#include "platform/shorttext.h"

extern bool catalogReady;
extern bool reportTextFaults;
extern ShortText<50> errorInsert;
extern ShortText<80> questionInsert;
extern ShortText<50> helpInsert;
extern ShortText<50> infoInsert;
extern ShortText<50> labelInsert;

void LoadTextCatalog(const ShortText<255>& folder);
ShortText<164> LookupText(char letter, uint16_t number);
ShortText<164> FetchText(char letter, uint16_t number, const ShortText<255>& insertion);
ShortText<80> ErrorText(uint16_t number);
ShortText<164> QuestionText(uint16_t number);
ShortText<164> InfoText(uint16_t number);
ShortText<80> LabelText(uint16_t number);
ShortText<80> TitleText(uint16_t number);
// Closes the catalog and empties the index (tests).
void UnloadTextCatalog();
