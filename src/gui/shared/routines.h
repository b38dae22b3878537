// Small routines every part calls: busy cursor, a wait that keeps the window alive, number texts,
// blanks, and the first-character check of input fields.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

#include "platform/shorttext.h"

class QButtonGroup;
class QGroupBox;

using CharSet = std::bitset<256>;
CharSet CharRange(uint8_t first, uint8_t last);

void BeginBusy();
void EndBusy();
void WaitMs(int32_t ms);
ShortText<20> NumberText(int32_t value, uint8_t width);
ShortText<164> Blanks(uint8_t count);
bool FirstCharAllowed(const ShortText<255>& text, const CharSet& set, uint16_t topic, uint16_t errorNumber);

// The drives that hold an installation or a backup folder: entries 1..10 hold their letters, entry 0
// stays empty so that the index is the 1-based one the choosers show.
constexpr uint8_t maxDriveEntries = 10;
using DriveTable = std::array<ShortText<1>, maxDriveEntries + 1>;
// Scans the drives C to Z (A and B never) for an entry `name` in the root, a folder or a plain file
// in any case, and fills the table in letter order; returns the number of entries filled. A drive
// counts once, also when its host folder holds the name in two spellings; the scan stops at ten.
// The error mode it sets (no box for a drive that is not ready) stays for the rest of the process.
uint8_t FindDrivesHolding(std::string_view name, DriveTable& table);
// Fills a drive chooser's radio group: one item per entry 1..count, the letter and three blanks,
// 20 pixels apart; the group grows to count x 20 + 32 pixels. Item i is named "item<i>" and has
// the id i - 1 in `items`, the 0-based position the choosers' clicks report.
void FillDriveGroup(QGroupBox* group, QButtonGroup* items, const DriveTable& table, uint8_t count);
