// Every window the roads show, on a real X server with a window manager (Xvfb and openbox): what
// the server holds for it -- the caption of the client window, its client size or the frame's
// outer size, its place in the middle of the screen -- and what its live widgets draw: no label
// text wider than its label in its font, no picture over a text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <functional>
#include <regex>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/backup/datensicher.h"
#include "gui/backup/datensicherlw.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/reports/programend.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/masterrecord.h"
#include "support/host_files.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/setup_world.h"
#include "support/xscreen.h"
#include "ui_datensicherfrm.h"
#include "ui_datensicherlwfrm.h"
#include "ui_deinstfrm.h"
#include "ui_endebildfrm.h"
#include "ui_entfernfrm.h"
#include "ui_inputzeiglwsfrm.h"
#include "ui_setupfrm.h"
#include "uninstall/deinst.h"
#include "uninstall/deinstplan.h"
#include "uninstall/entfern.h"

namespace fs = std::filesystem;

namespace {

using xscreen::Have;
using xscreen::Sh;

constexpr int screenWidth = 1280, screenHeight = 1024;

// What the X server and the live widgets show of one window.
struct Seen {
  bool mapped = false;
  std::string caption;  // _NET_WM_NAME of the client window, UTF-8
  QRect client;         // client area, screen coordinates
  QRect outer;          // frame included
  std::vector<std::string> faults;  // texts cut or covered
  std::string unmappedState;        // what the server said of a window that never settled
};

std::string Prop(WId id, const char* name) {
  return Sh("LC_ALL=C.UTF-8 xprop -id " + std::to_string(id) + " -notype " + name);
}

// Client area and frame as the server has them; empty while the window is not framed and shown.
bool ReadGeometry(WId id, Seen& s) {
  std::string info = Sh("xwininfo -id " + std::to_string(id));
  std::smatch m;
  auto num = [&](const char* key) {
    std::regex re(std::string(key) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  };
  if (info.find("Map State: IsViewable") == std::string::npos) return false;
  s.client = QRect(num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height"));
  std::string ext = Prop(id, "_NET_FRAME_EXTENTS");
  if (!std::regex_search(ext, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return false;
  int left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]), bottom = std::stoi(m[4]);
  s.outer = s.client.adjusted(-left, -top, right, bottom);
  return true;
}

std::string Caption(WId id) {
  std::string p = Prop(id, "_NET_WM_NAME");
  std::smatch m;
  // xprop quotes the text and escapes quotes and backslashes in it.
  if (!std::regex_search(p, m, std::regex(R"re(= "(.*)"$)re"))) return "";  // no caption at all
  return std::regex_replace(m[1].str(), std::regex(R"(\\(["\\]))"), "$1");
}

std::string Name(const QWidget* w) { return w->objectName().toStdString(); }

// The part of a label that its picture paints: the opaque pixels' bounds, in window coordinates.
QRect PictureRect(const QLabel* l, QWidget* window) {
  QPixmap px = l->pixmap();
  QRect cr = l->contentsRect();
  QSizeF size = px.deviceIndependentSize();
  QRect drawn = l->hasScaledContents()
                    ? cr
                    : QStyle::alignedRect(l->layoutDirection(), l->alignment(), size.toSize(), cr);
  QImage img = px.toImage();
  QRect opaque = img.rect();
  if (img.hasAlphaChannel()) {
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 0) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    opaque = x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
  }
  if (opaque.isEmpty()) return {};
  double sx = double(drawn.width()) / img.width(), sy = double(drawn.height()) / img.height();
  QRect r(drawn.left() + int(opaque.left() * sx), drawn.top() + int(opaque.top() * sy),
          int(std::ceil(opaque.width() * sx)), int(std::ceil(opaque.height() * sy)));
  return QRect(l->mapTo(window, r.topLeft()), r.size());
}

// Texts wider than their labels, and pictures over texts, among the window's shown labels.
void LookAtLabels(QWidget* window, Seen& s) {
  std::vector<std::pair<const QLabel*, QRect>> texts, pictures;
  for (QLabel* l : window->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(window)) continue;
    l->ensurePolished();
    if (!l->pixmap().isNull()) {
      QRect r = PictureRect(l, window);
      if (!r.isEmpty()) pictures.emplace_back(l, r);
      continue;
    }
    const QString text = l->text();
    if (text.trimmed().isEmpty() || Qt::mightBeRichText(text)) continue;
    const QFontMetrics fm(l->font());
    const QRect cr = l->contentsRect();
    // A wrapped label breaks between words: each word must fit; any other its whole text.
    const QStringList pieces = l->wordWrap() ? text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)
                                             : text.split('\n');
    for (const QString& piece : pieces) {
      const int wide = fm.horizontalAdvance(piece);
      if (wide > cr.width())
        s.faults.push_back(Name(l) + ": \"" + piece.toStdString() + "\" is " + std::to_string(wide) +
                           " px wide in " + std::to_string(cr.width()) + " (" + l->font().toString().toStdString() + ")");
    }
    const int flags = int(l->alignment()) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
    QRect drawn = fm.boundingRect(cr, flags, text).intersected(cr);
    texts.emplace_back(l, QRect(l->mapTo(window, drawn.topLeft()), drawn.size()));
  }
  for (const auto& [pic, pr] : pictures)
    for (const auto& [label, tr] : texts)
      if (pr.intersects(tr)) {
        QRect both = pr.intersected(tr);
        s.faults.push_back(Name(pic) + " lies over the text of " + Name(label) + " (" +
                           std::to_string(both.width()) + " x " + std::to_string(both.height()) + " px at " +
                           std::to_string(both.x()) + "," + std::to_string(both.y()) + ")");
      }
}

