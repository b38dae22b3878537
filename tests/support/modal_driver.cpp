/*
 * Answers modal widgets from a 5 ms timer. Each tick looks at the active modal widget, records its
 * title and texts once, and hands it the first queued action. All state lives in one
 * function-local State built on first use. The timer is created with the first queued action,
 * parented to the application, and keeps running after Reset, which clears only the queue and the
 * records. Click and Key defer their effect with zero-delay single shots, so an action returns
 * before the window reacts.
 */
#include "support/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace modal {
namespace {
struct State {
  QList<Action> actions;
  QPointer<QWidget> lastHandled;
  int seen = 0;
  QStringList titles, texts;
  QTimer* timer = nullptr;
};
State& st() {
  static State s;
  return s;
}

void poll() {
  QWidget* w = QApplication::activeModalWidget();
  // A window already handled is skipped, so it gets at most one action however many ticks it stays
  // up. Because lastHandled is a QPointer, it stops matching once that window is deleted.
  if (!w || !w->isVisible() || w == st().lastHandled) return;
  st().lastHandled = w;
  ++st().seen;
  st().titles << w->windowTitle();
  st().texts << TextOf(w);
  // A window that appears with no action queued is still counted and recorded, and is left
  // unanswered here.
  if (st().actions.isEmpty()) return;
  Action a = st().actions.takeFirst();
  QPointer<QWidget> guard(w);
  a(w);
}

void ensureTimer() {
  if (st().timer) return;
  st().timer = new QTimer(qApp);
  st().timer->setInterval(5);
  QObject::connect(st().timer, &QTimer::timeout, poll);
  st().timer->start();
}
}  // namespace

void OnNext(Action action) {
  ensureTimer();
  st().actions.push_back(std::move(action));
}
void PressButton(const char* objectName) {
  std::string name(objectName);
  OnNext([name](QWidget* w) { Click(w, name.c_str()); });
}
void PressKey(int key) {
  OnNext([key](QWidget* w) { Key(w, key); });
}
int Pending() { return int(st().actions.size()); }
int Seen() { return st().seen; }
QStringList SeenTitles() { return st().titles; }
QStringList SeenTexts() { return st().texts; }
void Reset() {
  st().actions.clear();
  st().lastHandled = nullptr;
  st().seen = 0;
  st().titles.clear();
  st().texts.clear();
}

void Click(QWidget* modal, const char* objectName) {
  auto* b = modal->findChild<QAbstractButton*>(objectName);
  if (!b) {
    // A plain message box has no named buttons: take its only one.
    if (auto* mb = qobject_cast<QMessageBox*>(modal); mb && !mb->buttons().isEmpty()) b = mb->buttons().first();
  }
  // The button serves as the single shot's context, so the click is dropped if the button is
  // destroyed before the timer fires.
  if (b) QTimer::singleShot(0, b, [b] { b->click(); });
}

void Key(QWidget* modal, int key) {
  // The target is held as a QPointer and checked again after the press, since the press may close
  // the window and delete it.
  QPointer<QWidget> target = modal->focusWidget() ? modal->focusWidget() : modal;
  QTimer::singleShot(0, modal, [target, key] {
    if (!target) return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    if (!target) return;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  });
}

// Returns the message box's own text first, then each non-empty label text among its children,
// joined with " | ".
QString TextOf(QWidget* modal) {
  QStringList parts;
  if (auto* mb = qobject_cast<QMessageBox*>(modal)) parts << mb->text();
  for (auto* l : modal->findChildren<QLabel*>())
    if (!l->text().isEmpty()) parts << l->text();
  return parts.join(" | ");
}

}  // namespace modal
