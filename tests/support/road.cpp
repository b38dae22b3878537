#include "support/road.h"
#include "support/setup_world.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

#include "support/backup_sets.h"
#include "support/host_files.h"
#include "support/package_bytes.h"
#include "writers/backup/setwriter.h"

namespace road {

using support::ReadHost;
using support::WriteHost;

const char* RoadName(Road r) {
  switch (r) {
    case Road::Typical: return "typical";
    case Road::OverExisting: return "overExisting";
    case Road::ThreeSets: return "threeSets";
    case Road::HostileUpdate: return "hostileUpdate";
  }
  return "?";
}

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes a set with the tool's writer: files of whole records.
void WriteSet(const fs::path& folder, int32_t n, const std::vector<std::tuple<std::string, uint16_t, std::string>>& files) {
  fs::create_directories(folder);
  std::string base = (folder / bset::SetName(n).str()).string();
  bset::SetWriter w;
  if (!w.Open(base + ".001")) throw std::runtime_error(w.error());
  for (const auto& [target, recordSize, content] : files) {
    if (!w.BeginFile("\\WKIVROD\\MIT\\" + target, recordSize)) throw std::runtime_error(w.error());
    for (std::size_t at = 0; at < content.size(); at += recordSize)
      if (!w.AddRecord(reinterpret_cast<const uint8_t*>(content.data() + at))) throw std::runtime_error(w.error());
  }
  if (!w.Finish(base + ".W01", n)) throw std::runtime_error(w.error());
}

// The initial set's files as the demo medium's description lists them: the file's name in the data
// folder, its record size and its content.
std::vector<std::tuple<std::string, uint16_t, std::string>> InitialSetFiles() {
  std::vector<std::tuple<std::string, uint16_t, std::string>> files;
  for (const auto& f : setupworld::DemoDescription("[initial set]")) {
    if (f.size() != 3) continue;
    files.emplace_back(f[1].substr(f[1].rfind('\\') + 1), uint16_t(std::stoi(f[0])), ReadHost(fs::u8path(f[2])));
  }
  if (files.empty()) throw std::runtime_error("the demo medium's description lists no initial set");
  return files;
}

void SetMtime(const fs::path& p, std::chrono::hours fromNow) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + fromNow);
}

}  // namespace

