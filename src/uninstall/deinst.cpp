#include "uninstall/deinst.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <array>

#include "gui/installer/settings.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/platform/app.h"
#include "gui/reports/programend.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "records/backup/backupset.h"
#include "uninstall/deinstplan.h"
#include "uninstall/deinstsicher.h"
#include "uninstall/entfern.h"
// uic names setupUi's parameter after the form, which hides the window's shared variable deinstfrm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_deinstfrm.h"
#pragma GCC diagnostic pop

// The assistant's picture lives in the setup's resources.
static void initSetupResources() { Q_INIT_RESOURCE(setup); }

ShortText<1> uninstallDrive;
Tdeinstfrm* deinstfrm = nullptr;

namespace {

constexpr uint16_t captionNumber = 2400, listTitleNumber = 2402;
constexpr uint16_t helpTopicNumber = 240;
// Texts of the window.
constexpr uint16_t assistantLabel = 2400, headingLabel = 2401, removedLabel = 2402, keptLabel = 2403,
                   okLabel = 2404, dataSetAsked = 2405, dataSetContinued = 2406, hintLabel = 2407;
// Questions and outcomes.
constexpr uint16_t askSave = 2400, askRemove = 2401;
constexpr uint16_t allRemoved = 2400, removedSomeStay = 2400 + 1, notAllRemoved = 2402, saveFailed = 2403,
                   cancelled = 2404, noInstallation = 2405;
// The list: its columns, and a text for what became of each file.
constexpr uint16_t fileColumn = 2410, resultColumn = 2411, setLine = 2437;
constexpr uint8_t listWidth = 96, resultStop = 49;
// The call site of writing a line of the list (the set chooser's is 201).
constexpr int32_t reportLineSite = 2401;

constexpr const char* productFolder = "\\WKIVROD";

ShortText<80> SetNameText(int32_t number) { return bset::SetName(number); }

// What became of the file, or what will, in the words of the list.
ShortText<80> ResultText(const UninstallItem& it) {
  const int32_t set = savedSetNumber >= 0 ? savedSetNumber : continuedSetNumber;
  switch (it.verdict) {
    case Verdict::Remove: return LabelText(it.kind == ItemKind::Folder ? 2435 : 2420);
    case Verdict::Removed:
      if (it.kind == ItemKind::Folder) return LabelText(2433);
      if (it.kind != ItemKind::Data || set < 0) return LabelText(2420);
      labelInsert = SetNameText(set);
      return LabelText(2428);
    case Verdict::Changed: return LabelText(2421);
    case Verdict::Foreign: return LabelText(2422);
    case Verdict::InUse: return LabelText(2423);
    case Verdict::Link: return LabelText(2424);
    case Verdict::Unreadable:
      labelInsert = NumberText(it.code, 0);
      return LabelText(2425);
    case Verdict::Failed:
      labelInsert = NumberText(it.code, 0);
      return LabelText(2426);
    case Verdict::DataSet: return LabelText(2427);
    case Verdict::Saved:
      labelInsert = SetNameText(set);
      return LabelText(2429);
    case Verdict::ChangedSinceSaved: return LabelText(2436);
    case Verdict::SetUnreadable: return LabelText(2438);
    case Verdict::NotSaved: return LabelText(2430);
    case Verdict::Counter: return LabelText(2431);
    case Verdict::Outside: return LabelText(2432);
    case Verdict::FolderStays: return LabelText(2434);
  }
  return LabelText(2422);
}

bool IsFailure(const UninstallItem& it) {
  return it.verdict == Verdict::Failed || it.verdict == Verdict::Unreadable || it.verdict == Verdict::SetUnreadable;
}

// The product folder's own item, which goes last.
UninstallItem* TopFolder() {
  for (UninstallItem& it : uninstallItems)
    if (it.kind == ItemKind::Folder && it.verdict == Verdict::Remove && it.name == productFolder) return &it;
  return nullptr;
}

}  // namespace

