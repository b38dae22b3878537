// The modal boxes: information, error and plain box (infofrm), question (fragefrm), help (hilfefrm).
#pragma once
#include <cstdint>

#include "platform/shorttext.h"

extern uint16_t helpTopic;
extern uint8_t closeKey;
extern bool answerYes;

void ShowPlainBox(const ShortText<255>& caption, const ShortText<255>& text, uint16_t topic);
void ShowErrorText(uint16_t number, uint16_t topic);
void ShowInfoText(uint16_t number, uint16_t topic, bool cancelAllowed);
void AskQuestion(uint16_t number, uint16_t topic, bool defaultYes, bool cancelAllowed);
void ShowHelp();

// The shared variables of this file at their start values (tests).
void ResetDialogState();
