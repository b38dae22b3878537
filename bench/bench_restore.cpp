// The restore of one data file of 200-byte records at each of $KIVRO_BENCH_SIZES, through the
// restore's own per-record path (the set read a block at a time, typed-file writes with the
// layer's write buffer, the progress bar and percentage of the restore window on screen), against
// the same reads and writes in plain code: the set's data file read a block at a time and the same
// records written by fwrite with a stdio buffer of the layer's size (64 KiB), into files created
// new in every run, and the window's bar and percentage set and painted at the same hundred
// percentages as the restore paints them. What the restore does beyond that is its own: listing the
// backup folder, counting the records from the blocks' headers before it writes (two bytes read a
// block: 16-28 ms at 200 MB beside 105-134 ms for a second pass over the whole blocks), decoding the
// blocks, building each record, the layer's checks, reserving disk space ahead of its buffer, and
// giving the file its name once written.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "gui/backup/datensicher.h"
#include "gui/platform/app.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "support/application.h"
#include "support/temp_drives.h"
#include "writers/backup/setwriter.h"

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

  std::vector<uint8_t> block(blockSize);
  bool ok = true;
  for (uint64_t size : bench::Sizes()) {
    const int64_t records = int64_t(size / kRecordSize);
    int64_t blocks = 0, divisorOfSet = 1;
    {
      bset::SetWriter w;
      bool made = w.Open((backup / "HRZ00001.001").string()) && w.BeginFile("\\WKIVROD\\MIT\\MITGLIED.DAT", kRecordSize);
      for (int64_t i = 0; made && i < records; ++i) made = w.AddRecord(recs.data() + (i % kPeriod) * kRecordSize);
      if (!made || !w.Finish((backup / "HRZ00001.W01").string(), 0)) {
        std::fprintf(stderr, "cannot write the set: %s\n", w.error().c_str());
        return 1;
      }
      blocks = w.directory().entry(1).blockCount();
      divisorOfSet = w.directory().progressDivisor();
    }
    auto removeOutputs = [&] {
      fs::remove(mit / "MITGLIED.DAT");
      fs::remove(mit / "PLAIN.DAT");
    };
    // Goal 1.3: what the restore adds per record (decoding, building the record, the write
    // buffer's checks, the count) is memory work beside the system's reads and writes of the
    // same bytes, and its space reservations are a few calls per megabyte.
    ok &= bench::Compare(
        {"restore/" + bench::SizeName(size) + "/read-and-fwrite-64KiB", 1.3,
         [&](bench::Sample& s) {
           datensicherfrm = form;
           if (!OpenBackupSet(1, 'C')) s.ok = false;
           progressCount = 0;
           progressDivisor = setDirectory.progressDivisor();
           RestoreResult r = RestoreSet(StepRecord);
           rtl::Close(setFile);
           rtl::IOResult();
           datensicherfrm = nullptr;
           if (r.fault != RestoreFault::None || progressCount != records ||
               fs::file_size(mit / "MITGLIED.DAT") != uint64_t(records) * kRecordSize)
             s.ok = false;
         },
         [&](bench::Sample& s) {
           // The set's blocks read as the restore reads them, one read() a block, and after each
           // block as many records written as a block holds on average.
           int set = ::open((backup / "HRZ00001.001").c_str(), O_RDONLY);
           std::FILE* f = std::fopen((mit / "PLAIN.DAT").c_str(), "wb");
           std::vector<char> buf(rtl::File::kWriteBufferSize);
           std::setvbuf(f, buf.data(), _IOFBF, buf.size());
           const int64_t perBlock = records / blocks, extra = records % blocks;
           const int64_t divisor = divisorOfSet;
           int64_t i = 0, shown = -1;
           for (int64_t b = 0; b < blocks && s.ok; ++b) {
             s.ok = ::read(set, block.data(), block.size()) == ssize_t(block.size());
             for (int64_t end = i + perBlock + (b < extra); i < end; ++i) {
               if (std::fwrite(recs.data() + (i % kPeriod) * kRecordSize, 1, kRecordSize, f) != kRecordSize) s.ok = false;
               if (const int64_t percent = std::min<int64_t>((i + 1) / divisor, 100); percent != shown) {
                 shown = percent;
                 form->ui.ProgressBar1->setValue(int(percent));
                 form->ui.Label2->setText(app::FromBytes((NumberText(int32_t(percent), 4) + " % eingelesen").view()));
                 app::ProcessMessages();
               }
             }
           }
           if (std::fclose(f) != 0 || i != records) s.ok = false;
           ::close(set);
         },
         removeOutputs});
    removeOutputs();
  }
  delete form;
  fs::remove_all(root);
  return ok ? 0 : 1;
}