bool StartUninstall() {
  // The setup's own names: nothing is removed while the product or a setup runs, and no setup
  // starts while this runs. The guard's box is captioned with the platform's default title.
  RunInstanceGuard();
  app::SetTitle(QString::fromUtf8(uninstallTitle));
  sourceDir = ShortText<255>::bytes(rtl::GetDir()) + "\\";
  // Before the catalog is in, only the platform's plain box can speak.
  if (!ReadMediumPackage()) {
    app::ShowMessage(QString::fromUtf8("Das Paket auf dem Datenträger fehlt oder ist beschädigt. Es wird nichts entfernt."));
    return false;
  }
  UseTextCatalog(packedCatalog);
  if (!catalogReady) {
    app::ShowMessage(QString::fromUtf8("DATEIEN fehlen: Das Paket trägt keinen lesbaren Textkatalog. Es wird nichts entfernt."));
    return false;
  }
  GiveStartValues();
  deinstfrm = new Tdeinstfrm;
  app::SetMainWindow(deinstfrm);
  deinstfrm->show();
  return true;
}

void StartUninstallEnvironment() {
  fatalExitProc = NoOp;
  rtl::AddExitProc(fatalExitProc);
  programDrive = ShortText<2>::bytes(rtl::GetDir());
  runOk = true;
  restoreBySetup = false;
  closeKey = 0;
}

Tdeinstfrm::Tdeinstfrm(QWidget* parent) : QWidget(parent), ui_(new Ui::deinstfrm) {
  initSetupResources();
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setFixedSize(size());
  app::SetButtonKind(ui_->k_ok, app::ButtonKind::Ok);
  app::SetButtonKind(ui_->k_esc, app::ButtonKind::Cancel);
  setWindowTitle(app::FromBytes((TitleText(captionNumber) + " ").view()) + QString::fromUtf8(setupsettings::productLongTitle));
  labelInsert = ShortText<50>(setupsettings::assistantName);
  ui_->Label1->setText(app::FromBytes(LabelText(assistantLabel).view()));
  ui_->Label3->setText(app::FromBytes(LabelText(removedLabel).view()));
  ui_->Label4->setText(app::FromBytes(LabelText(keptLabel).view()));
  ui_->k_ok->setText(app::FromBytes(("&" + LabelText(okLabel)).view()));
  ui_->k_esc->setText(app::FromBytes(("&" + LabelText(9603)).view()));
  QPixmap picture(QString::fromUtf8(setupsettings::assistantPicture));
  if (!picture.isNull())
    ui_->Image1->setPixmap(picture.scaled(ui_->Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ui_->k_ok->setEnabled(false);  // until the plan is shown
  app::PrepareWindow(this);
  app::CentreOnScreen(this);
  connect(ui_->k_ok, &QPushButton::clicked, this, &Tdeinstfrm::k_okClick);
  connect(ui_->k_esc, &QPushButton::clicked, this, &Tdeinstfrm::k_escClick);
}

Tdeinstfrm::~Tdeinstfrm() { delete ui_; }

void Tdeinstfrm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Raised once: returning from the windows this one opens does not activate it again.
  if (!activated_) {
    activated_ = true;
    QTimer::singleShot(0, this, &Tdeinstfrm::FormActivate);
  }
}

void Tdeinstfrm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (ui_->k_esc->isEnabled()) ui_->k_esc->click();
    return;
  }
  QWidget::keyPressEvent(e);
}

void Tdeinstfrm::FormActivate() {
  // The installations as the setup finds them, with its chooser when there are several.
  FindInstallations();
  if (foundCount > 1) {
    {
      Tsetupzeiglwsfrm chooser(this);
      app::ShowModal(chooser);
    }
    if (chosenDrive >= 1 && chosenDrive <= foundCount) uninstallDrive = foundDrives[chosenDrive];
  } else if (foundCount == 1) {
    uninstallDrive = foundDrives[1];
  }
  if (!uninstallDrive.empty()) {
    rtl::ChDir((uninstallDrive + ":\\").view());
    if (rtl::IOResult() != 0) uninstallDrive.clear();
  }
  if (uninstallDrive.empty()) {
    ShowInfoText(noInstallation, 0, false);
    close();
    return;
  }
  StartUninstallEnvironment();
  BeginBusy();
  MakeUninstallPlan();
  EndBusy();
  ShowPlan();
  ui_->k_ok->setEnabled(true);
  ui_->k_ok->setFocus();
}