// Waits until the server shows the window framed and no longer moving, then looks at it.
Seen Look(QWidget* w) {
  Seen s;
  const WId id = w->winId();
  Seen before;
  bool stable = false;
  setupworld::WaitFor([&] {
    QApplication::sync();
    Seen now;
    if (!ReadGeometry(id, now)) return false;
    stable = before.outer == now.outer && before.client == now.client;
    before = now;
    return stable;
  }, 30000);
  s.mapped = stable;
  if (!stable) {
    const std::string info = Sh("xwininfo -id " + std::to_string(id));
    const auto at = info.find("Map State:");
    s.unmappedState = (at == std::string::npos ? std::string("no window") : info.substr(at, info.find('\n', at) - at)) +
                      "; frame " + Prop(id, "_NET_FRAME_EXTENTS") + "; visible to Qt " +
                      (w->isVisible() ? "yes" : "no");
  }
  s.client = before.client;
  s.outer = before.outer;
  s.caption = Caption(id);
  LookAtLabels(w, s);
  return s;
}

// A way through the product's routines to one window, shown until fn has looked at it.
using Opener = std::function<void(const std::function<void(QWidget*)>& look)>;

// The next modal window is looked at and then left by the button named (or closed).
void LookAtNextModal(const std::function<void(QWidget*)>& look, const char* leaveBy) {
  std::string button = leaveBy ? leaveBy : "";
  modal::OnNext([look, button](QWidget* w) {
    look(w);
    if (!button.empty()) modal::Click(w, button.c_str());
    else if (auto* d = qobject_cast<QDialog*>(w)) QTimer::singleShot(0, d, [d] { d->done(0); });
  });
}

// A window shown as the program shows it (modally), but without a run behind it: its timers say
// nothing to it. It is looked at and then closed.
void ShowStill(QDialog& d, const std::function<void(QWidget*)>& look) {
  for (QTimer* t : d.findChildren<QTimer*>()) {
    t->stop();
    QObject::disconnect(t, nullptr, nullptr, nullptr);
  }
  LookAtNextModal(look, nullptr);
  app::ShowModal(d);
}

struct Window {
  const char* name;
  Opener open;
  std::string caption;  // what the title bar says, "" for none; a trailing * stands for any rest
  QSize size;           // the client area's size, or the whole window's where outer is set
  bool outer = false;
};

void PrintTo(const Window& w, std::ostream* os) { *os << w.name; }

