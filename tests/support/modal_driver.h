// Answers modal windows during their exec(): an action queued here runs once the next modal
// widget becomes active, so whole sequences of boxes run in-process under the offscreen platform.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace modal {

using Action = std::function<void(QWidget* modal)>;

// Runs the action on the next modal window that appears (one action per window, in order).
void OnNext(Action action);
// Shortcuts: click the named child button; send a key (Qt::Key_Return, Qt::Key_Escape, Qt::Key_F1).
void PressButton(const char* objectName);
void PressKey(int key);
// Actions still waiting; windows that appeared; the window titles and label texts seen, in order.
int Pending();
int Seen();
QStringList SeenTitles();
QStringList SeenTexts();  // every QLabel/QMessageBox text of each window, joined with " | "
void Reset();

// Helpers for use inside an action.
void Click(QWidget* modal, const char* objectName);
void Key(QWidget* modal, int key);
QString TextOf(QWidget* modal);

}  // namespace modal
