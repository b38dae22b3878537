#include "gui/shared/routines.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>

#include "gui/platform/app.h"
#include "gui/shared/dialogs.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"

CharSet CharRange(uint8_t first, uint8_t last) {
  CharSet s;
  for (unsigned c = first; c <= last; ++c) s.set(c);
  return s;
}

void BeginBusy() { app::SetScreenCursor(app::crHourGlass); }

// The arrow, not the default cursor: the pair does not nest.
void EndBusy() { app::SetScreenCursor(app::crArrow); }

void WaitMs(int32_t ms) {
  const uint32_t start = win::GetTickCount();
  // After the first pass the wait sleeps until the next message or its own end instead of asking
  // for messages over and over: the restore's second at 100 per cent kept a processor busy for
  // that second, which on a busy machine the program's own windows and the X server waited for.
  std::unique_ptr<QTimer> wake;
  for (bool first = true;; first = false) {
    if (first || !QCoreApplication::instance()) app::ProcessMessages();
    else QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Unsigned difference: a wrap of the counter during the wait still counts right.
    const uint32_t elapsed = win::GetTickCount() - start;
    if (int64_t(elapsed) >= int64_t(ms)) return;
    if (!QCoreApplication::instance()) continue;
    if (!wake) {
      wake = std::make_unique<QTimer>();
      wake->setSingleShot(true);
      wake->setTimerType(Qt::PreciseTimer);
    }
    // Started again whenever it has run out: it may end a moment before the counter has moved on.
    if (!wake->isActive()) wake->start(int(std::max<int64_t>(1, int64_t(ms) - int64_t(elapsed))));
  }
}

ShortText<20> NumberText(int32_t value, uint8_t width) {
  std::string digits = std::to_string(value);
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

uint8_t FindDrivesHolding(std::string_view name, DriveTable& table) {
  const std::string wanted = cp1252::upper(name);
  uint8_t count = 0;
  for (char letter = 'C'; letter <= 'Z' && count < maxDriveEntries; ++letter) {
    win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
    rtl::SearchRec rec;
    // A missing or unready drive simply yields no match.
    const std::string pattern = std::string(1, letter) + ":\\" + std::string(name);
    for (int found = rtl::FindFirst(pattern, rtl::faDirectory, rec); found == 0; found = rtl::FindNext(rec)) {
      if (cp1252::upper(rec.name) == wanted) {
        table[++count] = ShortText<1>(letter);
        break;
      }
    }
    rtl::FindClose(rec);
  }
  rtl::IOResult();
  return count;
}

void FillDriveGroup(QGroupBox* group, QButtonGroup* items, const DriveTable& table, uint8_t count) {
  group->resize(group->width(), count * 20 + 32);
  for (int i = 1; i <= count; ++i) {
    auto* item = new QRadioButton(app::FromBytes((table[i] + Blanks(3)).view()), group);
    item->setObjectName(QStringLiteral("item%1").arg(i));
    item->setGeometry(8, 20 + (i - 1) * 20, group->width() - 16, 20);
    item->show();
    items->addButton(item, i - 1);
  }
}