void Tdeinstfrm::ShowPlan() {
  labelInsert = uninstallDrive + ":";
  ui_->Label2->setText(app::FromBytes(LabelText(headingLabel).view()));
  ui_->ListBox1->clear();
  ui_->ListBox2->clear();
  for (const UninstallItem& it : uninstallItems) {
    if (it.kind == ItemKind::Folder) continue;
    const bool goes = it.verdict == Verdict::Remove;
    if (goes) ui_->ListBox1->addItem(app::FromBytes(it.name));
    // The data set is one line of its own below; what of it no set can hold is listed.
    else if (!(it.kind == ItemKind::Data && (it.verdict == Verdict::DataSet || it.verdict == Verdict::Saved)))
      ui_->ListBox2->addItem(app::FromBytes(it.name + "  " + ResultText(it).str()));
  }
  if (continuedSetNumber >= 0) {
    labelInsert = SetNameText(continuedSetNumber);
    ui_->ListBox1->addItem(app::FromBytes(LabelText(dataSetContinued).view()));
  } else if (dataSetPresent && CountItems(ItemKind::Data, Verdict::DataSet) > 0) {
    ui_->ListBox2->addItem(app::FromBytes(LabelText(dataSetAsked).view()));
  }
  ui_->Label5->setText(app::FromBytes(LabelText(hintLabel).view()));
}

void WriteUninstallList() {
  ColumnStops stops{};
  stops[0] = resultStop;
  ShortText<164> title = LabelText(fileColumn);
  title += Blanks(uint8_t(resultStop - 1 - title.length()));
  title += ShortText<164>::bytes(std::string(1, columnMark));
  title += LabelText(resultColumn);
  openReportList(listWidth, stops, title);
  // Each line goes to the list's file as it is complete.
  std::array<uint8_t, ReportLineRecord::size> record;
  auto write = [&record](const std::string& name, const ShortText<80>& result, const char* colour) {
    newReportLine();
    putReportText(1, ShortText<164>::bytes(std::string_view(name).substr(0, resultStop - 1)));
    putReportText(resultStop + 1, result);
    reportLine.textColour = colour;
    reportLine.store(record.data());
    rtl::Write(reportFile, record.data());
    CheckIo(reportLineSite);
  };
  if (savedSetNumber >= 0)
    write(BackupFolderOf(saveDrive) + SetNameText(savedSetNumber).str(), LabelText(setLine), "2");
  for (const UninstallItem& it : uninstallItems)
    write(it.name, ResultText(it), it.verdict == Verdict::Removed ? "2" : IsFailure(it) ? "3" : "1");
}

void ShowUninstallList() {
  ::windowTitle = TitleText(listTitleNumber);
  showReportList(helpTopicNumber, false, false, false, false);
}

void Tdeinstfrm::k_okClick() {
  ui_->k_esc->setEnabled(false);
  ui_->k_ok->setEnabled(false);
  bool asked = true;
  saveData = false;
  removeData = continuedSetNumber >= 0;
  // The data set: a backup first (yes unless declined), then whether it goes too (no unless asked);
  // without a backup it always stays.
  if (continuedSetNumber < 0 && dataSetPresent && CountItems(ItemKind::Data, Verdict::DataSet) > 0) {
    AskQuestion(askSave, helpTopicNumber, true, true);
    if (closeKey == 27) asked = false;
    else saveData = answerYes;
    if (asked && saveData) {
      AskQuestion(askRemove, helpTopicNumber, false, true);
      if (closeKey == 27) asked = false;
      else removeData = answerYes;
    }
  }

  uint16_t outcome = cancelled;
  if (asked) {
    StartRemovalRun();
    if (removalOutcome == RemovalOutcome::SaveFailed) outcome = saveFailed;
  }
  if (asked && removalOutcome == RemovalOutcome::Done) {
    // The product folder goes last, after the list that lies in it: when nothing else stays.
    UninstallItem* top = TopFolder();
    if (top) {
      bool rest = false;
      for (const UninstallItem& it : uninstallItems) rest = rest || (&it != top && it.verdict != Verdict::Removed);
      top->verdict = rest ? Verdict::FolderStays : Verdict::Remove;
    }
    WriteUninstallList();
    ShowUninstallList();
    closeReportList();
    eraseReportFiles();
    eraseWorkFiles();
    if (top && top->verdict == Verdict::Remove) RemoveFolderIfEmpty(*top);

    const bool failed = std::any_of(uninstallItems.begin(), uninstallItems.end(), IsFailure);
    outcome = failed ? notAllRemoved : top && top->verdict == Verdict::Removed ? allRemoved : removedSomeStay;
  }
  infoInsert = uninstallDrive + ":";
  ShowInfoText(outcome, 0, false);
  endProgram(ShortText<80>::fromUtf8(QWidget::windowTitle().toStdString()), false);
}

void Tdeinstfrm::k_escClick() { close(); }

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetUninstallState() {
  uninstallDrive.clear();
  deinstfrm = nullptr;
}
