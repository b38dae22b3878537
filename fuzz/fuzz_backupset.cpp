// A backup set from any bytes: the first 2408 bytes are the directory file, the rest the data
// file. The set is opened through the file layer as the restore opens it, and every block of every
// file is read and decoded into full records in the restore's buffers, without writing them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "records/backup/backupset_format.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {
std::string Bytes(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input goes to a drive table of the fuzzer's own, gone again when the fuzzer ends.
  static const fs::path folder = support::ProcessDriveFolder("kivro-fuzz-set", 'C', "WSICH-KIVROD");
  size_t dirSize = size < SetDirectory::size ? size : SetDirectory::size;
  support::WriteHost(folder / "HRZ00001.W01", Bytes(data, dirSize));
  support::WriteHost(folder / "HRZ00001.001", Bytes(data + dirSize, size - dirSize));

  // The names of the folder listing, from the input's first bytes.
  bset::ClassifyName(std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));

  if (!OpenBackupSet(1, 'C')) return 0;
  volatile uint32_t sum = 0;
  bool readFailed = false;
  for (size_t i = 1; i <= setDirectory.fileCount() && !readFailed; ++i) {
    SetDirectoryEntry e = setDirectory.entry(i);
    bset::RecordBuilder builder(recordBuffer.data(), e.recordSize());
    for (uint32_t b = 0; b < e.blockCount(); ++b) {
      rtl::Read(setFile, blockBuffer.data());
      if (rtl::IOResult() != 0) {
        readFailed = true;
        break;
      }
      bset::BlockStatus st = bset::DecodeBlock(blockBuffer.data(), e.recordSize(), [&](const uint8_t* p, uint16_t n) {
        const uint8_t* rec = builder.Build(p, n);
        sum = sum + rec[0] + rec[e.recordSize() - 1];
        return true;
      });
      if (st != bset::BlockStatus::Ok) break;
    }
  }
  rtl::Close(setFile);
  rtl::IOResult();
  return 0;
}
