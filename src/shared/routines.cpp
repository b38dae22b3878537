/*
 * Small helpers for every part: an hourglass and arrow cursor pair, a wait that keeps dispatching
 * window messages, right-aligned number texts, runs of blanks, and a first-character check that
 * shows a catalog error text on failure.
 */
#include "shared/routines.h"

#include <string>

#include "platform/app.h"
#include "platform/win.h"
#include "shared/dialogs.h"

CharSet CharRange(uint8_t first, uint8_t last) {
  CharSet s;
  // The counter is unsigned, not uint8_t: with last = 255 a byte counter would wrap to 0 and never
  // stop.
  for (unsigned c = first; c <= last; ++c) s.set(c);
  return s;
}

void BeginBusy() { app::SetScreenCursor(app::crHourGlass); }

// The arrow, not the default cursor: the pair does not nest.
void EndBusy() { app::SetScreenCursor(app::crArrow); }

void WaitMs(int32_t ms) {
  const uint32_t start = win::GetTickCount();
  for (;;) {
    app::ProcessMessages();
    // Unsigned difference: a wrap of the counter during the wait still counts right.
    const uint32_t elapsed = win::GetTickCount() - start;
    if (int64_t(elapsed) >= int64_t(ms)) return;
  }
}

ShortText<20> NumberText(int32_t value, uint8_t width) {
  std::string digits = std::to_string(value);
  // With value 7 and width 4 this gives "   7"; a longer number is never cut.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return ShortText<20>::bytes(digits);
}

ShortText<164> Blanks(uint8_t count) {
  static const std::string blanks(162, ' ');
  return ShortText<164>::bytes(std::string_view(blanks).substr(0, count));
}

bool FirstCharAllowed(const ShortText<255>& text, const CharSet& set, uint16_t topic, uint16_t errorNumber) {
  if (!text.empty() && set.test(uint8_t(text[0]))) return true;
  if (errorNumber > 0) ShowErrorText(errorNumber, topic);
  return false;
}
