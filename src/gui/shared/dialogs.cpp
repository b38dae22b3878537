#include "gui/shared/dialogs.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeySequence>
#include <QKeyEvent>
#include <QLabel>
#include <functional>
#include <QPushButton>
#include <set>

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/routines.h"
#include "gui/shared/signals.h"
#include "gui/shared/textfaults.h"
#include "ui_fragefrm.h"
#include "ui_hilfefrm.h"
#include "ui_infofrm.h"

// The boxes' pictures are compiled into the GUI library; a static library's resources are
// registered only when asked for.
static void LoadSharedPictures() { Q_INIT_RESOURCE(shared); }

uint16_t helpTopic = 0;
uint8_t closeKey = 0;
bool answerYes = false;

namespace {

constexpr uint16_t generalHelpTopic = 965;

template <std::size_t N>
QString Q(const ShortText<N>& t) { return app::FromBytes(t.view()); }

template <std::size_t N>
QString Accel(const ShortText<N>& t) { return "&" + Q(t); }

template <std::size_t N>
ShortText<255> BoxCaption(const ShortText<N>& head, uint16_t number) {
  return head + "  (" + NumberText(number, 0) + ")";
}

// The boxes see keys before their controls; F1, pressed or released, opens help even on a
// disabled help button (one keystroke, one help). While a button has the focus, a button's
// underlined letter presses it without Alt.
class KeyPreviewDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void watchKeys() {
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_F1) {
        if (f1_.Wanted(*k)) F1Key();
        return true;
      }
      if (k->key() == Qt::Key_Escape && e->type() == QEvent::KeyPress) {
        EscapeKey();
        return true;
      }
      if (e->type() == QEvent::KeyPress && PressAccelerator(*k)) return true;
    }
    return QDialog::eventFilter(watched, e);
  }
  // Activated when it is shown, and again when a window of this program shown over it (the
  // help) closes; coming back from another program is no activation of the box.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WindowActivate && !activated_) {
      activated_ = true;
      FormActivate();
    }
    return QDialog::event(e);
  }
  // The window manager's close request (Alt+F4): the boxes have no close box, so a request is
  // never a confirmation. Each box says what it makes of it; once the end of the run is
  // requested every window closes as the platform wants.
  void closeEvent(QCloseEvent* e) override {
    if (app::EndRequested()) return QDialog::closeEvent(e);
    e->ignore();
    CloseRequest();
  }
  virtual void F1Key() {}
  virtual void EscapeKey() {}
  virtual void CloseRequest() {}
  virtual void FormActivate() {}
  // Help on top of the box; when it closes the box is active again and its activation runs
  // again. Not every window system reports that activation, so it is run here; running it
  // twice does no harm.
  void HelpOverBox() {
    ShowHelp();
    FormActivate();
  }

 private:
  bool PressAccelerator(const QKeyEvent& k) {
    if (k.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) return false;
    if (!qobject_cast<QPushButton*>(focusWidget())) return false;
    const QKeySequence wanted(QKeyCombination(Qt::AltModifier, Qt::Key(k.key())));
    for (QPushButton* b : findChildren<QPushButton*>()) {
      if (b->isEnabled() && b->isVisible() && QKeySequence::mnemonic(b->text()) == wanted) {
        b->click();
        return true;
      }
    }
    return false;
  }

  app::HelpKeyPairing f1_;
  bool activated_ = false;
};

// The information and the question box: fixed size, the shared pictures, a cancel and a help
// button; help opens over the box by its button or by F1, the button enabled or not.
template <class Form>
class BoxDialog : public KeyPreviewDialog {
 public:
  Form ui;

 protected:
  BoxDialog() : KeyPreviewDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    LoadSharedPictures();
    ui.setupUi(this);
    setFixedSize(size());
    app::SetButtonKind(ui.button_esc, app::ButtonKind::Cancel);
    app::SetButtonKind(ui.button_Hilfe, app::ButtonKind::Help);
    connect(ui.button_Hilfe, &QPushButton::clicked, this, [this] { HelpOverBox(); });
    watchKeys();
  }
  void F1Key() override { HelpOverBox(); }
  // Taken as the cancel button where the box offers one; ignored otherwise.
  void CloseRequest() override {
    if (ui.button_esc->isEnabled()) ui.button_esc->click();
  }
};

class Tinfofrm : public BoxDialog<Ui::infofrm> {
 public:
  Tinfofrm() {
    app::SetButtonKind(ui.button_ok, app::ButtonKind::Ok);
    connect(ui.button_ok, &QPushButton::clicked, this, [this] {
      closeKey = 13;
      accept();
    });
    connect(ui.button_esc, &QPushButton::clicked, this, [this] {
      closeKey = 27;
      reject();
    });
  }

 protected:
  void FormActivate() override {
    TextFaultScope scope(reportedFaults_);
    ui.button_esc->setText(Accel(LabelText(9603)));
    ui.button_Hilfe->setText(Accel(LabelText(9608)));
  }
  void EscapeKey() override {
    if (ui.button_esc->isEnabled()) ui.button_esc->click();
  }

 private:
  std::set<uint32_t> reportedFaults_;
};

