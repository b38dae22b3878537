#include "support/setup_world.h"

#include <QApplication>
#include <QElapsedTimer>

#include <QAbstractButton>
#include <QMessageBox>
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

#include "installer/extract.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include <QLabel>
#include "support/modal_driver.h"

namespace setupworld {

void EnsureApp() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "kivro-setup";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}


World::World(const std::string& letters) {
  std::string tmpl = (fs::temp_directory_path() / "kivro-setup-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(table());
  fs::create_directories(locks());
  fs::permissions(locks(), fs::perms::owner_all, fs::perm_options::replace);
  for (char c : letters) addDrive(c);
  setenv("KIVRO_DRIVES", table().c_str(), 1);
  setenv("KIVRO_LOCKS", locks().c_str(), 1);
  rtl::UseDriveTable(table().string());
}

World::~World() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path World::drive(char letter) const {
  return root_ / (std::string("drive_") + char(std::tolower(letter)));
}

fs::path World::addDrive(char letter) {
  fs::path d = drive(letter);
  fs::create_directories(d);
  fs::path entry = table() / (std::string(1, char(std::tolower(letter))) + ":");
  std::error_code ec;
  fs::remove(entry, ec);
  fs::create_directory_symlink(d, entry);
  return d;
}

void World::addUnreadyDrive(char letter) {
  fs::path entry = table() / (std::string(1, char(std::tolower(letter))) + ":");
  fs::create_directory_symlink(root_ / (std::string("missing_") + letter), entry);
}

void CopyMedium(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::pair<std::string, std::string>> PackedFiles(const fs::path& medium) {
  std::string dir = ReadFile(medium / "k_ivroD.000");
  std::string data = ReadFile(medium / "k_ivroD.dat");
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

// Host path of a Windows path below a drive's root ("\WKIVROD\TDB\text.txt").
fs::path HostOf(const fs::path& driveRoot, std::string win) {
  win = cp1252::toUtf8(win);
  for (auto& c : win)
    if (c == '\\') c = '/';
  return driveRoot / fs::path(win).relative_path();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> ListFiles(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

void AnswerAll(const fs::path& log, int n) {
  std::string path = log.string();
  for (int i = 0; i < n; ++i) {
    modal::OnNext([path](QWidget* w) {
      QString progress = progressLabel ? progressLabel->text() : QString();
      std::string line = (w->windowTitle() + " | " + modal::TextOf(w) + " || " + progress).toStdString();
      line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
      line += '\n';
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        [[maybe_unused]] auto r = ::write(fd, line.data(), line.size());
        ::close(fd);
      }
      if (qobject_cast<QMessageBox*>(w)) modal::Click(w, "");
      else if (w->findChild<QAbstractButton*>("button_ok")) modal::Click(w, "button_ok");
      else if (w->findChild<QAbstractButton*>("button_ja")) modal::Click(w, "button_ja");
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
