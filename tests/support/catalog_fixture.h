// A drive C in a temporary drive table holding \WKIVROD\TDB\text.txt, built from records or raw
// bytes, and the QApplication the box tests need.
#pragma once
#include <QApplication>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "shared/catalog.h"
#include "shared/catalog_compiler.h"
#include "support/temp_drives.h"

namespace catfix {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "kivro-test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

inline CatalogRecord Rec(char letter, uint16_t number, const char* utf8) {
  CatalogRecord r;
  r.letter = uint8_t(letter);
  r.number = number;
  r.text = ShortText<90>::fromUtf8(utf8);
  return r;
}

// One text in each of the seven categories, and the captions the boxes ask for.
inline std::vector<CatalogRecord> BaseRecords() {
  return {
      Rec('E', 9406, "Laufwerk ungültig"),
      Rec('E', 9602, "Programmfehler"),
      Rec('E', 9603, "Dateifehler"),
      Rec('F', 9910, "Anderes Laufwerk"),
      Rec('H', 9420, "Hilfe 942 Zeile 0"),
      Rec('I', 32, "Fertig"),
      Rec('I', 9601, "Weniger als $$$ MB frei"),
      Rec('K', 1, "Katalog"),
      Rec('T', 9602, "Fehler"),
      Rec('T', 9603, "Abbrechen"),
      Rec('T', 9604, "Beenden"),
      Rec('T', 9605, "Frage"),
      Rec('T', 9606, "Ja"),
      Rec('T', 9607, "Nein"),
      Rec('T', 9608, "Hilfe"),
      Rec('T', 9609, "Information"),
      Rec('T', 9929, "E/A-Fehler"),
      Rec('U', 2300, "Rücksicherung"),
  };
}

// Records sorted into their categories (stable, so duplicates keep their order).
inline std::vector<CatalogRecord> WithRecords(std::vector<CatalogRecord> base, const std::vector<CatalogRecord>& more) {
  for (const auto& r : more) {
    auto at = base.begin();
    while (at != base.end() && at->letter <= r.letter) ++at;
    base.insert(at, r);
  }
  return base;
}

class CatalogWorld {
 public:
  CatalogWorld() : drives_("C") {
    std::filesystem::create_directories(drives_.drive('C') / "WKIVROD" / "TDB");
    rtl::ChDir("C:\\");
    rtl::IOResult();
  }
  ~CatalogWorld() { UnloadTextCatalog(); }

  std::filesystem::path file() const { return drives_.drive('C') / "WKIVROD" / "TDB" / "text.txt"; }
  void writeBytes(const std::string& bytes) const { tempdrives::WriteHost(file(), bytes); }
  void write(const std::vector<CatalogRecord>& recs) const { writeBytes(EmitCatalog(recs)); }
  void load() const { LoadTextCatalog("\\WKIVROD\\TDB"); }
  tempdrives::Drives& drives() { return drives_; }

 private:
  tempdrives::Drives drives_;
};

}  // namespace catfix