const std::string setupCaption = "Installationsprogramm für KIVRO";

class ScreenTest : public ::testing::TestWithParam<Window> {
 protected:
  static void SetUpTestSuite() {
    tools = Have("Xvfb") && Have("openbox") && Have("xprop") && Have("xwininfo") && Have("wmctrl") && Have("xdpyinfo");
    if (!tools) return;
    // A server or manager that does not come up on a busy machine is replaced.
    screen = xscreen::StartScreen(screenWidth, screenHeight, true);
    if (!screen) return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    support::App();
    // The manager answers wmctrl a moment before it frames windows: a first window, framed and
    // gone again, so the window under test is not shown into its start-up. A first window shown
    // into that start-up may be lost to it for good (never mapped, about one start in twenty
    // beside another test): it is shown again.
    QWidget probe;
    probe.resize(50, 50);
    Seen framed;
    for (int attempt = 0; attempt < 15; ++attempt) {
      probe.show();
      if (setupworld::WaitFor([&] {
            QApplication::sync();
            return ReadGeometry(probe.winId(), framed);
          }, 2000))
        break;
      probe.hide();
      QApplication::sync();
    }
  }
  // The screen and its manager end with the suite; should the process end first (a crash,
  // ctest's timeout), the kernel ends them.
  static void TearDownTestSuite() { screen.reset(); }
  void SetUp() override {
    if (!tools) GTEST_SKIP() << "Xvfb, openbox, x11-utils or wmctrl missing (scripts/deps installs them)";
    ASSERT_TRUE(screen) << "no virtual screen with openbox came up";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    support::ResetProcessState();  // silent boxes
    // The product's catalog is loaded from drive C; D and F hold installations, so the setup
    // window asks which one.
    world = std::make_unique<setupworld::DriveWorld>("CDF");
    const fs::path catalog = fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt";
    ASSERT_TRUE(fs::exists(catalog)) << "the build has not compiled the catalog";
    support::WriteHost(setupworld::HostOf(world->drive('C'), "\\WKIVROD\\TDB\\text.txt"), support::ReadHost(catalog));
    fs::create_directories(world->drive('D') / "WKIVROD");
    fs::create_directories(world->drive('F') / "WKIVROD");
    rtl::ChDir("C:\\");
    rtl::IOResult();
    LoadTextCatalog("\\WKIVROD\\TDB");
    ASSERT_TRUE(catalogReady);
    // The catalog is held in memory: C no longer counts as an installation.
    fs::remove_all(world->drive('C') / "WKIVROD");
  }
  void TearDown() override {
    if (!world) return;
    EXPECT_EQ(modal::Pending(), 0) << "a window that was expected did not appear";
    if (HasFailure()) std::printf("%s\n", screen->Describe().c_str());
    support::ResetProcessState();
    world.reset();
  }
  static inline bool tools = false;
  static inline std::unique_ptr<xscreen::Screen> screen;
  std::unique_ptr<setupworld::DriveWorld> world;
};

