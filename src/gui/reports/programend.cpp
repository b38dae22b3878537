#include "gui/reports/programend.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

#include "gui/platform/app.h"
#include "gui/reports/endsettings.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"

// The pictures live in the GUI library's resources, which a static link leaves out unless asked.
static void LoadReportPictures() { Q_INIT_RESOURCE(reports); }

bool wideScreen = false;
bool wideScreenOnce = true;
Tendebildfrm* endebildfrm = nullptr;

namespace {
// A picture drawn transparent: the colour of its bottom-left pixel, and what is near it (the
// picture is a JPEG, whose flat areas are only nearly flat), becomes see-through.
QPixmap Transparent(const QString& path) {
  QImage img(path);
  if (img.isNull()) return {};
  img = img.convertToFormat(QImage::Format_ARGB32);
  const QColor key = img.pixelColor(0, img.height() - 1);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      QRgb c = line[x];
      if (std::abs(qRed(c) - key.red()) + std::abs(qGreen(c) - key.green()) + std::abs(qBlue(c) - key.blue()) < 48)
        line[x] = qRgba(0, 0, 0, 0);
    }
  }
  return QPixmap::fromImage(img);
}
// The free fonts draw a little wider than the designed ones: a centred label of fixed size grows
// about its centre rather than cut its text.
void KeepCentredText(QLabel* label) {
  const int need = label->sizeHint().width();
  if (need <= label->width()) return;
  label->setGeometry(label->x() - (need - label->width() + 1) / 2, label->y(), need, label->height());
}
}  // namespace

void eraseReportFiles() {
  for (int n = 1; n <= maxReportLists; ++n) {
    ShortText<255> path = ShortText<255>(reportListStem) + NumberText(n, 0);
    if (!rtl::FileExists(path.view())) continue;
    rtl::File f;
    rtl::Assign(f, path.view());
    rtl::Reset(f, reportRecordSize);
    (void)rtl::IOResult();
    rtl::Close(f);
    (void)rtl::IOResult();
    rtl::Erase(f);
    (void)rtl::IOResult();
  }
}

void eraseWorkFiles() {
  ShortText<255> path = programDrive + workFileName;
  if (!rtl::FileExists(path.view())) return;
  rtl::File f;
  rtl::Assign(f, path.view());
  rtl::Erase(f);
  (void)rtl::IOResult();
}

void endProgram(const ShortText<80>& caption, bool /*unused*/) {
  rtl::Close(reportFile);
  ioCode = rtl::IOResult();
  eraseReportFiles();
  eraseWorkFiles();

  endebildfrm = new Tendebildfrm(nullptr);
  QPalette pal = endebildfrm->palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 128));
  endebildfrm->setPalette(pal);
  endebildfrm->ui.Label1->setText(app::FromBytes(LabelText(9610).view()));
  endebildfrm->ui.Label1->adjustSize();
  endebildfrm->setWindowTitle(app::FromBytes(caption.view()));
  app::ShowModal(*endebildfrm);
  delete endebildfrm;
  endebildfrm = nullptr;
  win::ExitProcess(0);
}

Tendebildfrm::Tendebildfrm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  LoadReportPictures();
  ui.setupUi(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));  // silver until endProgram paints it navy
  setPalette(pal);
  // The settings of the maker: address, founding year, pictures.
  ui.Label3->setText(QString::fromUtf8(endsettings::makerAddress));
  ui.Label7->setText(QString::fromUtf8("Gegründet ") + QString::number(endsettings::foundingYear) + ":");
  ui.Image1->setPixmap(QPixmap(endsettings::makerIcon));
  ui.Image2->setPixmap(QPixmap(endsettings::landscapePicture));
  QPixmap bubble = Transparent(endsettings::bubblePicture);
  ui.Image3->setPixmap(bubble);
  if (!bubble.isNull()) ui.Image3->resize(bubble.size());
  ui.Image4->setPixmap(QPixmap(endsettings::seasonPicture));
  ui.Label2->adjustSize();  // sized to its text
  for (QLabel* l : {ui.Label7, ui.Label9}) KeepCentredText(l);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(2000);
  // Its full two seconds: a coarse timer may fire up to a twentieth early.
  Timer1->setTimerType(Qt::PreciseTimer);
  connect(Timer1, &QTimer::timeout, this, &Tendebildfrm::Timer1Timer);
  Timer1->start();

  FormCreate();
}

void Tendebildfrm::FormCreate() {
  if (wideScreenOnce) {
    wideScreen = app::WorkArea().width() > 800;
    wideScreenOnce = false;
  }
  // Maximised on a small screen; on a wide one 808 x 580 with the frame, centred. A window
  // maximised first and set back before it is shown would be placed by its client area.
  if (wideScreen)
    app::CentreOnScreen(this, QSize(808, 580));
  else
    setWindowState(Qt::WindowMaximized);
  const uint16_t m = currentMonth;
  const bool carp = m == 2 || m == 3 || m == 4 || m == 9 || m == 10 || m == 11;
  ui.Label4->setVisible(carp);
  ui.Image4->setVisible(carp);
  ui.Label5->setVisible(m == 12);
  ui.Label6->setVisible(m == 1);
  if (currentYear != 0) {
    ui.Label8->setText(app::FromBytes((NumberText(int32_t(currentYear) - endsettings::foundingYear, 0) + " Jahre").view()));
    KeepCentredText(ui.Label8);
  }
}

void Tendebildfrm::Timer1Timer() { close(); }

void Tendebildfrm::keyPressEvent(QKeyEvent* e) {
  // The closing screen handles no keys; not even Esc closes it before its time.
  e->accept();
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetProgramEndState() {
  wideScreen = false;
  wideScreenOnce = true;
}
