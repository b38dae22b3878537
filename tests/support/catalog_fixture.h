// A drive C in a temporary drive table holding \WKIVROD\TDB\text.txt, built from records or raw
// bytes; the box tests take the application object from support/application.h.
#pragma once
#include <gtest/gtest.h>

#include <QRect>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/environment.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/catalog_format.h"
#include "support/application.h"
#include "support/host_files.h"
#include "support/temp_drives.h"
#include "writers/shared/catalog_compiler.h"

namespace catfix {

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

// A run's start on a drive of a temporary table, as the restore and the report lists find it: the
// catalog of the records in <letter>:\WKIVROD\TDB\text.txt, the drive current with room to
// spare, the environment started, text faults not reported and a work area of 1280 x 1000.
inline void StartRunOn(char letter, const std::filesystem::path& driveRoot, const std::vector<CatalogRecord>& records) {
  support::WriteHost(driveRoot / "WKIVROD" / "TDB" / "text.txt", EmitCatalog(records));
  rtl::ChDir(std::string(1, letter) + ":\\");
  ASSERT_EQ(rtl::IOResult(), 0);
  rtl::SetDiskFreeOverride(letter, 100'000'000);
  StartEnvironment(NoOp);
  ASSERT_TRUE(runOk);
  reportTextFaults = false;  // the start-up switched them on
  app::SetWorkAreaOverride(QRect(0, 0, 1280, 1000));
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
  void writeBytes(const std::string& bytes) const { support::WriteHost(file(), bytes); }
  void write(const std::vector<CatalogRecord>& recs) const { writeBytes(EmitCatalog(recs)); }
  void load() const { LoadTextCatalog("\\WKIVROD\\TDB"); }
  support::TempDrives& drives() { return drives_; }

 private:
  support::TempDrives drives_;
};

}  // namespace catfix
