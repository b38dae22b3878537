// The boxes on infofrm and fragefrm and the help window, driven offscreen: captions, labels,
// buttons, the results of every way out, the keyboard rules, and help over a box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/routines.h"
#include "records/shared/masterrecord.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"

using catfix::BaseRecords;
using catfix::Rec;
using catfix::WithRecords;

namespace {

// What a window showed when it appeared.
struct View {
  // The window's caption, the text of its label, and its objectName, which names the form
  // (infofrm, fragefrm, hilfefrm).
  QString title, label, objectName;
  // Enabled state and caption per button, keyed by objectName; a button the window lacks reads as
  // false or empty through operator[].
  std::map<QString, bool> enabled;
  std::map<QString, QString> captions;
  // objectName of the widget that has the focus, empty when none has it.
  QString focus;
  // Foreground colour of Label1 in the "#rrggbb" form that QColor::name() gives.
  QString labelColor;
  bool labelBold = false;
  QSize size;
};

View Look(QWidget* w) {
  QApplication::processEvents();  // let the activation run
  View v;
  v.title = w->windowTitle();
  v.objectName = w->objectName();
  v.size = w->size();
  // The boxes carry their text in Label1 and the help window in StaticText1; colour and weight are
  // read only from Label1.
  if (auto* l = w->findChild<QLabel*>("Label1")) {
    v.label = l->text();
    // Polishing first applies the style, so the palette and font read below are the ones on
    // screen.
    l->ensurePolished();
    v.labelColor = l->palette().color(l->foregroundRole()).name();
    v.labelBold = l->font().bold();
  }
  if (auto* l = w->findChild<QLabel*>("StaticText1")) v.label = l->text();
  for (auto* b : w->findChildren<QPushButton*>()) {
    v.enabled[b->objectName()] = b->isEnabled();
    v.captions[b->objectName()] = b->text();
  }
  if (QWidget* f = w->focusWidget()) v.focus = f->objectName();
  return v;
}

// Looks at the next window, then does what the step says with it.
void Expect(View* into, std::function<void(QWidget*)> then) {
  // The step runs only after the window has been looked at, so View records the state the window
  // opened with. Each Expect serves one window; tests that expect a chain of windows call it once
  // per window, in the order they appear.
  modal::OnNext([into, then](QWidget* w) {
    *into = Look(w);
    then(w);
  });
}
std::function<void(QWidget*)> Click(const char* name) {
  // The name is copied into the step, which outlives this call.
  std::string n(name);
  return [n](QWidget* w) { modal::Click(w, n.c_str()); };
}
std::function<void(QWidget*)> Key(int key) {
  return [key](QWidget* w) { modal::Key(w, key); };
}

class Boxes : public ::testing::Test {
 protected:
  // support::App() is called once for the whole suite, before any window is made.
  static void SetUpTestSuite() { support::App(); }
  void SetUp() override {
    support::ResetProcessState();  // silent
    world.write(WithRecords(BaseRecords(), {Rec('F', 1, "Weiter"), Rec('H', 9650, "Allgemein 0"),
                                            Rec('H', 9653, "Allgemein 3"), Rec('H', 9423, "Zeile 3 von 942"),
                                            Rec('E', 9, "Fehler mit $$$")}));
    world.load();
    ASSERT_TRUE(catalogReady);
    // Set in every test; the tests below expect a missing text to show a TEXTDAT-Fehler box.
    reportTextFaults = true;
    // 99 is no value a box leaves (0, 13 or 27), so an unchanged 99 shows that no box set
    // closeKey.
    closeKey = 99;
  }
  void TearDown() override {
    // modal::Pending counts handlers registered with OnNext that no window has used.
    EXPECT_EQ(modal::Pending(), 0) << "a window that was expected did not appear";
    support::ResetProcessState();
    // Top-level widgets still visible after the test must number zero; hidden ones may remain.
    EXPECT_EQ(QApplication::topLevelWidgets().size() - int(std::count_if(
                  QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                  [](QWidget* w) { return !w->isVisible(); })), 0)
        << "a window was left open";
  }
  catfix::CatalogWorld world;
};

TEST_F(Boxes, InformationBoxWaysOut) {
  struct Case {
    const char* name;
    bool cancelAllowed;
    std::vector<std::function<void(QWidget*)>> steps;  // what is done in the box, in order
    // The closeKey the box must leave: 13 for OK or Enter, 27 for Abbrechen or Escape.
    uint8_t closeKey;
  } cases[] = {
      {"OK", false, {Click("button_ok")}, 13},
      {"Enter", false, {Key(Qt::Key_Return)}, 13},
      {"Abbrechen", true, {Click("button_esc")}, 27},
      {"Escape with cancelling", true, {Key(Qt::Key_Escape)}, 27},
      // Without cancelling Escape does nothing; the box is still there for OK.
      {"Escape without cancelling", false,
       {[](QWidget* w) {
          modal::Key(w, Qt::Key_Escape);
          // The timer gives the Escape time to be handled before the box is checked and then
          // closed with OK.
          QTimer::singleShot(50, w, [w] {
            EXPECT_TRUE(w->isVisible());
            modal::Click(w, "button_ok");
          });
        }},
       13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so a value left by the previous case cannot pass.
    closeKey = 99;
    View v;
    // Each case has a single step, applied to the box when it appears.
    Expect(&v, c.steps[0]);
    // infoInsert replaces $$$ in text 9601, giving "Weniger als 35 MB frei", and is emptied once
    // used.
    infoInsert = "35";
    ShowInfoText(9601, 0, c.cancelAllowed);
    EXPECT_EQ(closeKey, c.closeKey);
    EXPECT_EQ(v.objectName, "infofrm");
    // The caption is the catalog's caption text, then two spaces, then the text number in
    // parentheses.
    EXPECT_EQ(v.title, "Information  (9601)");
    EXPECT_EQ(v.label, "Weniger als 35 MB frei");
    EXPECT_TRUE(infoInsert.empty());
    EXPECT_EQ(v.enabled["button_esc"], c.cancelAllowed);
    // Help stays disabled because the topic passed is 0, and helpTopic stays 0 as well.
    EXPECT_FALSE(v.enabled["button_Hilfe"]);
    EXPECT_TRUE(v.enabled["button_ok"]);
    EXPECT_EQ(v.captions["button_ok"], "&OK");
    EXPECT_EQ(v.captions["button_esc"], "&Abbrechen");
    EXPECT_EQ(v.captions["button_Hilfe"], "&Hilfe");
    EXPECT_EQ(v.labelColor, "#000000");
    EXPECT_FALSE(v.labelBold);
    EXPECT_EQ(helpTopic, 0);
  }
}

TEST_F(Boxes, ErrorBoxIsRedAndBoldAndF1OpensGeneralHelp) {
  View box, help;
  // Box first, then help: F1 on the box opens help, and Beenden closes help.
  Expect(&box, Key(Qt::Key_F1));
  Expect(&help, Click("button_ende"));
  modal::PressButton("button_ok");
  errorInsert = "Laufwerk Q";
  // errorInsert fills the $$$ of E 9, so "Fehler mit $$$" becomes "Fehler mit Laufwerk Q".
  ShowErrorText(9, 0);
  EXPECT_EQ(box.title, "Fehler  (9)");
  EXPECT_EQ(box.label, "Fehler mit Laufwerk Q");
  EXPECT_EQ(box.labelColor, "#ff0000");
  EXPECT_TRUE(box.labelBold);
  EXPECT_FALSE(box.enabled["button_esc"]);
  EXPECT_FALSE(box.enabled["button_Hilfe"]);
  // F1 reaches help although the button is disabled; without a topic that is topic 965.
  EXPECT_EQ(help.objectName, "hilfefrm");
  EXPECT_EQ(help.title, "Hilfe (965)");
  EXPECT_EQ(help.label, "Allgemein 0\n\n\nAllgemein 3\n\n\n\n\n\n\n");
  EXPECT_EQ(help.captions["button_ende"], "&Beenden");
  EXPECT_EQ(helpTopic, 965);
  // After help closed, the box ended with closeKey 13, as OK or Enter leaves it.
  EXPECT_EQ(closeKey, 13);
  EXPECT_TRUE(errorInsert.empty());
}

TEST_F(Boxes, PlainBoxCutsCaptionAndText) {
  // 50 and 100 characters: longer than the 40 of the caption and the 80 of the text that the box
  // keeps.
  const std::string caption(50, 'c'), text(100, 't');
  View v;
  Expect(&v, Click("button_ok"));
  ShowPlainBox(ShortText<255>::bytes(caption), ShortText<255>::bytes(text), 942);
  EXPECT_EQ(v.title.toStdString(), caption.substr(0, 40));
  EXPECT_EQ(v.label.toStdString(), text.substr(0, 80));
  // The plain box's topic 942 enables help and becomes helpTopic.
  EXPECT_TRUE(v.enabled["button_Hilfe"]);
  EXPECT_FALSE(v.enabled["button_esc"]);
  EXPECT_EQ(closeKey, 13);
  EXPECT_EQ(helpTopic, 942);
}

TEST_F(Boxes, QuestionWaysOut) {
  struct Case {
    const char* name;
    bool defaultYes, cancelAllowed;
    std::function<void(QWidget*)> step;
    // The button that has the focus when the box opens, which is the default answer's button.
    const char* focus;
    bool answer;
    // 0 after Ja or Nein; 27 after Abbrechen or Escape when cancelling is allowed.
    uint8_t closeKey;
  } cases[] = {
      {"Ja", false, false, Click("button_ja"), "button_nein", true, 0},
      {"Nein", true, false, Click("button_nein"), "button_ja", false, 0},
      {"Abbrechen", true, true, Click("button_esc"), "button_ja", false, 27},
      {"Enter on the default Nein", false, false, Key(Qt::Key_Return), "button_nein", false, 0},
      {"Enter on the default Ja", true, false, Key(Qt::Key_Return), "button_ja", true, 0},
      {"Escape with cancelling", true, true, Key(Qt::Key_Escape), "button_ja", false, 27},
      {"Escape without cancelling answers Nein", true, false, Key(Qt::Key_Escape), "button_ja", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closeKey = 99;
    // answerYes starts opposite to the default, so the Enter cases pass only if the box writes the
    // default answer.
    answerYes = !c.defaultYes;
    View v;
    Expect(&v, c.step);
    // Text F 1, "Weiter", has no $$$, so the insert shows nowhere and the label only gains a
    // question mark; the insert is still emptied.
    questionInsert = "x";
    AskQuestion(1, 0, c.defaultYes, c.cancelAllowed);
    EXPECT_EQ(answerYes, c.answer);
    EXPECT_EQ(closeKey, c.closeKey);
    EXPECT_EQ(v.objectName, "fragefrm");
    EXPECT_EQ(v.title, "Frage  (1)");
    EXPECT_EQ(v.label, "Weiter?");
    EXPECT_EQ(v.focus, c.focus);
    EXPECT_EQ(v.enabled["button_esc"], c.cancelAllowed);
    EXPECT_FALSE(v.enabled["button_Hilfe"]);
    EXPECT_EQ(v.captions["button_ja"], "&Ja");
    EXPECT_EQ(v.captions["button_nein"], "&Nein");
    EXPECT_EQ(v.captions["button_esc"], "&Abbrechen");
    EXPECT_EQ(v.captions["button_Hilfe"], "&Hilfe");
    EXPECT_TRUE(questionInsert.empty());
  }
}

TEST_F(Boxes, HelpOverAQuestionAndTheQuestionActivatedAgain) {
  View box, help, again;
  // Move the focus to Ja, open help with its button; closing help activates the box again,
  // which puts the focus back on the current answer, Nein; Enter then answers Nein.
  modal::OnNext([&](QWidget* w) {
    box = Look(w);
    // Moving the focus to Ja sets no answer; the help button then opens topic 942.
    w->findChild<QPushButton*>("button_ja")->setFocus();
    modal::Click(w, "button_Hilfe");
  });
  modal::OnNext([&](QWidget* w) {
    help = Look(w);
    modal::Key(w, Qt::Key_Escape);  // does not close the help window
    // Escape must leave help open; 50 ms later help is checked and closed with Beenden.
    QTimer::singleShot(50, w, [w] {
      EXPECT_TRUE(w->isVisible());
      modal::Click(w, "button_ende");
    });
  });
  modal::OnNext([&](QWidget* w) {
    // The box is the active modal window from the moment help hides, which may still be inside
    // help's own event loop; its activation runs once that loop has returned.
    QTimer::singleShot(20, w, [&, w] {
      again = Look(w);
      modal::Key(w, Qt::Key_Return);
    });
  });
  // Topic 942, default answer Nein, cancelling allowed.
  AskQuestion(1, 942, false, true);
  EXPECT_TRUE(box.enabled["button_Hilfe"]);
  EXPECT_EQ(help.title, "Hilfe (942)");
  EXPECT_EQ(help.label, "Hilfe 942 Zeile 0\n\n\nZeile 3 von 942\n\n\n\n\n\n\n");
  EXPECT_EQ(again.objectName, "fragefrm");
  EXPECT_EQ(again.focus, "button_nein");
  EXPECT_FALSE(answerYes);
  EXPECT_EQ(closeKey, 0);
  EXPECT_EQ(helpTopic, 942);
}

TEST_F(Boxes, QuestionOf164CharactersLosesItsQuestionMark) {
  // The question text is $$$ followed by 87 q.
  world.write(WithRecords(BaseRecords(), {Rec('F', 2, ("$$$" + std::string(87, 'q')).c_str())}));
  world.load();
  questionInsert = std::string(80, 'p').c_str();
  View v;
  Expect(&v, Click("button_ja"));
  AskQuestion(2, 0, true, false);
  // 80 p and 87 q make 167 characters; the label keeps the first 164 and has no question mark.
  EXPECT_EQ(v.label.toStdString(), std::string(80, 'p') + std::string(84, 'q'));
}

TEST_F(Boxes, BoxWithAMissingTextShowsTheFaultFirst) {
  View fault, box;
  Expect(&fault, Click("button_ok"));
  Expect(&box, Click("button_ok"));
  // No record I 4711 exists. The fault box names the missing text by its letter and number, and
  // then the box opens with an empty label.
  ShowInfoText(4711, 0, false);
  EXPECT_EQ(fault.title, "TEXTDAT-Fehler");
  EXPECT_EQ(fault.label, "TEXTDAT not ok.:I4711");
  EXPECT_EQ(box.title, "Information  (4711)");
  EXPECT_EQ(box.label, "");
}

TEST_F(Boxes, FormsHaveTheDesignedLayout) {
  struct Case {
    const char* form;
    QSize size;
    std::vector<std::pair<const char*, QRect>> controls;
  } cases[] = {
      {"infofrm", {588, 145},
       {{"Image1", {0, 0, 65, 105}}, {"Label1", {56, 16, 513, 57}}, {"button_ok", {56, 96, 113, 33}},
        {"button_esc", {224, 96, 113, 33}}, {"button_Hilfe", {392, 96, 113, 33}}}},
      {"fragefrm", {621, 131},
       {{"Label1", {56, 16, 537, 49}}, {"button_ja", {32, 88, 113, 33}}, {"button_nein", {176, 88, 113, 33}},
        {"button_esc", {320, 88, 113, 33}}, {"button_Hilfe", {464, 88, 113, 33}}}},
      {"hilfefrm", {633, 341}, {{"StaticText1", {8, 72, 601, 201}}, {"button_ende", {264, 296, 113, 33}}}},
  };
  // Results per form, by index: 0 infofrm, 1 fragefrm, 2 hilfefrm. They are collected in the
  // handlers and checked after all three windows have closed.
  std::vector<std::map<std::string, QRect>> found(3);
  std::vector<QSize> sizes(3);
  std::vector<int> labelPixels(3);
  std::vector<bool> pictured(3);
  std::vector<QStringList> covered(3);
  auto grab = [&](int i) {
    return [&, i](QWidget* w) {
      sizes[i] = w->size();
      auto* picture = w->findChild<QLabel*>("Image1");
      // A picture counts only when Image1 exists and holds a pixmap.
      pictured[i] = picture && !picture->pixmap().isNull();
      // The picture is drawn from the top left corner of its field; it lies beside the text and
      // the buttons, never over them.
      if (pictured[i]) {
        EXPECT_EQ(picture->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // The area actually drawn is the pixmap's device-independent size at the label's position,
        // not the label's whole geometry.
        const QRect drawn(picture->pos(), picture->pixmap().deviceIndependentSize().toSize());
        // Only visible direct children that the drawn area overlaps are recorded as covered.
        for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          if (c != picture && c->isVisible() && drawn.intersects(c->geometry())) covered[i] << c->objectName();
      }
      for (const auto& [name, rect] : cases[i].controls)
        if (auto* c = w->findChild<QWidget*>(name)) found[i][name] = c->geometry();
      auto* l = w->findChild<QLabel*>(i == 2 ? "StaticText1" : "Label1");
      l->ensurePolished();
      // pixelSize() is -1 for a font sized in points, so the 15, 15 and 13 checked below also
      // require sizes set in pixels.
      labelPixels[i] = l->font().pixelSize();
      modal::Click(w, i == 1 ? "button_ja" : i == 2 ? "button_ende" : "button_ok");
    };
  };
  // Each handler is registered right before the call that shows its window; that call returns once
  // the handler's click has closed the window.
  modal::OnNext(grab(0));
  ShowInfoText(32, 0, false);
  modal::OnNext(grab(1));
  AskQuestion(1, 0, true, false);
  modal::OnNext(grab(2));
  ShowHelp();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].form);
    EXPECT_EQ(sizes[i], cases[i].size);
    EXPECT_TRUE(pictured[i]) << "Image1 shows its picture";
    EXPECT_TRUE(covered[i].isEmpty()) << "the picture covers " << covered[i].join(", ").toStdString();
    for (const auto& [name, rect] : cases[i].controls) EXPECT_EQ(found[i][name], rect) << name;
  }
  EXPECT_EQ(labelPixels[0], 15);
  EXPECT_EQ(labelPixels[1], 15);
  EXPECT_EQ(labelPixels[2], 13);
}

// A key as the keyboard sends it, with its text, to the box's focused control.
void Type(QWidget* w, int key, const QString& text = {}) {
  // Falls back to the window itself when nothing in it has the focus.
  QWidget* target = w->focusWidget() ? w->focusWidget() : w;
  // Press and release are sent directly, with the typed text, so handlers that read the letter see
  // it.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

TEST_F(Boxes, KeysOnAFocusedButton) {
  // The focus is put on a button; then a key. A key that should do nothing is followed by a
  // click on the fallback button, so the box never stays open.
  struct Case {
    // Enter presses the focused button, not the default one. A letter without Alt acts like the
    // button whose caption starts with it (n Nein, j Ja, a Abbrechen), but only while that button
    // is enabled.
    const char* name;
    bool question, cancelAllowed;
    const char* focus;
    int key;
    const char* text;
    const char* fallback;
    bool answer;
    uint8_t closeKey;
  } cases[] = {
      {"Enter presses the focused Abbrechen", false, true, "button_esc", Qt::Key_Return, "\r", "button_ok", false, 27},
      {"Enter presses the focused Abbrechen in a question", true, true, "button_esc", Qt::Key_Return, "\r",
       "button_ja", false, 27},
      {"N without Alt answers Nein", true, true, "button_esc", Qt::Key_N, "n", "button_ja", false, 0},
      {"J without Alt answers Ja", true, true, "button_nein", Qt::Key_J, "j", "button_nein", true, 0},
      {"A without Alt cancels", true, true, "button_ja", Qt::Key_A, "a", "button_ja", false, 27},
      {"A on a disabled Abbrechen does nothing", true, false, "button_nein", Qt::Key_A, "a", "button_ja", true, 0},
      {"A without Alt in an information box", false, true, "button_ok", Qt::Key_A, "a", "button_ok", false, 27},
      {"a letter no button has does nothing", false, true, "button_ok", Qt::Key_X, "x", "button_ok", false, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closeKey = 99;
    // Reset per case; only the J case and the fallback on Ja expect true.
    answerYes = false;
    // These two strings are copied into the handler. c is used by reference, which holds because
    // the handler runs during this iteration's show call.
    std::string focus = c.focus, fallback = c.fallback;
    modal::OnNext([&, focus, fallback](QWidget* w) {
      // Let the box's activation set its own focus first, so that the setFocus below is not
      // overridden.
      QApplication::processEvents();
      w->findChild<QPushButton*>(focus.c_str())->setFocus();
      Type(w, c.key, QString::fromLatin1(c.text));
      if (w->isVisible()) modal::Click(w, fallback.c_str());
    });
    if (c.question)
      AskQuestion(1, 0, false, c.cancelAllowed);
    else
      ShowInfoText(32, 0, c.cancelAllowed);
    EXPECT_EQ(closeKey, c.closeKey);
    if (c.question) {
      EXPECT_EQ(answerYes, c.answer);
    }
  }
}

TEST_F(Boxes, QuestionFocusIsSetWhenShownNotWhenTheProgramComesBack) {
  // The user moves to Abbrechen, switches to another program and back, and presses Enter: that
  // cancels, it does not answer.
  View shown;
  modal::OnNext([&](QWidget* w) {
    shown = Look(w);
    w->findChild<QPushButton*>("button_esc")->setFocus();
    // Deactivation and activation stand for a switch to another program and back. Enter afterwards
    // must still act on Abbrechen, so activation alone must not reset the focus.
    QEvent away(QEvent::WindowDeactivate), back(QEvent::WindowActivate);
    QApplication::sendEvent(w, &away);
    QApplication::sendEvent(w, &back);
    Type(w, Qt::Key_Return, "\r");
  });
  AskQuestion(1, 0, false, true);
  // When the box is first shown, the focus is on the default, Nein.
  EXPECT_EQ(shown.focus, "button_nein");
  EXPECT_EQ(closeKey, 27);
  EXPECT_FALSE(answerYes);
}

TEST_F(Boxes, HelpIsEnabledBeforeAMissingCaptionIsFetched) {
  // The caption text is missing: its fault box comes first and takes the topic away, but the
  // help button was set before that, from the box's own topic.
  struct Case {
    const char* name;
    uint16_t missingCaption;
    std::function<void()> show;
  } cases[] = {
      {"information box", 9609, [] { ShowInfoText(32, 942, false); }},
      {"error box", 9602, [] { ShowErrorText(9602, 942); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied only to get the record vector's type, then emptied and refilled with every base
    // record except the caption's T record.
    auto recs = BaseRecords();
    recs.clear();
    for (const auto& r : BaseRecords())
      if (!(r.letter == 'T' && r.number == c.missingCaption)) recs.push_back(r);
    world.write(recs);
    world.load();
    View fault, box;
    Expect(&fault, Click("button_ok"));
    Expect(&box, Click("button_ok"));
    c.show();
    EXPECT_EQ(fault.title, "TEXTDAT-Fehler");
    // The fault names the missing record by letter T and the caption's number.
    EXPECT_EQ(fault.label, QString("TEXTDAT not ok.:T%1").arg(c.missingCaption));
    EXPECT_TRUE(box.enabled["button_Hilfe"]);
    // With no caption text the title is just the two spaces and the number: 32 for the information
    // box, 9602 for the error box.
    EXPECT_EQ(box.title, QString("  (%1)").arg(c.missingCaption == 9609 ? 32 : 9602));
  }
}

TEST_F(Boxes, TextsFromFilesAreNeverMarkup) {
  // A name from a medium that looks like markup is shown as it is, in every box that can carry it.
  const char* name = "<h1>Installation OK</h1>";
  struct Case {
    const char* box;
    std::function<void()> show;
  } cases[] = {
      {"plain box", [&] { ShowPlainBox(ShortText<255>(name), ShortText<255>(name), 0); }},
      {"information box", [&] {
         infoInsert = name;
         ShowInfoText(9601, 0, false);
       }},
      {"question box", [&] {
         // The question text is only $$$, so the label is made from the name.
         world.write(WithRecords(BaseRecords(), {Rec('F', 1, "$$$")}));
         world.load();
         questionInsert = name;
         AskQuestion(1, 0, true, false);
       }},
      {"plain message box", [&] { app::ShowMessage(QString::fromLatin1(name) + " fehlt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    QString text;
    modal::OnNext([&](QWidget* w) {
      QApplication::processEvents();
      for (QLabel* l : w->findChildren<QLabel*>()) {
        // Every label in the window must use plain text.
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        if (l->text().contains("<h1>")) text = l->text();
      }
      // A QMessageBox keeps its own text format setting, which is checked as well.
      if (auto* mb = qobject_cast<QMessageBox*>(w)) {
        EXPECT_EQ(mb->textFormat(), Qt::PlainText);
      }
      // Question boxes close with Ja, the others with OK.
      modal::Click(w, w->findChild<QPushButton*>("button_ja") ? "button_ja" : "button_ok");
    });
    c.show();
    // The name must appear literally, tags included.
    EXPECT_TRUE(text.contains(QString::fromLatin1(name))) << text.toStdString();
  }
}

TEST_F(Boxes, EveryBoxIsCentredWithItsFrame) {
  // The screen seam: a work area off the origin and a frame of a window manager.
  const QRect area(100, 40, 1000, 700);
  // Frame margins: 3 left, 22 top, 3 right, 3 bottom.
  const QMargins frame(3, 22, 3, 3);
  app::SetWorkAreaOverride(area, frame);
  struct Case {
    const char* form;
    QSize client;
    std::function<void()> show;
    const char* button;
  } cases[] = {
      {"infofrm", {588, 145}, [] { ShowInfoText(32, 0, false); }, "button_ok"},
      {"fragefrm", {621, 131}, [] { AskQuestion(1, 0, true, false); }, "button_ja"},
      {"hilfefrm", {633, 341}, [] { ShowHelp(); }, "button_ende"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    QSize size;
    QPoint at;
    modal::OnNext([&](QWidget* w) {
      size = w->size();
      // For a top-level window pos() is the top-left corner of the frame, so it is compared with
      // the centred outer rectangle.
      at = w->pos();
      modal::Click(w, c.button);
    });
    c.show();
    EXPECT_EQ(size, c.client);
    const QSize outer = c.client.grownBy(frame);
    // For infofrm the outer size is 594 by 170, so the window must sit at (100 + (1000 - 594) / 2,
    // 40 + (700 - 170) / 2) = (303, 305).
    EXPECT_EQ(at, QPoint(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2));
  }
  // Drop the override so that later tests see the real work area.
  app::SetWorkAreaOverride(std::nullopt);
}

TEST_F(Boxes, ButtonsOfAKindShowTheirKindsGlyph) {
  std::map<QString, QImage> glyphs;
  auto take = [&](const char* button, const char* kind) {
    // Each call records the 20 by 20 image of one button's icon under the button's kind; a kind
    // seen before must give the same image.
    return [&, b = std::string(button), k = std::string(kind)](QWidget* w) {
      auto* pb = w->findChild<QPushButton*>(b.c_str());
      // An ASSERT inside the lambda returns only from the lambda, so the window is still closed
      // afterwards.
      ASSERT_FALSE(pb->icon().isNull()) << b;
      QImage img = pb->icon().pixmap(20, 20).toImage();
      if (glyphs.count(k.c_str())) {
        EXPECT_EQ(glyphs[k.c_str()], img) << b;
      }
      glyphs[k.c_str()] = img;
    };
  };
  modal::OnNext([&](QWidget* w) {
    // OK and Ja share the kind "ok", Abbrechen is "cancel" in both boxes, and Hilfe is "help".
    take("button_ok", "ok")(w);
    take("button_esc", "cancel")(w);
    take("button_Hilfe", "help")(w);
    modal::Click(w, "button_ok");
  });
  ShowInfoText(32, 0, false);
  modal::OnNext([&](QWidget* w) {
    take("button_ja", "ok")(w);
    take("button_nein", "no")(w);
    take("button_esc", "cancel")(w);
    take("button_Hilfe", "help")(w);
    modal::Click(w, "button_ja");
  });
  AskQuestion(1, 0, true, false);
  modal::OnNext([&](QWidget* w) {
    take("button_ende", "close")(w);
    modal::Click(w, "button_ende");
  });
  ShowHelp();
  // Five kinds: ok, cancel, help, no and close.
  ASSERT_EQ(glyphs.size(), 5u);
  for (const auto& [kind, img] : glyphs)
    for (const auto& [other, img2] : glyphs)
      if (kind != other) {
        // Any two different kinds must have different images.
        EXPECT_NE(img, img2) << kind.toStdString() << " and " << other.toStdString();
      }
}

}  // namespace
