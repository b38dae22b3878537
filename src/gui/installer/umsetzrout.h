// The conversion window: brings the data set on the target drive to the current version while a
// notice asks the user to wait.
#pragma once
#include <QDialog>

class QTimer;
namespace Ui { class umsetzroutfrm; }

class Tumsetzroutfrm : public QDialog {
  Q_OBJECT
 public:
  explicit Tumsetzroutfrm(QWidget* owner = nullptr);
  ~Tumsetzroutfrm() override;

  Ui::umsetzroutfrm& ui() { return *ui_; }
  QTimer* Timer1 = nullptr;

  void Timer1Timer();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  Ui::umsetzroutfrm* ui_;
  bool done_ = false;
};
