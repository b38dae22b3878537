// A backup set from any bytes: the first 2408 bytes are the directory file, the rest the data
// file. The set is opened through the file layer as the restore opens it, and every block of every
// file is read and decoded into full records in the restore's buffers, without writing them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "backup/backupset.h"
#include "backup/backupset_format.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "temp_drive.h"

namespace fs = std::filesystem;

namespace {
fs::path BackupFolder() {
  static fs::path folder = [] {
    return fuzzdrive::Make("set", 'C', "WSICH-KIVROD") / "WSICH-KIVROD";
  }();
  return folder;
}

void WriteFile(const fs::path& p, const uint8_t* data, size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = BackupFolder();
  size_t dirSize = size < SetDirectory::size ? size : SetDirectory::size;
  WriteFile(folder / "HRZ00001.W01", data, dirSize);
  WriteFile(folder / "HRZ00001.001", data + dirSize, size - dirSize);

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
