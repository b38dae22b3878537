// A run's world for the restore and drive dialog tests: drives C and D (and others on request) in
// a temporary drive table, the product folder with a catalog on D, D the current drive, the
// environment started, and the modal driver ready to answer the boxes of a run.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/backup/datensicher.h"
#include "gui/backup/datensicherlw.h"
#include "gui/platform/app.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "records/backup/backupset.h"
#include "records/shared/catalog.h"
#include "records/shared/catalog_format.h"
#include "support/backup_sets.h"
#include "support/catalog_fixture.h"
#include "support/host_files.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/temp_drives.h"

namespace backupworld {
namespace fs = std::filesystem;
using namespace backupsets;
using support::ReadHost;
using support::WriteHost;

inline std::vector<CatalogRecord> Records() {
  using catfix::Rec;
  return catfix::WithRecords(catfix::BaseRecords(),
                             {
                                 Rec('H', 9421, "Hilfe zur Rücksicherung"),
                                 Rec('I', 9403, "Laufwerk $$$ ist nicht bereit"),
                                 Rec('I', 9407, "Zählerdatei fehlt, Laufwerk $$$"),
                                 Rec('I', 9408, "Rücksicherung abgebrochen"),
                                 Rec('I', 9409, "Rücksicherung fehlgeschlagen"),
                                 Rec('I', 9415, "Sicherung $$$ eingelesen"),
                                 Rec('I', 9910, "Keine Sicherung auf Laufwerk $$$"),
                                 Rec('T', 9601, "Daten werden eingelesen"),
                                 Rec('T', 9802, "Stand"),
                                 Rec('T', 9907, "Laufwerk"),
                             });
}

// The text number in a box's caption, "Information  (9415)"; 0 for a window without one.
inline int CaptionNumber(const QString& title) {
  static const QRegularExpression re(QStringLiteral("\\((\\d+)\\)$"));
  auto m = re.match(title);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

class BackupWorld : public ::testing::Test {
 protected:
  explicit BackupWorld(const std::string& letters = "CD") : drives_(letters) {}

  void SetUp() override {
    support::App();
    support::ResetProcessState();
    fs::create_directories(Mit());
    ASSERT_NO_FATAL_FAILURE(catfix::StartRunOn('D', D(), Records()));
    restoreBySetup = true;
  }

  void TearDown() override {
    rtl::sys::ClearFaults();
    while (reportListCount > 0) closeReportList();
    support::ResetProcessState();
  }

  fs::path C() const { return drives_.drive('C'); }
  fs::path D() const { return drives_.drive('D'); }
  fs::path Backup(char drive = 'C') const { return drives_.drive(drive) / "WSICH-KIVROD"; }
  fs::path Mit() const { return D() / "WKIVROD" / "MIT"; }
  fs::path CounterFile() const { return D() / "WKIVROD" / "ss.dat"; }

  // The demo medium's initial set, as the installation copies it to C.
  void CopyInitialSet() {
    fs::create_directories(Backup());
    for (const char* name : {"HRZ00000.W01", "HRZ00000.001"})
      fs::copy_file(fs::path(KIVRO_BINARY_DIR) / "medium" / name, Backup() / name,
                    fs::copy_options::overwrite_existing);
  }

  // A set whose single file STAMM.DAT says which set it came from, dated days ago.
  void DatedSet(char drive, int32_t n, int daysAgo) {
    WriteSet(Backup(drive), n, {{"\\WKIVROD\\MIT\\STAMM.DAT", 16, {"set " + std::to_string(n)}}});
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo);
    fs::last_write_time(Backup(drive) / (bset::SetName(n).str() + ".001"), when);
  }
  std::string MasterText() const {
    std::string m = ReadHost(Mit() / "STAMM.DAT");
    return m.substr(0, m.find('\0'));
  }

  // Runs the restore from a drive; actions answer the windows after the restore window, in order.
  // The restore window is active again between the boxes of its run, so it is passed over each
  // time it comes up rather than taking an action meant for a box.
  void Run(char drive, std::vector<modal::Action> actions) {
    script_.assign(actions.begin(), actions.end());
    seen_.clear();
    restoreTitle_.clear();
    Arm();
    StartRestoreRun(2300, drive);
    EXPECT_TRUE(script_.empty()) << script_.size() << " windows expected but not shown";
    EXPECT_EQ(restoreTitle_, QStringLiteral("Rücksicherung"));
    script_.clear();
  }
  // Caption numbers of the windows after the restore window (0 for a window without one).
  std::vector<int> Shown() const {
    std::vector<int> n;
    for (const auto& w : seen_) n.push_back(CaptionNumber(w.title));
    return n;
  }
  QString TextOfWindow(std::size_t i) const { return i < seen_.size() ? seen_[i].text : QString(); }

 private:
  struct SeenWindow {
    QString name, title, text;
  };
  void Arm() {
    modal::OnNext([this](QWidget* w) { Dispatch(w); });
  }
  void Dispatch(QWidget* w) {
    if (w->objectName() == QStringLiteral("datensicherfrm")) {
      restoreTitle_ = w->windowTitle();
      if (!script_.empty()) Arm();
      return;
    }
    seen_.push_back({w->objectName(), w->windowTitle(), modal::TextOf(w)});
    if (script_.empty()) return;
    modal::Action a = std::move(script_.front());
    script_.pop_front();
    if (!script_.empty()) Arm();
    a(w);
  }
  std::deque<modal::Action> script_;
  std::vector<SeenWindow> seen_;
  QString restoreTitle_;

 protected:
  static modal::Action Press(const char* button) {
    std::string b(button);
    return [b](QWidget* w) { modal::Click(w, b.c_str()); };
  }

  support::TempDrives drives_;
};

}  // namespace backupworld