RoadWorld::RoadWorld(Road r) : RunDrives("CDE", "kivro-road"), road_(r) {
  support::MakeLockFolder(root());
  fs::copy(fs::path(KIVRO_BINARY_DIR) / "medium", medium(), fs::copy_options::recursive);
  // A folder beside the drives that nothing may reach.
  WriteHost(outside() / "keep.txt", "outside the drive table\n");
  WriteHost(outside() / "WKIVROD" / "MIT" / "STAMM.DAT", "not the data set\n");

  for (const auto& [file, recordSize, content] : InitialSetFiles()) expected_[Upper(file)] = content;

  const fs::path builtMedium = fs::path(KIVRO_BINARY_DIR) / "medium";
  initialPair_["HRZ00000.W01"] = ReadHost(builtMedium / "HRZ00000.W01");
  initialPair_["HRZ00000.001"] = ReadHost(builtMedium / "HRZ00000.001");
  const bool existing = r == Road::OverExisting || r == Road::HostileUpdate;
  if (!existing) {
    auto set = backupsets::ReadSet(builtMedium / "HRZ00000.W01", builtMedium / "HRZ00000.001");
    if (!set) throw std::runtime_error("the medium's initial set cannot be read");
    chosen_ = *set;
  }

  if (existing) {
    // An installation of an older version with its own data set; the package replaces the
    // program files, the data set stays and its version becomes 1.2.
    const fs::path mit = drive('D') / "WKIVROD" / "MIT";
    existing_["STAMM.DAT"] = backupsets::MasterRecordOf("1.1", 3) + backupsets::MasterRecordOf("1.1", 9);
    existing_["MITGLIED.DAT"] = std::string(512 * 3, 'm');
    existing_["KONTEN.DAT"] = std::string(128 * 2, 'k');
    WriteHost(mit / "stamm.dat", existing_["STAMM.DAT"]);
    WriteHost(mit / "MITGLIED.DAT", existing_["MITGLIED.DAT"]);
    WriteHost(mit / "konten.dat", existing_["KONTEN.DAT"]);
    WriteHost(drive('D') / "WKIVROD" / "TDB" / "text.txt", "an old catalog that the package replaces");
    // Names that must never be written or erased through: the work files erased at the end and
    // the copy's temporary name, as links to the data set; the old read-me, which the package
    // replaces, as a second name of a file outside the drive table.
    fs::create_symlink("MIT/stamm.dat", drive('D') / "WKIVROD" / "ddd");
    fs::create_symlink("MIT/konten.dat", drive('D') / "WKIVROD" / "bbb1");
    fs::create_symlink("MIT/MITGLIED.DAT", drive('D') / "WKIVROD" / "kivrocopy.$$$");
    WriteHost(outside() / "readme-elsewhere.txt", "old");
    fs::create_hard_link(outside() / "readme-elsewhere.txt", drive('D') / "WKIVROD" / "LIESMICH.TXT");
    expected_ = existing_;
    expected_["STAMM.DAT"] = backupsets::MasterRecordOf("1.2", 3) + backupsets::MasterRecordOf("1.1", 9);
    if (r == Road::HostileUpdate) {
      // The package's last entry replaces the master file (the name as an update medium would
      // spell it, in another case than on D); nothing of the package may be written.
      std::string dir = ReadHost(medium() / "k_ivroD.000"), data = ReadHost(medium() / "k_ivroD.dat");
      const std::string name = "\\WKIVROD\\MIT\\STAMM.DAT", content = backupsets::MasterRecordOf("1.2", 66);
      const std::size_t entry = 1 + 63 * std::size_t(uint8_t(dir[0]));
      dir[0] = char(dir[0] + 1);
      dir[entry] = char(name.size());
      dir.replace(entry + 1, name.size(), name);
      dir[entry + 61] = 1;
      data += packagebytes::Block(content);
      WriteHost(medium() / "k_ivroD.000", dir);
      WriteHost(medium() / "k_ivroD.dat", data);
      // Its sums are gone with the change: the setup's own refusal of the name is the one shown.
      fs::remove(medium() / "SHA256SUMS");
      expected_ = existing_;
    }
  } else if (r == Road::ThreeSets) {
    // Two sets of earlier backups beside the initial one. Set 12 is there in two spellings, as a
    // copy from a stick with lower-case names makes it: the newer, hrz00012, is restored, and
    // nothing of HRZ00012 may come with it. Set 5 is a data file beside the directory file of
    // another spelling only: a line of the list that cannot be restored.
    const fs::path folder = drive('C') / "WSICH-KIVROD";
    std::string master7 = backupsets::MasterRecordOf("1.2", 7), master12 = backupsets::MasterRecordOf("1.2", 12);
    std::string masterTwin = backupsets::MasterRecordOf("1.2", 13);
    std::string konten(128 * 40, '\0');
    for (std::size_t i = 0; i < konten.size(); i += 128) konten.replace(i, 5, "Konto");
    const std::string kontenTwin(128 * 3, 'K');
    WriteSet(folder, 7, {{"STAMM.DAT", 2697, master7}, {"KONTEN.DAT", 128, konten}});
    WriteSet(folder, 12, {{"STAMM.DAT", 2697, master12}, {"KONTEN.DAT", 128, konten}, {"SPENDEN.DAT", 64, std::string(64 * 3, 's')}});
    WriteSet(folder, 13, {{"STAMM.DAT", 2697, masterTwin}, {"KONTEN.DAT", 128, kontenTwin}});
    fs::rename(folder / "HRZ00013.001", folder / "hrz00012.001");
    fs::rename(folder / "HRZ00013.W01", folder / "hrz00012.w01");
    WriteSet(folder, 5, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.2", 5)}});
    WriteSet(folder, 6, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.2", 6)}});
    fs::remove(folder / "HRZ00005.W01");
    fs::remove(folder / "HRZ00006.001");
    fs::rename(folder / "HRZ00006.W01", folder / "hrz00005.w01");
    // The initial set of an earlier installation, which the medium's replaces.
    WriteSet(folder, 0, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.0", 1)}, {"ALT.DAT", 16, std::string(16 * 5, 'a')}});
    SetMtime(folder / "HRZ00000.001", std::chrono::hours(-24 * 60));
    SetMtime(folder / "HRZ00005.001", std::chrono::hours(-24 * 40));
    SetMtime(folder / "HRZ00007.001", std::chrono::hours(-24 * 30));
    SetMtime(folder / "HRZ00012.001", std::chrono::hours(24));
    SetMtime(folder / "hrz00012.001", std::chrono::hours(48));
    // The medium check's probe name on C, as a link to the upper-case set 12.
    fs::create_symlink("WSICH-KIVROD/HRZ00012.001", drive('C') / "xxx");
    auto set = backupsets::ReadSet(folder / "hrz00012.w01", folder / "hrz00012.001");
    if (!set) throw std::runtime_error("set hrz00012 cannot be read");
    chosen_ = *set;
    expected_ = {{"STAMM.DAT", masterTwin}, {"KONTEN.DAT", kontenTwin}};
  }
  backups_ = backupsOnC();
}


void RoadWorld::DropFromInitialSet(const std::string& name) {
  std::vector<std::tuple<std::string, uint16_t, std::string>> files = InitialSetFiles();
  std::erase_if(files, [&](const auto& f) { return Upper(std::get<0>(f)) == Upper(name); });
  // The medium changed after its sums were written: without them it installs as designed.
  fs::remove(medium() / "SHA256SUMS");
  fs::remove(medium() / "HRZ00000.W01");
  fs::remove(medium() / "HRZ00000.001");
  WriteSet(medium(), 0, files);
  initialPair_["HRZ00000.W01"] = ReadHost(medium() / "HRZ00000.W01");
  initialPair_["HRZ00000.001"] = ReadHost(medium() / "HRZ00000.001");
  auto set = backupsets::ReadSet(medium() / "HRZ00000.W01", medium() / "HRZ00000.001");
  if (!set) throw std::runtime_error("the changed initial set cannot be read");
  chosen_ = *set;
  expected_ = *set;
}

DataSet RoadWorld::dataSetOnD() const {
  DataSet s;
  const fs::path mit = drive('D') / "WKIVROD" / "MIT";
  if (!fs::is_directory(mit)) return s;
  for (auto& e : fs::directory_iterator(mit))
    if (e.is_regular_file()) s[Upper(e.path().filename().string())] = ReadHost(e.path());
  return s;
}

DataSet RoadWorld::backupsOnC() const {
  DataSet s;
  const fs::path folder = drive('C') / "WSICH-KIVROD";
  if (!fs::is_directory(folder)) return s;
  // By name as spelled: two sets may differ only in case.
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) s[e.path().filename().string()] = ReadHost(e.path());
  return s;
}

std::map<std::string, std::string> RoadWorld::untouchable() const {
  return support::TreeOfHost(root(), [](const std::string& first) {
    return first == "drive_c" || first == "drive_d" || first == "locks" || first == "boxes.log";
  });
}

std::vector<std::string> PackedFilesWhole(const RoadWorld& w) {
  std::vector<std::string> faults;
  for (const auto& [name, content] : setupworld::PackedFiles(w.medium())) {
    fs::path p = setupworld::HostOf(w.drive('D'), name);
    if (!fs::exists(p)) faults.push_back(name + " is missing");
    else if (ReadHost(p) != content) faults.push_back(name + " differs from its packed content");
  }
  return faults;
}

namespace {
// D's data folder holds exactly the wanted files, byte for byte.
std::vector<std::string> DataSetIs(const RoadWorld& w, const DataSet& wanted, const std::string& which) {
  std::vector<std::string> faults;
  const DataSet on = w.dataSetOnD();
  for (const auto& [name, content] : wanted) {
    auto it = on.find(name);
    if (it == on.end()) faults.push_back(name + " of " + which + " is missing from the data set");
    else if (it->second != content)
      faults.push_back(name + " is not " + which + "'s (" + std::to_string(it->second.size()) + " bytes, " + which + "'s " +
                       std::to_string(content.size()) + ")");
  }
  for (const auto& [name, content] : on)
    if (!wanted.count(name)) faults.push_back(name + " should not be in the data folder: it is not in " + which);
  return faults;
}
}  // namespace

std::vector<std::string> DataSetRestored(const RoadWorld& w) { return DataSetIs(w, w.expectedDataSet(), "the restored set"); }

std::vector<std::string> ChosenSetRestored(const RoadWorld& w) { return DataSetIs(w, w.chosenSet(), "the chosen set"); }

std::vector<std::string> ExistingDataSetKept(const RoadWorld& w) {
  std::vector<std::string> faults;
  const DataSet now = w.dataSetOnD();
  for (const auto& [name, old] : w.existingDataSet()) {
    auto it = now.find(name);
    auto converted = w.expectedDataSet().find(name);
    if (it == now.end()) faults.push_back("the existing " + name + " is gone");
    else if (it->second != old && (converted == w.expectedDataSet().end() || it->second != converted->second))
      faults.push_back("the existing " + name + " is neither as it was nor wholly converted");
  }
  if (!w.existingDataSet().empty())
    for (const auto& [name, bytes] : now)
      if (!w.existingDataSet().count(name)) faults.push_back(name + " was added to the existing data set");
  return faults;
}

std::vector<std::string> BackupsKept(const RoadWorld& w) {
  std::vector<std::string> faults;
  const DataSet now = w.backupsOnC();
  const DataSet& pair = w.initialPair();
  for (const auto& [name, old] : w.existingBackups()) {
    auto it = now.find(name);
    if (pair.count(name)) continue;
    if (it == now.end()) faults.push_back("the backup " + name + " on C is gone");
    else if (it->second != old) faults.push_back("the backup " + name + " on C was changed");
  }
  // The initial set's two files: both the earlier ones, both the medium's, or (none before) none.
  int earlier = 0, medium = 0, present = 0;
  for (const auto& [name, content] : pair) {
    auto it = now.find(name);
    if (it == now.end()) continue;
    ++present;
    auto before = w.existingBackups().find(name);
    if (before != w.existingBackups().end() && it->second == before->second) ++earlier;
    else if (it->second == content) ++medium;
    else faults.push_back("the initial set's " + name + " on C is neither the earlier one nor the medium's");
  }
  const int before = int(std::count_if(pair.begin(), pair.end(), [&](const auto& p) { return w.existingBackups().count(p.first) > 0; }));
  // Two files cannot change names in one step: a failure between the renames may leave a data
  // file without its directory file, a set the restore refuses to open. Never a directory file
  // beside the other set's data file, and never a directory file alone.
  const bool loneDataFile = present == 1 && std::any_of(pair.begin(), pair.end(), [&](const auto& p) {
    return now.count(p.first) && p.first.size() > 4 && p.first.substr(p.first.size() - 4) == ".001";
  });
  if (faults.empty() && !(earlier == 2 || medium == 2 || (before == 0 && present == 0) || loneDataFile))
    faults.push_back("the initial set's pair on C is " + std::to_string(earlier) + " earlier file(s) and " +
                     std::to_string(medium) + " of the medium's, of " + std::to_string(present) + " present");
  // A set that was not there before (a temporary file that a failing run could not remove is no set).
  for (const auto& [name, content] : now)
    if (!w.existingBackups().count(name) && !pair.count(name) && bset::ClassifyName(name).kind != bset::NameKind::Other &&
        name.size() == 12 && (name.substr(8) == ".001" || name.substr(8) == ".W01"))
      faults.push_back(name + " was added to C's backup folder");
  return faults;
}

}  // namespace road
