// State of the report lists, the viewer and the closing screen that the environment start-up
// gives its start values; the report modules own their meaning.
#pragma once
#include <cstdint>

#include "gui/shared/environment.h"
#include "platform/shorttext.h"

extern bool keepTilde;
extern Procedure dbHook, mailHook, lineHook, printHook;
extern bool dbForCorrespondence;
extern bool lineHookOn;
extern bool lineChosen;
extern uint8_t reportListCount;
extern bool extraButtonOn;
extern ShortText<20> extraButtonCaption;
extern uint16_t currentMonth;
extern uint16_t currentYear;

// The shared variables of this file at their start values (tests).
void ResetViewerState();
