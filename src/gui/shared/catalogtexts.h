// The catalog's texts as the windows fetch them: a text the catalog lacks becomes the
// "TEXTDAT-Fehler" box (while reportTextFaults is on), and each category's insertion text serves
// the one text of that category fetched next.
#pragma once
#include <cstdint>

#include "platform/shorttext.h"
#include "records/shared/catalog.h"

extern bool reportTextFaults;
extern ShortText<50> errorInsert;
extern ShortText<80> questionInsert;
extern ShortText<50> helpInsert;
extern ShortText<50> infoInsert;
extern ShortText<50> labelInsert;

// ReadTextCatalog, its result kept in ioCode.
void LoadTextCatalog(const ShortText<255>& folder);
ShortText<164> FetchText(char letter, uint16_t number, const ShortText<255>& insertion);
ShortText<80> ErrorText(uint16_t number);
ShortText<164> QuestionText(uint16_t number);
ShortText<164> InfoText(uint16_t number);
ShortText<80> LabelText(uint16_t number);
ShortText<80> TitleText(uint16_t number);

// The shared variables of this file at their start values (tests).
void ResetCatalogTextsState();