TEST_P(ScreenTest, ShowsTheWindowAsDesigned) {
  const Window& row = GetParam();
  std::vector<Seen> seen;
  // A window nobody answers would wait for ever: after a minute it is closed as a failure.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "a window nobody expected stayed open: \"" << d->windowTitle().toStdString() << "\" "
                    << d->objectName().toStdString();
      d->done(0);
    }
  });
  watchdog.start(60000);
  row.open([&](QWidget* w) { seen.push_back(Look(w)); });
  watchdog.stop();
  ASSERT_EQ(seen.size(), 1u) << "the window did not appear";
  const Seen& s = seen[0];
  ASSERT_TRUE(s.mapped) << "the window manager did not show the window, or it kept moving; last seen outer at "
                        << s.outer.x() << "," << s.outer.y() << " size " << s.outer.width() << " x " << s.outer.height()
                        << " (" << s.unmappedState << ")";

  if (!row.caption.empty() && row.caption.back() == '*')
    EXPECT_EQ(s.caption.substr(0, row.caption.size() - 1), row.caption.substr(0, row.caption.size() - 1))
        << "caption \"" << s.caption << "\"";
  else
    EXPECT_EQ(s.caption, row.caption);

  auto text = [](QSize z) { return std::to_string(z.width()) + " x " + std::to_string(z.height()); };
  EXPECT_EQ(text((row.outer ? s.outer : s.client).size()), text(row.size))
      << (row.outer ? "outer" : "client") << " size; client " << text(s.client.size()) << ", outer "
      << text(s.outer.size());
  // In the middle of the screen: the whole window, or its client area (the frame's bars differ by
  // a few pixels), give or take a pixel of rounding.
  const QPoint middle(screenWidth / 2, screenHeight / 2);
  for (int axis = 0; axis < 2; ++axis) {
    auto centre2 = [axis](const QRect& r) { return axis ? 2 * r.y() + r.height() : 2 * r.x() + r.width(); };
    const int want = 2 * (axis ? middle.y() : middle.x());
    const int offOuter = std::abs(centre2(s.outer) - want), offClient = std::abs(centre2(s.client) - want);
    EXPECT_LE(std::min(offOuter, offClient), 2)
        << (axis ? "vertical" : "horizontal") << " place off the middle; outer at " << s.outer.x() << ","
        << s.outer.y() << " size " << s.outer.width() << " x " << s.outer.height();
  }

  std::string faults;
  for (const std::string& f : s.faults) faults += "\n  " + f;
  EXPECT_TRUE(s.faults.empty()) << "texts cut or covered:" << faults;
}

Opener Box(std::function<void()> show, const char* leaveBy) {
  return [show, leaveBy](const std::function<void(QWidget*)>& look) {
    LookAtNextModal(look, leaveBy);
    show();
  };
}

