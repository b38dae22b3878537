#include "gui/shared/viewerstate.h"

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

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetViewerState() {
  keepTilde = false;
  dbHook = mailHook = lineHook = printHook = NoOp;
  dbForCorrespondence = true;
  lineHookOn = false;
  lineChosen = false;
  reportListCount = 0;
  extraButtonOn = false;
  extraButtonCaption.clear();
  currentMonth = 0;
  currentYear = 0;
}
