// Names shared by the installation and the backup: the product, the prefix of the backup sets
// and the backup folder, which always lies on a drive given with its letter.
#pragma once
#include <array>

#include "platform/shorttext.h"

inline const ShortText<10> productName = "KIVRO";
inline const ShortText<3> backupPrefix = "HRZ";
inline const ShortText<20> backupFolder = "\\WSICH-KIVROD";

// The documents that lie beside the setup on the medium and go into the product folder, in the
// order the setup copies them; the uninstaller removes what is still as the medium holds them.
inline std::array<ShortText<80>, 4> DocumentNames() {
  return {productName + "-Handbuch.pdf", "Informationen zu " + productName + "-Demo.pdf",
          "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"};
}