const Window windows[] = {
    {"setup_window",
     [](const auto& look) {
       // One installation is found on D only when F has none: the window then opens alone.
       fs::remove(fs::path(std::getenv("KIVRO_DRIVES")) / "f:");
       auto* w = new Tsetupfrm;
       w->show();
       setupworld::WaitFor([w] { return !w->ui().Edit1->text().isEmpty(); });  // its activation ran
       look(w);
       w->hide();
       delete w;
     },
     setupCaption + "*", {556, 380}},
    {"drive_chooser",
     [](const auto& look) {
       // Two installations: the setup window asks in its chooser.
       LookAtNextModal([look](QWidget* w) {
         look(w);
         if (auto* item = w->findChild<QRadioButton*>()) item->click();
         modal::Click(w, "button_ok");
       }, nullptr);
       auto* w = new Tsetupfrm;
       w->show();
       setupworld::WaitFor([] { return modal::Seen() >= 1 && !QApplication::activeModalWidget(); });
       w->hide();
       delete w;
     },
     "", {416, 315}},
    {"info_box", Box([] { ShowInfoText(9415, 0, false); }, "button_ok"), "Information  (9415)", {588, 145}},
    {"info_box_with_cancel", Box([] { ShowInfoText(9407, 0, true); }, "button_esc"), "Information  (9407)", {588, 145}},
    {"error_box", Box([] { ShowErrorText(9406, 0); }, "button_ok"), "Fehler  (9406)", {588, 145}},
    {"question_box", Box([] { AskQuestion(9910, 0, false, true); }, "button_esc"), "Frage  (9910)", {621, 131}},
    {"program_error_box", Box([] { ShowPlainBox("", "Programmfehler 201", 0); }, "button_ok"), "", {588, 145}},
    {"help_window", Box([] { helpTopic = 942; ShowHelp(); }, "button_ende"), "Hilfe (942)", {633, 341}},
    {"help_window_of_the_set_list", Box([] { helpTopic = 962; ShowHelp(); }, "button_ende"), "Hilfe (962)", {633, 341}},
    {"backup_drive_dialog", Box([] { ShowBackupDriveDialog(); }, "abbrechen"), "Sicherungslaufwerk", {366, 214}},
    {"backup_drive_chooser",
     [](const auto& look) {
       backupDriveCount = 2;
       backupDrives[1] = "D";
       backupDrives[2] = "F";
       Tinputzeiglwsfrm w(nullptr);
       ShowStill(w, look);
     },
     "", {478, 315}},
    {"restore_window",
     [](const auto& look) {
       windowTitle = TitleText(2300);
       Tdatensicherfrm w(nullptr);
       ShowStill(w, look);
     },
     "Datensicherung zurückschreiben", {549, 231}},
    {"conversion_window",
     [](const auto& look) {
       Tumsetzroutfrm w(nullptr);
       ShowStill(w, look);
     },
     "", {536, 348}},
    {"uninstall_window",
     [](const auto& look) {
       // One installation on D, with a file that goes and one that stays in each list.
       const fs::path drives(std::getenv("KIVRO_DRIVES"));
       fs::remove(drives / "f:");
       support::WriteHost(drives / "d:" / "WKIVROD" / "Mitgliederliste vom letzten Jahresabschluss 2023.csv", "eigene");
       support::WriteHost(drives / "d:" / "WKIVROD" / "MIT" / "STAMM.DAT", std::string(2697, '\0'));
       auto* w = new Tdeinstfrm;
       w->show();
       setupworld::WaitFor([w] { return w->ui().k_ok->isEnabled(); });  // its plan is shown
       look(w);
       w->hide();
       delete w;
     },
     "Deinstallationsprogramm für KIVRO*", {556, 380}},
    {"removal_window",
     [](const auto& look) {
       windowTitle = TitleText(2401);
       Tentfernfrm w(nullptr);
       // The longest of its texts.
       w.ui.Label1->setText(app::FromBytes(LabelText(2440).view()));
       w.ui.Label2->setText(app::FromBytes((NumberText(100, 4) + LabelText(2443)).view()));
       ShowStill(w, look);
     },
     "KIVRO wird entfernt", {549, 231}},
    {"uninstall_question_backup", Box([] { AskQuestion(2400, 240, true, true); }, "button_esc"), "Frage  (2400)", {621, 131}},
    {"uninstall_question_removal", Box([] { AskQuestion(2401, 240, false, true); }, "button_esc"), "Frage  (2401)", {621, 131}},
    {"uninstall_outcome", Box([] { infoInsert = "D:"; ShowInfoText(2401, 0, false); }, "button_ok"), "Information  (2401)",
     {588, 145}},
    {"uninstall_failure", Box([] { ShowInfoText(2402, 0, false); }, "button_ok"), "Information  (2402)", {588, 145}},
    {"uninstall_help", Box([] { helpTopic = 240; ShowHelp(); }, "button_ende"), "Hilfe (240)", {633, 341}},
    {"uninstall_list",
     [](const auto& look) {
       // The run's list on D: the longest of its lines and results.
       rtl::ChDir("D:\\");
       rtl::IOResult();
       programDrive = "D:";
       uninstallItems.clear();
       auto item = [](const char* name, Verdict v, ItemKind k) {
         UninstallItem it;
         it.name = ShortText<80>(name).str();
         it.verdict = v;
         it.kind = k;
         it.code = 101;
         uninstallItems.push_back(it);
       };
       item("\\WKIVROD\\Ratgeber für Vereinsbuchführung.pdf", Verdict::Removed, ItemKind::Document);
       item("\\WKIVROD\\LIESMICH.TXT", Verdict::Changed, ItemKind::Program);
       item("\\WKIVROD\\KIVRO-Programm.txt", Verdict::Failed, ItemKind::Program);
       item("\\WKIVROD\\TDB\\text.txt", Verdict::InUse, ItemKind::Program);
       item("\\WKIVROD", Verdict::FolderStays, ItemKind::Folder);
       WriteUninstallList();
       LookAtNextModal(look, "button_ende");
       ShowUninstallList();
       closeReportList();
       uninstallItems.clear();
     },
     "Entfernte und erhaltene Dateien", {790, 226}, true},
    {"closing_screen",
     [](const auto& look) {
       Tendebildfrm w(nullptr);
       w.setWindowTitle(QString::fromStdString(setupCaption + " Demo"));
       ShowStill(w, look);
     },
     setupCaption + " Demo", {808, 580}, true},
};

