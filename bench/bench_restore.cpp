// The restore of one data file of 200-byte records at each of $KIVRO_BENCH_SIZES, through the
// restore's own per-record path (typed-file writes with the layer's write buffer, the progress bar
// and percentage of the restore window on screen), against fwrite of the same records with a
// stdio buffer of the layer's size (64 KiB), into files created new in every run.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backupset.h"
#include "backup/backupset_format.h"
#include "backup/datensicher.h"
#include "compare.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "support/application.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kRecordSize = 200;
constexpr int kPeriod = 1040;  // MakeRecord depends on i % 26 and i % 80

// The record i: member-like data, the last bytes often zero as in the product's files.
void MakeRecord(int64_t i, uint8_t* rec) {
  std::memset(rec, 0, kRecordSize);
  int used = int(120 + i % 80);
  for (int k = 0; k < used; ++k) rec[k] = uint8_t('A' + (i + k) % 26);
}

void StepRecord() { datensicherfrm->ProgressStep(false); }

}  // namespace

int main() {
  QApplication& app = support::App("bench_restore");

  const fs::path root = bench::WorkFolder("restore");
  support::LayOutDrives(root, "CD");
  const fs::path mit = root / "drive_d" / "WKIVROD" / "MIT";
  const fs::path backup = root / "drive_c" / "WSICH-KIVROD";
  fs::create_directories(mit);
  fs::create_directories(backup);
  rtl::UseDriveTable((root / "dosdevices").string());
  rtl::ChDir("D:\\");
  rtl::IOResult();

  auto* form = new Tdatensicherfrm(nullptr);
  form->show();  // on screen for the repaints; its timer would start a whole run, so it is stopped
  form->Timer1->stop();
  app.processEvents();

  std::vector<uint8_t> recs(kPeriod * kRecordSize);
  for (int i = 0; i < kPeriod; ++i) MakeRecord(i, recs.data() + i * kRecordSize);

  bool ok = true;
  for (uint64_t size : bench::Sizes()) {
    const int64_t records = int64_t(size / kRecordSize);
    {
      bset::SetWriter w;
      bool made = w.Open((backup / "HRZ00001.001").string()) && w.BeginFile("\\WKIVROD\\MIT\\MITGLIED.DAT", kRecordSize);
      for (int64_t i = 0; made && i < records; ++i) made = w.AddRecord(recs.data() + (i % kPeriod) * kRecordSize);
      if (!made || !w.Finish((backup / "HRZ00001.W01").string(), 0)) {
        std::fprintf(stderr, "cannot write the set: %s\n", w.error().c_str());
        return 1;
      }
    }
    auto removeOutputs = [&] {
      fs::remove(mit / "MITGLIED.DAT");
      fs::remove(mit / "PLAIN.DAT");
    };
    ok &= bench::Compare(
        {"restore/" + bench::SizeName(size) + "/fwrite-64KiB", 1.5,
         [&](bench::Sample& s) {
           datensicherfrm = form;
           if (!OpenBackupSet(1, 'C')) s.ok = false;
           progressCount = 0;
           progressDivisor = setDirectory.progressDivisor();
           RestoreResult r = RestoreSetFile(1, StepRecord);
           rtl::Close(setFile);
           rtl::IOResult();
           datensicherfrm = nullptr;
           if (r.fault != RestoreFault::None || progressCount != records ||
               fs::file_size(mit / "MITGLIED.DAT") != uint64_t(records) * kRecordSize)
             s.ok = false;
         },
         [&](bench::Sample& s) {
           std::FILE* f = std::fopen((mit / "PLAIN.DAT").c_str(), "wb");
           std::vector<char> buf(rtl::File::kWriteBufferSize);
           std::setvbuf(f, buf.data(), _IOFBF, buf.size());
           for (int64_t i = 0; i < records; ++i)
             if (std::fwrite(recs.data() + (i % kPeriod) * kRecordSize, 1, kRecordSize, f) != kRecordSize) s.ok = false;
           if (std::fclose(f) != 0) s.ok = false;
         },
         removeOutputs});
    removeOutputs();
  }
  delete form;
  fs::remove_all(root);
  return ok ? 0 : 1;
}
