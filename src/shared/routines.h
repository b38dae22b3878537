// Small routines every part calls: busy cursor, a wait that keeps the window alive, number texts,
// blanks, and the first-character check of input fields.
#pragma once
#include <bitset>
#include <cstdint>

#include "platform/shorttext.h"

using CharSet = std::bitset<256>;
CharSet CharRange(uint8_t first, uint8_t last);

void BeginBusy();
void EndBusy();
void WaitMs(int32_t ms);
ShortText<20> NumberText(int32_t value, uint8_t width);
ShortText<164> Blanks(uint8_t count);
bool FirstCharAllowed(const ShortText<255>& text, const CharSet& set, uint16_t topic, uint16_t errorNumber);