INSTANTIATE_TEST_SUITE_P(Roads, ScreenTest, ::testing::ValuesIn(windows),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the close requests a window receives.
class CloseRequests : public QObject {
 public:
  using QObject::QObject;
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Close) ++count;
    return false;
  }
};

// The boxes have no close box; a close request through the window manager (Alt+F4) is their
// cancel button where they offer one, and nothing otherwise: never a confirmation.
TEST_F(ScreenTest, ACloseRequestOnABoxIsItsCancelButtonOrNothing) {
  if (!tools) GTEST_SKIP();
  struct Row {
    const char* name;
    std::function<void()> show;
    bool cancels;          // the request closes the box as its cancel button
    const char* leaveBy;   // the button that closes a box the request left open
    uint8_t closeKeyAfter;
  } rows[] = {
      {"info box", [] { ShowInfoText(9415, 0, false); }, false, "button_ok", 13},
      {"info box with cancel", [] { ShowInfoText(9403, 0, true); }, true, nullptr, 27},
      {"error box", [] { ShowErrorText(9406, 0); }, false, "button_ok", 13},
      {"plain box", [] { ShowPlainBox("", "Programmfehler 201", 0); }, false, "button_ok", 13},
      {"question with cancel", [] { AskQuestion(9910, 0, true, true); }, true, nullptr, 27},
      {"question without cancel", [] { AskQuestion(9910, 0, true, false); }, false, "button_nein", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    closeKey = 99;
    bool framed = false, arrived = false, openAfter = false;
    modal::OnNext([&](QWidget* w) {
      framed = Look(w).mapped;
      if (!framed) return modal::Click(w, row.leaveBy ? row.leaveBy : "button_esc");
      CloseRequests requests;
      w->installEventFilter(&requests);
      Sh("wmctrl -i -c " + std::to_string(w->winId()));
      arrived = setupworld::WaitFor([&] { return requests.count > 0 || !w->isVisible(); }, 30000);
      w->removeEventFilter(&requests);
      openAfter = w->isVisible();
      if (openAfter && row.leaveBy) modal::Click(w, row.leaveBy);
    });
    row.show();
    ASSERT_TRUE(framed) << "the window manager did not show the box";
    ASSERT_TRUE(arrived) << "the close request did not reach the box";
    EXPECT_EQ(openAfter, !row.cancels);
    EXPECT_EQ(int(closeKey), int(row.closeKeyAfter));
    if (row.cancels) {
      EXPECT_FALSE(answerYes);
    }
  }
}

// A screen ends with the process that made it, however that ends: a process that makes one and
// ends at once, without running a destructor (as a crash or ctest's timeout ends it), leaves no
// server behind, nor the manager that the server's end takes with it.
TEST(VirtualScreen, EndsWithTheProcessThatMadeIt) {
  if (!Have("Xvfb") || !Have("openbox") || !Have("xdpyinfo") || !Have("wmctrl")) GTEST_SKIP() << "Xvfb or openbox missing";
  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);  // the server holds no end of it
  std::fflush(nullptr);
  const pid_t maker = fork();
  if (maker == 0) {
    // The server: this process's child of that name. The screen is never destroyed.
    auto screen = xscreen::StartScreen(640, 480, true);
    const std::string server = screen ? Sh("pgrep -x -P " + std::to_string(getpid()) + " Xvfb") : "";
    (void)!write(said[1], server.data(), server.size());
    _exit(0);
  }
  close(said[1]);
  std::string server;
  char buf[64];
  for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) server.append(buf, std::size_t(n));
  close(said[0]);
  waitpid(maker, nullptr, 0);
  ASSERT_FALSE(server.empty()) << "no screen came up";
  const fs::path comm = fs::path("/proc") / server / "comm";
  // It may take a moment to end on a busy machine: half a minute at most.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = Sh("cat " + comm.string()) != "Xvfb";
    if (!gone) usleep(100'000);
  }
  EXPECT_TRUE(gone) << "the server " << server << " still runs";
}

}  // namespace
