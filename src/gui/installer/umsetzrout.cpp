#include "gui/installer/umsetzrout.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>

#include "gui/platform/app.h"
#include "gui/shared/environment.h"
#include "platform/files.h"
#include "records/installer/conversion.h"
#include "records/shared/masterrecord.h"
#include "ui_umsetzroutfrm.h"

Tumsetzroutfrm::Tumsetzroutfrm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui_(new Ui::umsetzroutfrm) {
  ui_->setupUi(this);
  setFixedSize(size());
  app::CentreOnScreen(this);
  // The interval runs from the window's creation; while the run's end is requested the window
  // never waits, so the timer cannot fire.
  Timer1 = new QTimer(this);
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &Tumsetzroutfrm::Timer1Timer);
  Timer1->start();
}

Tumsetzroutfrm::~Tumsetzroutfrm() { delete ui_; }

void Tumsetzroutfrm::Timer1Timer() {
  // A window that was never shown because the run is ending converts nothing.
  if (app::EndRequested()) {
    Timer1->stop();
    return;
  }
  rtl::fileMode = rtl::OpenMode::ReadWrite;
  Timer1->stop();
  runOk = true;

  rtl::File f;
  rtl::Assign(f, masterFilePath);
  rtl::Reset(f, masterRecordSize);
  CheckIo(1);
  rtl::Read(f, masterRecord.data());
  CheckIo(2);

  switch (ConversionOf()) {
    case ConversionStep::None:
      rtl::Close(f);
      rtl::IOResult();
      break;
    case ConversionStep::Refused:
      rtl::Close(f);
      rtl::IOResult();
      runOk = false;
      app::ShowMessage(QStringLiteral("UPDATE auf Version 1.0 fehlt, bitte zuerst einspielen"));
      break;
    case ConversionStep::Convert:
      SetDataVersion(ShortText<5>(currentDataVersion));
      rtl::Seek(f, 0);
      CheckIo(49);
      rtl::Write(f, masterRecord.data());
      CheckIo(50);
      rtl::Close(f);
      rtl::IOResult();
      break;
  }
  done_ = true;
  done(QDialog::Rejected);
}

// No close box: the window closes when the conversion is over.
void Tumsetzroutfrm::closeEvent(QCloseEvent* e) {
  if (done_ || app::EndRequested()) e->accept();
  else e->ignore();
}

void Tumsetzroutfrm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}
