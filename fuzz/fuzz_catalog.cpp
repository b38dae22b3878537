// The catalog reader, its lookups and the insertion into a found text on any bytes, and the
// compiler's reader on the same bytes taken as source text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/catalog.h"
#include "records/shared/catalog_format.h"
#include "support/host_files.h"
#include "support/temp_drives.h"
#include "writers/shared/catalog_compiler.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input goes to a drive table of the fuzzer's own, gone again when the fuzzer ends.
  static const fs::path host = support::ProcessDriveFolder("kivro-fuzz-cat", 'C', "WKIVROD/TDB") / "text.txt";
  support::WriteHost(host, std::string(reinterpret_cast<const char*>(data), size));
  ReadTextCatalog("\\WKIVROD\\TDB");
  // Numbers of the records themselves and a few fixed ones, in every category and beside them;
  // what is found takes an insertion made of the input's first bytes.
  const auto insertion = ShortText<255>::bytes(std::string_view(reinterpret_cast<const char*>(data), size < 60 ? size : 60));
  for (char letter : std::string("EFHIKTUAZ@")) {
    for (size_t k = 0; k + 3 <= size && k < 40 * catalogRecordSize; k += catalogRecordSize)
      LookupText(letter, uint16_t(data[k + 1] | data[k + 2] << 8));
    for (uint16_t n : {0, 32, 9420, 9601, 9603, 9608, 65535}) {
      const ShortText<164> text = LookupText(letter, n);
      if (catalogReady) (void)WithInsertion(text, insertion);
    }
  }
  UnloadTextCatalog();

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DecompileCatalog(bytes);
  ParseCatalogSource(bytes);
  return 0;
}