class Tfragefrm : public BoxDialog<Ui::fragefrm> {
 public:
  Tfragefrm() {
    app::SetButtonKind(ui.button_ja, app::ButtonKind::Ok);
    app::SetButtonKind(ui.button_nein, app::ButtonKind::No);
    connect(ui.button_ja, &QPushButton::clicked, this, [this] {
      answerYes = true;
      closeKey = 0;
      accept();
    });
    connect(ui.button_nein, &QPushButton::clicked, this, [this] {
      answerYes = false;
      closeKey = 0;
      done(QDialog::Rejected);
    });
    connect(ui.button_esc, &QPushButton::clicked, this, [this] {
      answerYes = false;
      closeKey = 27;
      reject();
    });
  }

 protected:
  void FormActivate() override {
    if (answerYes) ui.button_ja->setFocus();
    else ui.button_nein->setFocus();
  }
  void EscapeKey() override {
    if (ui.button_esc->isEnabled()) ui.button_esc->click();
    else ui.button_nein->click();
  }
};

class Thilfefrm : public KeyPreviewDialog {
 public:
  Ui::hilfefrm ui;

  Thilfefrm()
      : KeyPreviewDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                      Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    LoadSharedPictures();
    ui.setupUi(this);
    setFixedSize(size());
    app::SetButtonKind(ui.button_ende, app::ButtonKind::Close);
    connect(ui.button_ende, &QPushButton::clicked, this, [this] { reject(); });
    watchKeys();
  }

 protected:
  void FormActivate() override {
    TextFaultScope scope(reportedFaults_);
    ui.button_ende->setText(Accel(LabelText(9604)));
  }
  void EscapeKey() override {}  // Escape does not close the help window
  void CloseRequest() override { reject(); }  // it has a close box: closing it is "Beenden"

 private:
  std::set<uint32_t> reportedFaults_;
};

enum class LabelStyle { Plain, Error, Info };

void SetLabel(QLabel* label, const QString& text, LabelStyle style) {
  label->setText(text);
  if (style == LabelStyle::Error) label->setStyleSheet("color: #ff0000; font-weight: bold;");
  if (style == LabelStyle::Info) label->setStyleSheet("color: #000000; font-weight: normal;");
}

// Common to the three boxes on infofrm. The caption is fetched only after the help button is
// set: a caption text missing from the catalog shows its fault box, which takes the topic away.
void ShowInfoForm(const std::function<QString()>& caption, const QString& text, LabelStyle style, bool cancelAllowed,
                  bool single) {
  Tinfofrm f;
  f.ui.button_esc->setEnabled(cancelAllowed);
  f.ui.button_Hilfe->setEnabled(helpTopic != 0);
  f.setWindowTitle(caption());
  SetLabel(f.ui.Label1, text, style);
  SoundSignal(single);
  app::CentreOnScreen(&f);
  app::ShowModal(f);
}

}  // namespace

void ShowPlainBox(const ShortText<255>& caption, const ShortText<255>& text, uint16_t topic) {
  helpTopic = topic;
  ShowInfoForm([&] { return Q(caption.copy(1, 40)); }, Q(text.copy(1, 80)), LabelStyle::Plain, false, true);
}

void ShowErrorText(uint16_t number, uint16_t topic) {
  const ShortText<80> text = ErrorText(number);
  errorInsert.clear();
  helpTopic = topic;
  ShowInfoForm([&] { return Q(BoxCaption(LabelText(9602), number)); }, Q(text), LabelStyle::Error, false, false);
}

void ShowInfoText(uint16_t number, uint16_t topic, bool cancelAllowed) {
  const ShortText<164> text = InfoText(number);
  infoInsert.clear();
  helpTopic = topic;
  ShowInfoForm([&] { return Q(BoxCaption(LabelText(9609), number)); }, Q(text), LabelStyle::Info, cancelAllowed,
               false);
}

void AskQuestion(uint16_t number, uint16_t topic, bool defaultYes, bool cancelAllowed) {
  answerYes = defaultYes;
  const ShortText<164> text = QuestionText(number) + "?";
  questionInsert.clear();
  helpTopic = topic;
  Tfragefrm f;
  f.ui.button_ja->setText(Accel(LabelText(9606)));
  f.ui.button_nein->setText(Accel(LabelText(9607)));
  f.ui.button_esc->setText(Accel(LabelText(9603)));
  f.ui.button_Hilfe->setText(Accel(LabelText(9608)));
  f.ui.button_esc->setEnabled(cancelAllowed);
  f.ui.button_Hilfe->setEnabled(helpTopic != 0);
  f.setWindowTitle(Q(BoxCaption(LabelText(9605), number)));
  f.ui.Label1->setText(Q(text));
  SoundSignal(false);
  app::CentreOnScreen(&f);
  app::ShowModal(f);
}

void ShowHelp() {
  if (helpTopic == 0) helpTopic = generalHelpTopic;
  Thilfefrm f;
  f.setWindowTitle(Q(LabelText(9608) + " (" + NumberText(helpTopic, 0) + ")"));
  QPalette pal = f.palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));  // money green
  f.setPalette(pal);
  f.setAutoFillBackground(true);
  f.ui.StaticText1->clear();
  // Ten lines, each ended by a line break; a missing line stays empty.
  QString lines;
  for (uint16_t i = 0; i <= 9; ++i) {
    const ShortText<164> line = FetchText('H', uint16_t(helpTopic * 10 + i), helpInsert.copy(1, 20));
    lines += Q(line) + "\n";
  }
  f.ui.StaticText1->setText(lines);
  app::CentreOnScreen(&f);
  app::ShowModal(f);
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetDialogState() {
  helpTopic = 0;
  closeKey = 0;
  answerYes = false;
}
