// Every prefix of a valid file, read along the system's own reading path: the package directory
// and data file by the extraction, a set's directory file by the restore's opening, the counter
// file, a report list file by the viewer, the master file by the conversion. Each prefix ends in
// the designed message, a refusal or the designed I/O stop, never in a crash, a hang or a read
// past a buffer (the test is meant to be run under the sanitizers, too). The prefixes of the
// package blocks in memory, the catalog and a set's data file have tests of their own.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/environment.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "records/installer/package_format.h"
#include "records/shared/catalog_format.h"
#include "records/shared/masterrecord.h"
#include "support/backup_sets.h"
#include "support/catalog_fixture.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/modal_driver.h"
#include "support/package_bytes.h"
#include "support/process_state.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using packagebytes::Entry;
using support::ReadHost;
using support::WriteHost;

namespace {

// ---- a child process that reports what it saw ---------------------------------------------------

int childOut = -1;

void Say(const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(childOut, line.data(), line.size());
}

// Runs fn in a child; the result is its exit code (-1 for a signal) and what it said. A child
// that runs for more than 30 s is killed: a hang is a fault like a crash.
std::string InChild(const std::function<void()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    support::EndWithParent(parent, SIGKILL);
    ::close(p[0]);
    childOut = p[1];
    ::alarm(30);
    fn();
    ::_exit(99);
  }
  ::close(p[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  return how + ": " + said;
}

// Answers the next modal window: its texts are said, then Return is pressed.
void SayAndConfirmNext() {
  modal::OnNext([](QWidget* w) {
    Say("window: " + modal::TextOf(w).toStdString());
    modal::Key(w, Qt::Key_Return);
  });
}

// ---- the formats ----------------------------------------------------------------------------------

// One format: a valid file, the cuts worth trying, and the reading path's outcome for a prefix.
struct Format {
  const char* name;
  std::function<std::size_t()> make;        // writes what the reader needs; returns the file's size
  std::function<std::string(std::size_t)> read;    // the outcome for the first n bytes
  std::function<std::string(std::size_t)> expect;  // the designed outcome for the first n bytes
  std::size_t step = 1;                            // cuts: every step-th, plus those of boundaries()
  std::function<std::vector<std::size_t>()> boundaries = [] { return std::vector<std::size_t>{}; };
};

const char* const kCatalog = "\\WKIVROD\\TDB\\text.txt";
const char* const kDone = "Alle Programmdateien erfolgreich kopiert";

std::string InstallMessage(const std::string& middle) {
  return "Probleme bei der Installation;Fehler :" + middle + " Bitte wenden Sie sich an MUVOKA";
}

// The setup's extraction from drive E onto drive D.
class Extraction {
 public:
  explicit Extraction(support::TempDrives& d) : d_(d) {
    const std::string big = packagebytes::Pattern(300'000, 7);  // more than one read-ahead piece
    entries_ = {{kCatalog, {EmitCatalog(catfix::BaseRecords())}},
                {"\\WKIVROD\\big.bin", packagebytes::Blocks(big)},
                {"\\WKIVROD\\TDB\\last.txt", {"ab", "", "cd"}}};
    directory_ = packagebytes::Directory(entries_);
    data_ = packagebytes::Data(entries_);
    for (const char* sub : {"MIT", "TDB", "EXPORT", "SEPA", "BILDER", "SPOOL"})
      fs::create_directories(d_.drive('D') / "WKIVROD" / sub);
    for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf",
                            "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"})
      WriteHost(d_.drive('E') / fs::u8path(doc), "%PDF");
    std::size_t end = 0;
    for (const Entry& e : entries_) {
      for (const std::string& b : e.blocks) end += 2 + b.size();
      entryEnds_.push_back(end);
    }
  }

  const std::string& directory() const { return directory_; }
  const std::string& data() const { return data_; }

  // The entry whose blocks hold byte `at` of the data file.
  std::string entryAt(std::size_t at) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (at < entryEnds_[i]) return entries_[i].name;
    return "";
  }
  std::vector<std::size_t> blockEdges() const {
    std::vector<std::size_t> edges;
    std::size_t at = 0;
    for (const Entry& e : entries_)
      for (const std::string& b : e.blocks) {
        edges.push_back(at), edges.push_back(at + 1), edges.push_back(at + 2);
        at += 2 + b.size();
        edges.push_back(at - 1);
      }
    for (std::size_t piece : {std::size_t(262'144)}) edges.insert(edges.end(), {piece - 1, piece, piece + 1});
    return edges;
  }

  // Runs the extraction over the given files; the outcome is the first box's text, or "whole"
  // when no box came, the run succeeded and every packed file is on D byte for byte.
  std::string run(const std::string& directory, const std::string& data) {
    WriteHost(d_.drive('E') / "k_ivroD.000", directory);
    WriteHost(d_.drive('E') / "k_ivroD.dat", data);
    UnloadTextCatalog();
    modal::Reset();
    app::ResetEndRequest();
    rtl::fileMode = rtl::OpenMode::ReadWrite;
    rtl::ChDir("D:\\");
    rtl::IOResult();
    sourceDir = "E:\\";
    QLabel label;
    progressLabel = &label;
    runOk = false;
    for (int i = 0; i < 3; ++i) modal::PressButton("ok");
    ExtractPackage();
    progressLabel = nullptr;
    const QStringList seen = modal::SeenTexts();
    if (!seen.isEmpty()) {
      // A failure never claims success.
      if (runOk || label.text() == kDone) return "success claimed after: " + seen.first().toStdString();
      return seen.first().split(" | ").first().toStdString();
    }
    if (!runOk || label.text() != kDone) return "no message, no success";
    for (const Entry& e : entries_) {
      std::string content;
      for (const std::string& b : e.blocks) content += b;
      std::string host = e.name.substr(1);
      std::replace(host.begin(), host.end(), '\\', '/');
      if (ReadHost(d_.drive('D') / host) != content) return "damaged: " + e.name;
    }
    return "whole";
  }

 private:
  support::TempDrives& d_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> entryEnds_;
  std::string directory_, data_;
};

// The environment of the report tests: \WKIVROD and a catalog on drive C, started.
void StartReportsEnvironment() {
  rtl::ChDir("C:\\");
  rtl::IOResult();
  rtl::SetDiskFreeOverride('C', 100'000'000);
  StartEnvironment(NoOp);
  reportTextFaults = false;
  printHook = NoOp;
  reportLists.clear();
  app::SetWorkAreaOverride(QRect(0, 0, 1280, 1000));
  app::ResetEndRequest();
  modal::Reset();
}

class Truncation : public ::testing::Test {
 protected:
  void SetUp() override {
    support::App();
    support::ResetProcessState();
    rtl::SetDiskFreeOverride('D', int64_t(1) << 33);
    WriteHost(drives_.drive('C') / "WKIVROD" / "TDB" / "text.txt",
              EmitCatalog(catfix::WithRecords(catfix::BaseRecords(), {catfix::Rec('T', 9510, "Drucken"),
                                                                      catfix::Rec('T', 9802, "Sicherung")})));
    fs::create_directories(drives_.drive('D') / "WKIVROD" / "MIT");
  }
  void TearDown() override { support::ResetProcessState(); }
  support::TempDrives drives_{"CDE"};
};

TEST_F(Truncation, EveryPrefixOfEachFileEndsInTheDesignedOutcome) {
  support::TempDrives& d = drives_;
  Extraction extraction(d);

  // A set with a file of 400 records and a master file; its directory file is the format here.
  const fs::path backup = d.drive('C') / "WSICH-KIVROD";
  std::vector<std::string> recs;
  for (int i = 0; i < 400; ++i) recs.push_back(std::string(1 + i % 60, char('a' + i % 26)));
  backupsets::WriteSet(backup, 6, {{"\\WKIVROD\\MIT\\A.DAT", 64, recs}, {"\\WKIVROD\\MIT\\B.DAT", 3, {"x", "yz"}}});
  const std::string setDirBytes = ReadHost(backup / "HRZ00006.W01");

  std::string counter;
  for (int i = 0; i < 24; ++i) counter += char(0x11 * (i % 15) + 1);

  // The list file of three lines, as the producer wrote it, cut under the viewer.
  const std::size_t listRecord = ReportLineRecord::size;
  const fs::path listFile = d.drive('C') / "WKIVROD" / "bbb1";

  // A master file of one record with version "1.1": a whole one is converted.
  std::string master(masterRecordSize, '\0');
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = char((i * 37 + 11) & 0xFF);
  master.replace(masterfield::dataVersion, 4, std::string("\x03" "1.1", 4));
  const fs::path stamm = d.drive('D') / "WKIVROD" / "MIT" / "stamm.dat";

  const Format formats[] = {
      {"package directory", [&] { return extraction.directory().size(); },
       [&](std::size_t n) { return extraction.run(extraction.directory().substr(0, n), extraction.data()); },
       [&](std::size_t n) { return n < packageDirectorySize ? InstallMessage("3/100") : "whole"; }, 97,
       [] {
         std::vector<std::size_t> b = {1, 2, packageDirectorySize - 1};
         for (std::size_t e = 1; e < packageDirectorySize; e += packageEntrySize) b.insert(b.end(), {e, e + 1, e + 61});
         return b;
       }},
      {"package data file", [&] { return extraction.data().size(); },
       [&](std::size_t n) { return extraction.run(extraction.directory(), extraction.data().substr(0, n)); },
       [&](std::size_t n) {
         return n < extraction.data().size() ? InstallMessage("4/100" + extraction.entryAt(n)) : "whole";
       },
       4099, [&] { return extraction.blockEdges(); }},
      {"set directory file",
       [&] { return setDirBytes.size(); },
       [&](std::size_t n) {
         WriteHost(backup / "HRZ00006.W01", setDirBytes.substr(0, n));
         const bool open = OpenBackupSet(6, 'C');
         std::string out = open ? "open " + std::to_string(setDirectory.fileCount()) : "refused";
         rtl::Close(setFile);
         rtl::IOResult();
         return out;
       },
       [&](std::size_t n) { return n < SetDirectory::size ? "refused" : "open 2"; }, 1},
      {"counter file",
       [&] { return counter.size(); },
       [&](std::size_t n) {
         WriteHost(d.drive('D') / "WKIVROD" / "ss.dat", counter.substr(0, n));
         rtl::ChDir("D:\\");
         rtl::IOResult();
         backupCounters = CounterRecord{};
         if (!ReadCounterFile()) return std::string("unreadable");
         return "read " + std::string(reinterpret_cast<const char*>(backupCounters.bytes.data()), CounterRecord::size);
       },
       [&](std::size_t n) { return n < CounterRecord::size ? "unreadable" : "read " + counter; }, 1},
      {"report list file", [&] { return 3 * listRecord; },
       [&](std::size_t n) {
         return InChild([&] {
           StartReportsEnvironment();
           openReportList(50, ColumnStops{}, "Liste");
           for (int i = 1; i <= 3; ++i) {
             newReportLine();
             putReportText(1, ShortText<164>::fromUtf8("Zeile " + std::to_string(i)));
             uint8_t rec[ReportLineRecord::size];
             reportLine.store(rec);
             rtl::Write(reportFile, rec);
             if (rtl::IOResult() != 0) ::_exit(8);
           }
           fs::resize_file(listFile, n);
           SayAndConfirmNext();
           showReportList(0, true, false, false, false);
           Say(lineChosen ? "line " + std::to_string(currentReportList().selectedRow) : "no line");
           std::fflush(nullptr);
           ::_exit(7);
         });
       },
       [&](std::size_t n) {
         return n < 3 * listRecord ? "exit 0: window: .* 104:100\n" : "exit 7: window: .*\nline [0-9]+\n";
       },
       listRecord, [&] { return std::vector<std::size_t>{1, 2, listRecord - 1, listRecord + 1, 3 * listRecord - 1}; }},
      {"master file", [&] { return master.size(); },
       [&](std::size_t n) {
         WriteHost(stamm, master.substr(0, n));
         return InChild([&] {
           rtl::ChDir("D:\\");
           rtl::IOResult();
           app::ResetEndRequest();
           modal::Reset();
           modal::OnNext([](QWidget*) {});  // the conversion window itself
           SayAndConfirmNext();
           Tumsetzroutfrm form;
           app::ShowModal(form);
           Say("version " + DataVersion().toUtf8());
           std::fflush(nullptr);
           ::_exit(7);
         });
       },
       [&](std::size_t n) { return n < masterRecordSize ? "exit 0: window: .*   2:100\n" : "exit 7: version 1.2\n"; },
       499, [] { return std::vector<std::size_t>{1, 2, masterfield::dataVersion + 1, masterfield::dataVersion + 4,
                                                  masterRecordSize - 1}; }},
  };

  for (const Format& f : formats) {
    const std::size_t whole = f.make();
    std::set<std::size_t> cuts = {0, whole};
    for (std::size_t n = 0; n < whole; n += f.step) cuts.insert(n);
    for (std::size_t n : f.boundaries())
      if (n <= whole) cuts.insert(n);
    int checked = 0;
    for (std::size_t n : cuts) {
      const std::string got = f.read(n);
      const std::string want = f.expect(n);
      if (want.find(".*") != std::string::npos) {
        EXPECT_TRUE(::testing::internal::RE::FullMatch(got, ::testing::internal::RE(want)))
            << f.name << ", first " << n << " of " << whole << " bytes: " << got;
      } else {
        EXPECT_EQ(got, want) << f.name << ", first " << n << " of " << whole << " bytes";
      }
      ++checked;
    }
    std::printf("%s: %d prefixes of %zu bytes\n", f.name, checked, whole);
  }
  // The whole master file was converted in place and kept its size.
  EXPECT_EQ(ReadHost(stamm).substr(masterfield::dataVersion, 4), std::string("\x03" "1.2", 4));
}

}  // namespace
