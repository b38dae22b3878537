// Restoring a set of 1,000,000 records of 200 bytes through the restore's per-record path (typed
// file writes, the progress bar and percentage of the restore window, the window kept alive),
// beside writing the same records with a plain buffered writer (fwrite), in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backupset.h"
#include "backup/backupset_format.h"
#include "backup/datensicher.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "shared/routines.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1'000'000;
constexpr uint16_t kRecordSize = 200;

// The record i: 200 bytes of member-like data, the last ones often zero as in the product's files.
void MakeRecord(int i, uint8_t* rec) {
  std::memset(rec, 0, kRecordSize);
  int used = 120 + i % 80;
  for (int k = 0; k < used; ++k) rec[k] = uint8_t('A' + (i + k) % 26);
}

struct World {
  fs::path root;
  fs::path mit;
  QApplication* app = nullptr;
  Tdatensicherfrm* form = nullptr;

  World() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_restore";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);

    std::string tmpl = (fs::temp_directory_path() / "kivro-bench-restore-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "dosdevices");
    for (char d : {'c', 'd'}) {
      fs::create_directories(root / (std::string("drive_") + d));
      fs::create_directory_symlink(root / (std::string("drive_") + d), root / "dosdevices" / (std::string(1, d) + ":"));
    }
    mit = root / "drive_d" / "WKIVROD" / "MIT";
    fs::create_directories(mit);
    fs::path backup = root / "drive_c" / "WSICH-KIVROD";
    fs::create_directories(backup);
    rtl::UseDriveTable((root / "dosdevices").string());
    rtl::ChDir("D:\\");
    rtl::IOResult();

    bset::SetWriter w;
    std::vector<uint8_t> rec(kRecordSize);
    bool ok = w.Open((backup / "HRZ00001.001").string()) && w.BeginFile("\\WKIVROD\\MIT\\MITGLIED.DAT", kRecordSize);
    for (int i = 0; ok && i < kRecords; ++i) {
      MakeRecord(i, rec.data());
      ok = w.AddRecord(rec.data());
    }
    if (!ok || !w.Finish((backup / "HRZ00001.W01").string(), 0)) {
      std::fprintf(stderr, "cannot write the set: %s\n", w.error().c_str());
      std::exit(1);
    }
    form = new Tdatensicherfrm(nullptr);
    form->show();  // on screen for the repaints; its timer would start a whole run, so it is stopped
    form->Timer1->stop();
    app->processEvents();
  }
  ~World() {
    delete form;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void StepRecord() { datensicherfrm->ProgressStep(false); }
// For comparison: the window's messages handled after every record, as a plain reading of the
// design would do.
void StepRecordPumpEach() {
  datensicherfrm->ProgressStep(false);
  WaitMs(0);
}

void Restore(benchmark::State& state, RecordStep step) {
  World& w = TheWorld();
  datensicherfrm = w.form;
  for (auto _ : state) {
    if (!OpenBackupSet(1, 'C')) state.SkipWithError("cannot open the set");
    progressCount = 0;
    progressDivisor = setDirectory.progressDivisor();
    RestoreResult r = RestoreSetFile(1, step);
    rtl::Close(setFile);
    rtl::IOResult();
    if (r.fault != RestoreFault::None) state.SkipWithError("restore failed");
    if (progressCount != kRecords || percentDone != 100) state.SkipWithError("progress went wrong");
  }
  if (fs::file_size(w.mit / "MITGLIED.DAT") != uint64_t(kRecords) * kRecordSize) state.SkipWithError("short file");
  datensicherfrm = nullptr;
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t(kRecords) * kRecordSize);
}

void BM_RestoreWithProgress(benchmark::State& state) { Restore(state, StepRecord); }
void BM_RestorePumpingEveryRecord(benchmark::State& state) { Restore(state, StepRecordPumpEach); }

// The baseline: the same records, ready in memory (they repeat every 1040), written with fwrite.
void BM_PlainFwrite(benchmark::State& state) {
  World& w = TheWorld();
  constexpr int kPeriod = 1040;  // MakeRecord depends on i % 26 and i % 80
  std::vector<uint8_t> recs(kPeriod * kRecordSize);
  for (int i = 0; i < kPeriod; ++i) MakeRecord(i, recs.data() + i * kRecordSize);
  for (auto _ : state) {
    std::FILE* f = std::fopen((w.mit / "PLAIN.DAT").c_str(), "wb");
    for (int i = 0; i < kRecords; ++i) std::fwrite(recs.data() + (i % kPeriod) * kRecordSize, 1, kRecordSize, f);
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t(kRecords) * kRecordSize);
}

// Wall time: the work is writing to disk.
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RestoreWithProgress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RestorePumpingEveryRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
