#include "shared/viewerstate.h"

// Procedure variables are never empty: NoOp until something is attached.
bool keepTilde = false;
Procedure dbHook = NoOp, mailHook = NoOp, lineHook = NoOp, printHook = NoOp;
bool dbForCorrespondence = true;
bool lineHookOn = false;
bool lineChosen = false;
uint8_t reportListCount = 0;
bool extraButtonOn = false;
ShortText<20> extraButtonCaption;
uint16_t currentMonth = 0;
uint16_t currentYear = 0;
