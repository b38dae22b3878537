// The whole typical road, from the setup window to the end of the process, beside the sum of the
// waits the run is designed to make (the closing screen's two seconds, the 10 ms per packed file,
// the restore window's 10 ms timer), measured as a plain sleep in the same run.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "installer/setupfrm.h"
#include "platform/app.h"
#include "platform/drives.h"

namespace fs = std::filesystem;

namespace {

const fs::path medium = fs::path(KIVRO_BINARY_DIR) / "medium";

// Confirms every box that becomes the active modal window.
void AnswerBoxes() {
  auto* timer = new QTimer(qApp);
  auto* last = new QPointer<QWidget>;
  QObject::connect(timer, &QTimer::timeout, [last] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == *last) return;
    *last = w;
    QAbstractButton* b = w->findChild<QAbstractButton*>("button_ok");
    if (auto* mb = qobject_cast<QMessageBox*>(w); mb && !mb->buttons().isEmpty()) b = mb->buttons().first();
    if (b) QTimer::singleShot(0, b, [b] { b->click(); });
  });
  timer->start(5);
}

int NamedEntries() {
  std::ifstream in(medium / "k_ivroD.000", std::ios::binary);
  std::string dir((std::istreambuf_iterator<char>(in)), {});
  int n = 0;
  for (int i = 0; dir.size() >= 1891 && i < uint8_t(dir[0]); ++i) n += dir[1 + 63 * i] != 0;
  return n;
}

// One road in a child process, in a fresh drive table: D typed, OK, every box confirmed.
void RoadOnce() {
  fs::path root = fs::temp_directory_path() / ("kivro-road-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* d : {"drive_c", "drive_d", "dosdevices", "locks"}) fs::create_directories(root / d);
  fs::permissions(root / "locks", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy(medium, root / "medium", fs::copy_options::recursive);
  fs::create_directory_symlink(root / "drive_c", root / "dosdevices" / "c:");
  fs::create_directory_symlink(root / "drive_d", root / "dosdevices" / "d:");
  fs::create_directory_symlink(root / "medium", root / "dosdevices" / "e:");

  pid_t child = fork();
  if (child == 0) {
    setenv("KIVRO_DRIVES", (root / "dosdevices").c_str(), 1);
    setenv("KIVRO_LOCKS", (root / "locks").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::current_path(root / "medium");
    rtl::UseDriveTable((root / "dosdevices").string());
    int argc = 1;
    char name[] = "kivro-setup";
    char* argv[] = {name, nullptr};
    QApplication a(argc, argv);
    RunInstanceGuard();
    app::SetTitle(QString::fromUtf8(applicationTitle));
    setupfrm = new Tsetupfrm;
    app::SetMainWindow(setupfrm);
    setupfrm->show();
    AnswerBoxes();
    QTimer::singleShot(0, setupfrm, [] {
      setupfrm->findChild<QLineEdit*>("Edit1")->setText("D");
      setupfrm->k_okClick();
    });
    a.exec();
    _exit(7);  // the road ends the process itself
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove_all(root);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "the road ended with status %d\n", status);
}

void BM_TypicalRoad(benchmark::State& state) {
  if (!fs::exists(medium / "k_ivroD.000")) {
    state.SkipWithError("the build has not made the demo medium");
    return;
  }
  for (auto _ : state) RoadOnce();
}

void BM_DesignedWaits(benchmark::State& state) {
  const int waitMs = 2000 + 10 * NamedEntries() + 10;
  state.counters["designed_ms"] = waitMs;
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
}

}  // namespace

BENCHMARK(BM_DesignedWaits)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TypicalRoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
