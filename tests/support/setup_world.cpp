#include "support/setup_world.h"

#include <QApplication>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "gui/installer/extract.h"
#include "gui/reports/programend.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include <QLabel>
#include "support/modal_driver.h"

namespace setupworld {

bool WaitFor(const std::function<bool()>& pred, int ms) { return QTest::qWaitFor(pred, ms); }


void CopyMedium(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::pair<std::string, std::string>> PackedFiles(const fs::path& medium) {
  std::string dir = support::ReadHost(medium / "k_ivroD.000");
  std::string data = support::ReadHost(medium / "k_ivroD.dat");
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t at = 0;
  if (dir.size() < 1891) return files;
  for (int i = 0; i < uint8_t(dir[0]); ++i) {
    const char* e = dir.data() + 1 + 63 * i;
    std::string name(e + 1, uint8_t(e[0]));
    int blocks = uint8_t(e[61]) | (uint8_t(e[62]) << 8);
    if (name.empty()) continue;
    std::string content;
    for (int b = 0; b < blocks && at + 2 <= data.size(); ++b) {
      std::size_t len = uint8_t(data[at]) | (uint8_t(data[at + 1]) << 8);
      content += data.substr(at + 2, len);
      at += 2 + len;
    }
    files.emplace_back(name, content);
  }
  return files;
}

// Host path of a Windows path below a drive's root ("\WKIVROD\TDB\text.txt"), found as the drive
// layer finds it (in any case); a part that is missing keeps the spelling given.
fs::path HostOf(const fs::path& driveRoot, std::string win) {
  std::string host;
  rtl::ResolveBelow(driveRoot.string(), win, host);
  return host;
}

void AppendToLog(const fs::path& log, std::string line) {
  line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
  line += '\n';
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] auto r = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
}

void AnswerAll(const fs::path& log, int n, bool closingScreenItsTime) {
  for (int i = 0; i < n; ++i) {
    modal::OnNext([log, closingScreenItsTime](QWidget* w) {
      QString progress = progressLabel ? progressLabel->text() : QString();
      AppendToLog(log, (w->windowTitle() + " | " + modal::TextOf(w) + " || " + progress).toStdString());
      if (qobject_cast<QMessageBox*>(w)) modal::Click(w, "");
      else if (w->findChild<QAbstractButton*>("button_ok")) modal::Click(w, "button_ok");
      else if (w->findChild<QAbstractButton*>("button_ja")) modal::Click(w, "button_ja");
      else if (qobject_cast<Tendebildfrm*>(w) && !closingScreenItsTime) {
        QPointer<QWidget> p(w);
        QTimer::singleShot(0, w, [p] {
          if (p) p->close();
        });
      }
    });
  }
}

std::vector<std::string> ReadLog(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool LogHas(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace setupworld
