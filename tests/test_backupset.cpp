// Backup sets without a window: the record layouts against bytes written by hand, the names of the
// backup folder, the order of the set list, the block decoder, the writer of the set tool, and
// reading files back from a set on a drive, including damaged sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "support/backup_sets.h"
#include "support/host_files.h"
#include "support/process_state.h"
#include "support/same_bytes.h"
#include "support/temp_drives.h"
#include "writers/backup/setwriter.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::SameBytes;
using support::WriteHost;
using namespace backupsets;

namespace {

// The hand-written set of one file A.DAT, record size 5, in one block: "AB" (L 2), an empty entry
// (L 0) and an entry of length 3 whose last two bytes are zero.
std::string HandBlock() {
  std::string b = Bytes({0x00, 0x03, 0x00, 0x02, 'A', 'B', 0x00, 0x00, 0x00, 0x03, 0x07, 0x00, 0x00});
  return Padded(b, blockSize);
}
std::string HandDirectory(uint16_t divisor = 1) {
  std::string d = Zeros(SetDirectory::size);
  d[0] = 1;                                           // fileCount
  d[1] = 0x04, d[2] = 0x03, d[3] = 0x02, d[4] = 0x01;  // stamp 0x01020304
  d[6] = char(divisor & 0xFF), d[7] = char(divisor >> 8);
  std::string path = "\\WKIVROD\\MIT\\A.DAT";
  d[8 + 1] = char(path.size());
  d.replace(8 + 2, path.size(), path);
  d[8 + 44] = 5, d[8 + 45] = 0;  // record size 5
  d[8 + 46] = 1, d[8 + 47] = 0;  // one block
  return d;
}

}  // namespace

// ---- layouts ----

TEST(SetLayout, DirectoryFieldsSitAtTheirOffsets) {
  SetDirectory dir;
  std::string hand = HandDirectory(0x1234);
  std::memcpy(dir.bytes.data(), hand.data(), hand.size());
  EXPECT_EQ(dir.fileCount(), 1);
  EXPECT_EQ(dir.stamp(), 0x01020304);
  EXPECT_EQ(dir.progressDivisorField(), 0x1234);
  SetDirectoryEntry e = dir.entry(1);
  EXPECT_EQ(e.path(), "\\WKIVROD\\MIT\\A.DAT");
  EXPECT_EQ(e.recordSize(), 5);
  EXPECT_EQ(e.blockCount(), 1);

  // Entry 50 is the last 48 bytes; entries outside 1..50 touch nothing.
  SetDirectoryEntry last;
  last.setRecordSize(0xBEEF);
  last.setBlockCount(0x0102);
  dir.setEntry(50, last);
  dir.setEntry(51, last);
  dir.setEntry(0, last);
  EXPECT_EQ(uint8_t(dir.bytes[2408 - 4]), 0xEF);
  EXPECT_EQ(uint8_t(dir.bytes[2408 - 3]), 0xBE);
  EXPECT_EQ(uint8_t(dir.bytes[2408 - 2]), 0x02);
  EXPECT_EQ(uint8_t(dir.bytes[2408 - 1]), 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dir.bytes.data()), 8), hand.substr(0, 8));
}

TEST(SetLayout, ProgressDivisorZeroCountsAsOne) {
  SetDirectory dir;
  EXPECT_EQ(dir.progressDivisor(), 1u);
  dir.setProgressDivisorField(7);
  EXPECT_EQ(dir.progressDivisor(), 7u);
}

TEST(SetLayout, CounterRecordIsSixLittleEndianSlots) {
  CounterRecord c;
  c.setSlot(0, 7);
  c.setSlot(5, -2);
  std::string expect = Bytes({7, 0, 0, 0}) + Zeros(16) + Bytes({0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.bytes.data()), 24), expect);
  EXPECT_EQ(c.slot(5), -2);
}

TEST(SetLayout, SetNames) {
  struct Case { int32_t n; const char* name; } cases[] = {
      {0, "HRZ00000"}, {7, "HRZ00007"}, {12345, "HRZ12345"}, {99999, "HRZ99999"}, {123456, "HRZ123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(bset::SetName(c.n), c.name) << c.n;
}

// ---- names in the backup folder ----

TEST(SetNamesInFolder, Classification) {
  using K = bset::NameKind;
  // A tenth character "S" is reported before the name is judged further, whatever follows.
  struct Case { const char* name; K kind; int32_t number; bool tenthS; } cases[] = {
      {"HRZ00001.001", K::DataFile, 1, false},
      {"hrz00002.001", K::DataFile, 2, false},          // lower case counts like upper case
      {"HRZ00004.W01", K::DirectoryFile, 0, false},
      {"hrz00004.w01", K::DirectoryFile, 0, false},
      {"HRZ00004.WXY", K::DirectoryFile, 0, false},     // characters 11 and 12 play no part
      {"HRZ00003.S01", K::DataFile, 3, true},
      {"hrz00003.s01", K::DataFile, 3, true},
      {"HRZABCDE.S01", K::Other, 0, true},              // reported, then skipped: no set number
      {"HRZ0000.S01", K::Other, 0, false},              // tenth character "0"
      {"HRZ00001.S", K::DataFile, 1, true},             // exactly ten characters
      {"XRZ00001.S01", K::Other, 0, false},             // no set name at all: nothing to report
      {"HRZ70000.001", K::DataFile, 70000, false},      // above what a 16-bit row holds
      {"HRZ00001.0", K::DataFile, 1, false},            // exactly ten characters
      {"HRZ00001.", K::Other, 0, false},                // nine
      {"HRZ1.001", K::Other, 0, false},
      {"HRZ", K::Other, 0, false},
      {"", K::Other, 0, false},
      {"HRZ0A001.001", K::Other, 0, false},             // no number in characters 4 to 8
      {"HRZ -0001.001", K::Other, 0, false},
      {"ABC00001.001", K::Other, 0, false},
      {"HR00001.001", K::Other, 0, false},
  };
  for (const auto& c : cases) {
    bset::NameInfo info = bset::ClassifyName(c.name);
    EXPECT_EQ(info.kind, c.kind) << c.name;
    EXPECT_EQ(info.tenthS, c.tenthS) << c.name;
    if (c.kind == K::DataFile) { EXPECT_EQ(info.number, c.number) << c.name; }
  }
}

namespace {
// The data file names of a list, in its order.
std::vector<std::string> DataNames(const std::vector<bset::SetListEntry>& sets) {
  std::vector<std::string> names;
  for (const auto& e : sets) names.push_back(e.dataName);
  return names;
}
}  // namespace

TEST(SetList, AscendingTimeEqualTimesKeepTheListingsOrder) {
  const auto sets = bset::ListSets({{"HRZ00001.001", 300}, {"HRZ00002.001", 100}, {"HRZ00003.001", 300},
                                    {"HRZ00004.001", 200}, {"HRZ00005.001", 100}});
  EXPECT_EQ(DataNames(sets),
            (std::vector<std::string>{"HRZ00002.001", "HRZ00005.001", "HRZ00004.001", "HRZ00001.001", "HRZ00003.001"}));
  EXPECT_EQ(sets.back().number, 3);
  EXPECT_EQ(sets.back().timeText.str(), rtl::DateTimeText(300));
}

// The list holds 1000 lines; of more, the newest are kept, so that the list opens on the newest
// set (the one the installation has just placed among them).
TEST(SetList, OfMoreThanTheListHoldsTheNewestAreKept) {
  std::vector<bset::FolderName> names;
  for (int i = 0; i < 1500; ++i)  // times 1000..2499 in a shuffled order
    names.push_back({bset::SetName(i).str() + ".001", std::time_t(1000 + (i * 7) % 1500)});
  const auto sets = bset::ListSets(names);
  ASSERT_EQ(sets.size(), 1000u);
  EXPECT_EQ(sets.front().time, 1500);
  EXPECT_EQ(sets.back().time, 2499);
  EXPECT_TRUE(std::is_sorted(sets.begin(), sets.end(), [](auto& a, auto& b) { return a.time < b.time; }));

  // At the edge, of two of equal time the one listed first is the older.
  const auto three = bset::ListSets({{"HRZ00001.001", 5}, {"HRZ00002.001", 1}, {"HRZ00003.001", 3},
                                     {"HRZ00004.001", 5}, {"HRZ00005.001", 3}}, {}, 3);
  EXPECT_EQ(DataNames(three), (std::vector<std::string>{"HRZ00005.001", "HRZ00001.001", "HRZ00004.001"}));
}

// A line stands for a data file and the directory file of its spelling: never one of another
// spelling, and never two lines that read the same.
TEST(SetList, EachLineIsOneDataFileWithTheDirectoryOfItsSpelling) {
  struct Line {
    std::string data, directory;  // directory empty: the line cannot be restored
    bool nameShown;
  };
  struct Case {
    const char* what;
    std::vector<bset::FolderName> names;
    std::vector<Line> lines;
  } cases[] = {
      {"case twins: two sets, two lines told apart by name",
       {{"HRZ00003.001", 10}, {"HRZ00003.W01", 0}, {"hrz00003.001", 20}, {"hrz00003.w01", 0}},
       {{"HRZ00003.001", "HRZ00003.W01", true}, {"hrz00003.001", "hrz00003.w01", true}}},
      {"a data file beside the directory file of another spelling",
       {{"HRZ00003.001", 10}, {"hrz00003.w01", 0}}, {{"HRZ00003.001", "", false}}},
      {"the extension's letter in either case",
       {{"Hrz00004.001", 10}, {"Hrz00004.w01", 0}, {"HRZ00005.001", 11}, {"HRZ00005.w01", 0}},
       {{"Hrz00004.001", "Hrz00004.w01", false}, {"HRZ00005.001", "HRZ00005.w01", false}}},
      {"two directory files of the data file's spelling: which one is not known",
       {{"hrz00003.001", 10}, {"hrz00003.W01", 0}, {"hrz00003.w01", 0}}, {{"hrz00003.001", "", false}}},
      {"a name that is not a set's data file is a line of its own that cannot be restored",
       {{"HRZ00003.001", 10}, {"HRZ00003.002", 20}, {"HRZ00003.W01", 0}, {"HRZ00003.W02", 0}},
       {{"HRZ00003.001", "HRZ00003.W01", true}, {"HRZ00003.002", "", true}}},
      {"two lines that would read the same are one that cannot be restored",
       {{"HRZ00003.001", 10}, {"HRZ00003.W01", 0}, {"HRZ00003.001-copy1", 20}, {"HRZ00003.001-copy2", 20}},
       {{"HRZ00003.001", "HRZ00003.W01", true}, {"HRZ00003.001-copy1", "", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sets = bset::ListSets(c.names);
    ASSERT_EQ(sets.size(), c.lines.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].dataName, c.lines[i].data);
      EXPECT_EQ(sets[i].directoryName, c.lines[i].directory);
      EXPECT_EQ(sets[i].usable(), !c.lines[i].directory.empty()) << sets[i].problem;
      EXPECT_EQ(sets[i].nameShown, c.lines[i].nameShown);
    }
  }
}

TEST(SetList, ATenthCharacterSIsHeardInTheListingsOrder) {
  std::vector<std::string> heard;
  const auto sets = bset::ListSets({{"HRZ00002.S01", 5}, {"HRZ00001.001", 1}, {"HRZABCDE.S01", 0}},
                                   [&](const std::string& n) { heard.push_back(n); });
  EXPECT_EQ(heard, (std::vector<std::string>{"HRZ00002.S01", "HRZABCDE.S01"}));
  EXPECT_EQ(DataNames(sets), (std::vector<std::string>{"HRZ00001.001", "HRZ00002.S01"}));
}

// The tools' argument: a number held by one line, or a data file's name.
TEST(SetList, FindSetByNumberOrName) {
  const auto sets = bset::ListSets({{"HRZ00003.001", 10}, {"HRZ00003.W01", 0}, {"hrz00003.001", 20},
                                    {"hrz00003.w01", 0}, {"HRZ00007.001", 5}, {"HRZ00007.W01", 0},
                                    {"HRZ00008.001", 5}});
  std::string why;
  const bset::SetListEntry* s = bset::FindSet(sets, 7, why);
  ASSERT_NE(s, nullptr) << why;
  EXPECT_EQ(s->dataName, "HRZ00007.001");
  EXPECT_EQ(bset::FindSet(sets, 3, why), nullptr);
  EXPECT_EQ(why, "set 3 is held by 2 data files (HRZ00003.001, hrz00003.001); name the one meant");
  s = bset::FindSet(sets, std::string_view("hrz00003.001"), why);
  ASSERT_NE(s, nullptr) << why;
  EXPECT_EQ(s->directoryName, "hrz00003.w01");
  EXPECT_EQ(bset::FindSet(sets, std::string_view("HRZ00003.w01"), why), nullptr);
  EXPECT_EQ(bset::FindSet(sets, 8, why), nullptr);
  EXPECT_EQ(why, "HRZ00008.001: no directory file HRZ00008.W01 of the same spelling");
  EXPECT_EQ(bset::FindSet(sets, 9, why), nullptr);
  EXPECT_EQ(why, "no set 9");
}

// ---- paths of the directory ----

TEST(SetPaths, OnlyPlainNamesInTheDataFolder) {
  struct Case { const char* path; bool ok; } cases[] = {
      {"\\WKIVROD\\MIT\\STAMM.DAT", true},
      {"\\wkivrod\\mit\\stamm.dat", true},
      {"\\WKIVROD\\MIT\\Mitglied Liste.dat", true},
      {"\\WKIVROD\\MIT\\", false},
      {"\\WKIVROD\\MIT\\..", false},
      {"\\WKIVROD\\MIT\\.", false},
      {"\\WKIVROD\\MIT\\..\\..\\etc\\passwd", false},
      {"\\WKIVROD\\MIT\\SUB\\X.DAT", false},
      {"\\WKIVROD\\MIT\\a/b", false},
      {"\\WKIVROD\\MIT\\C:X", false},
      {"C:\\WKIVROD\\MIT\\STAMM.DAT", false},
      {"D:STAMM.DAT", false},
      {"\\WKIVROD\\STAMM.DAT", false},
      {"\\WKIVROD\\TDB\\text.txt", false},
      {"STAMM.DAT", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bset::PathInDataFolder(c.path), c.ok) << c.path;
  EXPECT_FALSE(bset::PathInDataFolder(std::string("\\WKIVROD\\MIT\\A\0B", 17)));
}

TEST(SetPaths, DirectoryProblems) {
  auto dirWith = [](const char* path, uint16_t recordSize, uint8_t count = 1) {
    SetDirectory d;
    d.setFileCount(count);
    SetDirectoryEntry e;
    e.setPath(path);
    e.setRecordSize(recordSize);
    for (int i = 1; i <= 50; ++i) d.setEntry(i, e);
    return d;
  };
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\A", 10)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\A", 64512, 50)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\..\\x", 10, 0)), "");  // unused entries do not count
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\A", 10, 51)), "");
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\A", 0)), "");
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\A", 64513)), "");
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\..\\x", 10)), "");
  // The restore writes each file under one of these names first: a set file of such a name and the
  // file written under it would overwrite one another.
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\RST01.$$$", 10)), "");
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\wkivrod\\mit\\rst50.$$$", 10)), "");
  EXPECT_NE(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\RST99.$$$", 10)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\RST01.$$", 10)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\XRST01.$$$", 10)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\RSTA1.$$$", 10)), "");
  EXPECT_EQ(bset::DirectoryProblem(dirWith("\\WKIVROD\\MIT\\STAMM.$$$", 10)), "");
}

TEST(SetPaths, TheDataFileHoldsExactlyTheBlocksTheDirectoryCounts) {
  SetDirectory dir;
  dir.setFileCount(3);
  const uint16_t blocks[] = {2, 0, 3};
  for (int i = 1; i <= 50; ++i) {
    SetDirectoryEntry e;
    e.setPath(ShortText<40>::bytes("\\WKIVROD\\MIT\\F" + std::to_string(i)));
    e.setRecordSize(10);
    e.setBlockCount(i <= 3 ? blocks[i - 1] : 7);  // entries after fileCount do not count
    dir.setEntry(i, e);
  }
  const uint64_t whole = 5ull * blockSize;
  struct Case { uint64_t length; bool ok; } cases[] = {
      {whole, true}, {whole - 1, false}, {whole + 1, false}, {whole - blockSize, false},
      {whole + blockSize, false}, {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bset::SetProblem(dir, c.length).empty(), c.ok) << c.length;
  EXPECT_EQ(bset::SetProblem(dir, whole - 1), "the data file holds 122879 bytes; the directory's 5 blocks need 122880");
  dir.setFileCount(2);
  dir.setEntry(1, dir.entry(2));  // no blocks at all: an empty data file
  EXPECT_EQ(bset::SetProblem(dir, 0), "");
  EXPECT_NE(bset::SetProblem(dir, blockSize), "");
  dir.setFileCount(51);  // a directory problem comes first
  EXPECT_NE(bset::SetProblem(dir, 0).find("50"), std::string::npos);
}

// ---- the block decoder ----

TEST(SetBlocks, DecodeEntries) {
  struct Case {
    const char* what;
    std::string head;   // start of the block; the rest is zero
    uint16_t recordSize;
    bset::BlockStatus status;
    std::vector<std::string> records;  // stored bytes handed on
  } cases[] = {
      {"no entries", Bytes({0, 0, 0, 5, 'x'}), 10, bset::BlockStatus::Ok, {}},
      {"empty and short entries", Bytes({0, 3, 0, 2, 'A', 'B', 0, 0, 0, 3, 7, 0, 0}), 5, bset::BlockStatus::Ok,
       {"AB", "", Bytes({7, 0, 0})}},
      {"an entry as long as the record", Bytes({0, 1, 0, 3, 'a', 'b', 'c'}), 3, bset::BlockStatus::Ok, {"abc"}},
      {"an entry longer than the record", Bytes({0, 2, 0, 1, 'a', 0, 4, 'a', 'b', 'c', 'd'}), 3,
       bset::BlockStatus::LengthAboveRecord, {"a"}},
      {"count beyond the entries: zero lengths", Bytes({0, 2, 0, 0}), 3, bset::BlockStatus::Ok, {"", ""}},
  };
  for (const auto& c : cases) {
    std::string block = Padded(c.head, blockSize);
    std::vector<std::string> got;
    bset::BlockStatus st = bset::DecodeBlock(reinterpret_cast<const uint8_t*>(block.data()), c.recordSize,
                                             [&](const uint8_t* p, uint16_t n) {
                                               got.emplace_back(reinterpret_cast<const char*>(p), n);
                                               return true;
                                             });
    EXPECT_EQ(st, c.status) << c.what;
    EXPECT_EQ(got, c.records) << c.what;
  }
}

TEST(SetBlocks, NothingIsReadPastTheBlock) {
  // A count that would need more entries than fit, entries of zero length: 12287 fit after the
  // count; one more runs out of the block.
  std::string block = Padded(Bytes({0xFF, 0xFF}), blockSize);
  int seen = 0;
  EXPECT_EQ(bset::DecodeBlock(reinterpret_cast<const uint8_t*>(block.data()), 10,
                              [&](const uint8_t*, uint16_t) { return ++seen, true; }),
            bset::BlockStatus::LengthPastBlock);
  EXPECT_EQ(seen, (blockSize - 2) / 2);

  // A length whose bytes end beyond the block.
  block = Padded(Bytes({0, 2, 0x5F, 0xFB}), blockSize);  // 24571 bytes fit; the next length field is cut
  seen = 0;
  EXPECT_EQ(bset::DecodeBlock(reinterpret_cast<const uint8_t*>(block.data()), 65535,
                              [&](const uint8_t*, uint16_t) { return ++seen, true; }),
            bset::BlockStatus::LengthPastBlock);
  EXPECT_EQ(seen, 1);
  block = Padded(Bytes({0, 1, 0x5F, 0xFD}), blockSize);  // 24573 bytes after 4 header bytes: one too many
  EXPECT_EQ(bset::DecodeBlock(reinterpret_cast<const uint8_t*>(block.data()), 65535,
                              [&](const uint8_t*, uint16_t) { return true; }),
            bset::BlockStatus::LengthPastBlock);
}

TEST(SetBlocks, RecordBuilderClearsWhatAShorterRecordLeaves) {
  std::array<uint8_t, 8> buf;
  buf.fill(0xEE);
  bset::RecordBuilder b(buf.data(), 6);
  auto full = [&](const std::string& stored) {
    return std::string(reinterpret_cast<const char*>(b.Build(reinterpret_cast<const uint8_t*>(stored.data()),
                                                             uint16_t(stored.size()))),
                       6);
  };
  EXPECT_EQ(full("abcdef"), "abcdef");
  EXPECT_EQ(full("x"), Padded("x", 6));
  EXPECT_EQ(full(""), Zeros(6));
  EXPECT_EQ(full(Bytes({9, 0, 0})), Padded(Bytes({9}), 6));
}

// ---- the writer ----

TEST(SetWriterTest, WritesTheHandLayout) {
  fs::path dir = fs::temp_directory_path() / ("kivro-bset-" + std::to_string(::getpid()));
  WriteSet(dir, 3, {{"\\WKIVROD\\MIT\\A.DAT", 5, {"AB", "", Bytes({7})}}}, 0x01020304);
  // The writer stores records without trailing zeros; the hand block stores the last one with
  // two, so the expected block is the hand block with that entry cut to one byte.
  std::string block = Padded(Bytes({0, 3, 0, 2, 'A', 'B', 0, 0, 0, 1, 7}), blockSize);
  EXPECT_TRUE(SameBytes(ReadHost(dir / "HRZ00003.001"), block));
  EXPECT_TRUE(SameBytes(ReadHost(dir / "HRZ00003.W01"), HandDirectory(1)));
  fs::remove_all(dir);
}

// A sink of the caller's gets the blocks the host file gets, and a sink that fails stops the writer
// with its reason.
TEST(SetWriterTest, ASinkTakesTheBlocksOfTheDataFile) {
  struct Memory : bset::SetSink {
    std::string bytes;
    std::size_t room = std::string::npos;
    bool Write(const uint8_t* b, std::size_t n, std::string& error) override {
      if (bytes.size() + n > room) {
        error = "no room";
        return false;
      }
      bytes.append(reinterpret_cast<const char*>(b), n);
      return true;
    }
  } sink;
  bset::SetWriter w;
  ASSERT_TRUE(w.Open(sink));
  ASSERT_TRUE(w.BeginFile("\\WKIVROD\\MIT\\A.DAT", 5));
  for (std::string rec : {Padded("AB", 5), Zeros(5), Padded(Bytes({7, 0, 0}), 5)})
    ASSERT_TRUE(w.AddRecord(reinterpret_cast<const uint8_t*>(rec.data())));
  ASSERT_TRUE(w.Complete(0x01020304)) << w.error();
  EXPECT_EQ(sink.bytes, Padded(Bytes({0, 3, 0, 2, 'A', 'B', 0, 0, 0, 1, 7}), blockSize));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.directory().bytes.data()), SetDirectory::size), HandDirectory(1));

  Memory full;
  full.room = blockSize;  // one block fits, not two
  bset::SetWriter v;
  ASSERT_TRUE(v.Open(full));
  std::string rec(20000, 'r');
  ASSERT_TRUE(v.BeginFile("\\WKIVROD\\MIT\\B.DAT", 20000));
  ASSERT_TRUE(v.AddRecord(reinterpret_cast<const uint8_t*>(rec.data())));
  ASSERT_TRUE(v.AddRecord(reinterpret_cast<const uint8_t*>(rec.data())));  // a second block
  EXPECT_FALSE(v.Complete(0));
  EXPECT_EQ(v.error(), "no room");
}

TEST(SetWriterTest, FilesStartInNewBlocksAndBlocksFill) {
  fs::path dir = fs::temp_directory_path() / ("kivro-bset-" + std::to_string(::getpid()));
  // 200-byte records of 200 non-zero bytes: 202 bytes an entry, 121 to a block.
  std::vector<std::string> big(250, std::string(200, 'x'));
  WriteSet(dir, 1, {{"\\WKIVROD\\MIT\\BIG.DAT", 200, big}, {"\\WKIVROD\\MIT\\EMPTY.DAT", 10, {}},
                    {"\\WKIVROD\\MIT\\ONE.DAT", 10, {"z"}}});
  std::string data = ReadHost(dir / "HRZ00001.001");
  SetDirectory d;
  std::string raw = ReadHost(dir / "HRZ00001.W01");
  ASSERT_EQ(raw.size(), SetDirectory::size);
  std::memcpy(d.bytes.data(), raw.data(), raw.size());
  EXPECT_EQ(d.fileCount(), 3);
  EXPECT_EQ(d.entry(1).blockCount(), 3);  // 121 + 121 + 8
  EXPECT_EQ(d.entry(2).blockCount(), 0);
  EXPECT_EQ(d.entry(3).blockCount(), 1);
  EXPECT_EQ(d.progressDivisorField(), 2);  // 251 records / 100
  ASSERT_EQ(data.size(), 4u * blockSize);
  EXPECT_EQ(GetBE16(reinterpret_cast<const uint8_t*>(data.data())), 121);
  EXPECT_EQ(GetBE16(reinterpret_cast<const uint8_t*>(data.data()) + 2 * blockSize), 8);
  EXPECT_EQ(data.substr(3 * blockSize, 5), Bytes({0, 1, 0, 1, 'z'}));
  fs::remove_all(dir);
}

TEST(SetWriterTest, Refusals) {
  fs::path dir = fs::temp_directory_path() / ("kivro-bset-r-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bset::SetWriter w;
  ASSERT_TRUE(w.Open((dir / "HRZ00001.001").string()));
  EXPECT_FALSE(w.BeginFile("C:\\WKIVROD\\MIT\\X", 10));
  EXPECT_FALSE(w.BeginFile("\\WKIVROD\\MIT\\..\\X", 10));
  EXPECT_FALSE(w.BeginFile("\\WKIVROD\\MIT\\X", 0));
  EXPECT_FALSE(w.BeginFile("\\WKIVROD\\MIT\\Rst07.$$$", 10));  // the restore's own name
  EXPECT_FALSE(w.BeginFile("\\WKIVROD\\MIT\\" + std::string(30, 'N'), 10));  // 43 characters
  ASSERT_TRUE(w.BeginFile("\\WKIVROD\\MIT\\X", 30000));
  std::string rec(30000, 'q');
  EXPECT_FALSE(w.AddRecord(reinterpret_cast<const uint8_t*>(rec.data())));  // 30000 bytes do not fit a block
  EXPECT_NE(w.error().find("does not fit"), std::string::npos);
  rec.assign(30000, '\0');
  rec[24571] = 'q';  // 24572 stored bytes fill a block exactly
  EXPECT_TRUE(w.AddRecord(reinterpret_cast<const uint8_t*>(rec.data()))) << w.error();
  for (int i = 2; i <= 50; ++i) ASSERT_TRUE(w.BeginFile("\\WKIVROD\\MIT\\F" + std::to_string(i), 1)) << i;
  EXPECT_FALSE(w.BeginFile("\\WKIVROD\\MIT\\F51", 1));
  fs::remove_all(dir);
}

// ---- sets on a drive ----

class SetOnDrive : public ::testing::Test {
 protected:
  SetOnDrive() : drives_("CD") {}
  void SetUp() override {
    support::ResetProcessState();
    fs::create_directories(D() / "WKIVROD" / "MIT");
    rtl::ChDir("D:\\");
    ASSERT_EQ(rtl::IOResult(), 0);
  }
  void TearDown() override { support::ResetProcessState(); }
  fs::path C() const { return drives_.drive('C'); }
  fs::path D() const { return drives_.drive('D'); }
  fs::path Backup() const { return C() / "WSICH-KIVROD"; }
  fs::path Mit() const { return D() / "WKIVROD" / "MIT"; }

  // Restores the open set; the first fault, or None.
  RestoreResult RestoreAll() { return RestoreSet([] {}); }

  support::TempDrives drives_;
};

TEST_F(SetOnDrive, FilesComeBackByteForByte) {
  std::vector<FileSpec> files = {
      {"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {Padded("\x03" "1.2", 7) + "\x01"}},
      {"\\WKIVROD\\MIT\\Z.DAT", 5, {"", Bytes({7}), "abcde", "ab"}},  // lengths 0, 1, 5, 2
      {"\\WKIVROD\\MIT\\EMPTY.DAT", 20, {}},
  };
  WriteSet(Backup(), 4, files);
  ASSERT_TRUE(OpenBackupSet(4, 'C'));
  EXPECT_EQ(setName, "HRZ00004");
  EXPECT_EQ(RestoreAll().fault, RestoreFault::None);
  EXPECT_TRUE(SameBytes(ReadHost(Mit() / "STAMM.DAT"), files[0].content()));
  EXPECT_TRUE(SameBytes(ReadHost(Mit() / "Z.DAT"), files[1].content()));
  ASSERT_TRUE(fs::exists(Mit() / "EMPTY.DAT"));
  EXPECT_EQ(fs::file_size(Mit() / "EMPTY.DAT"), 0u);
}

TEST_F(SetOnDrive, HandWrittenSetWithAStoredZeroTail) {
  WriteHost(Backup() / "HRZ00009.001", HandBlock());
  WriteHost(Backup() / "HRZ00009.W01", HandDirectory());
  WriteHost(Mit() / "a.dat", "old contents, longer than the restored file");  // replaced, any case
  ASSERT_TRUE(OpenBackupSet(9, 'C'));
  EXPECT_EQ(RestoreAll().fault, RestoreFault::None);
  EXPECT_TRUE(SameBytes(ReadHost(Mit() / "a.dat"), Padded("AB", 5) + Zeros(5) + Padded(Bytes({7}), 5)));
}

TEST_F(SetOnDrive, BlockCountZeroAndEntryCountZero) {
  // File 1 has no blocks; file 2 has one block that holds no entry.
  std::string dir = HandDirectory();
  dir[0] = 2;
  dir[8 + 46] = 0;  // entry 1: no blocks
  std::string e2 = dir.substr(8, 48);
  e2[1] = 18;
  e2.replace(2, 18, "\\WKIVROD\\MIT\\B.DAT");
  e2[46] = 1;
  dir.replace(8 + 48, 48, e2);
  WriteHost(Backup() / "HRZ00001.001", Zeros(blockSize));
  WriteHost(Backup() / "HRZ00001.W01", dir);
  ASSERT_TRUE(OpenBackupSet(1, 'C'));
  EXPECT_EQ(RestoreAll().fault, RestoreFault::None);
  EXPECT_EQ(fs::file_size(Mit() / "A.DAT"), 0u);
  EXPECT_EQ(fs::file_size(Mit() / "B.DAT"), 0u);
}

TEST_F(SetOnDrive, OpenFailsWithoutEitherFileOrWithABadDirectory) {
  WriteSet(Backup(), 2, {{"\\WKIVROD\\MIT\\A.DAT", 5, {"a"}}});
  std::string goodDir = ReadHost(Backup() / "HRZ00002.W01");
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"no directory file", [&] { fs::remove(Backup() / "HRZ00002.W01"); }},
      {"short directory file", [&] { WriteHost(Backup() / "HRZ00002.W01", goodDir.substr(0, 2407)); }},
      {"no data file", [&] { fs::remove(Backup() / "HRZ00002.001"); }},
      {"path with a drive letter",
       [&] {
         std::string d = goodDir;
         d[9] = 20;
         d.replace(10, 20, "C:\\WKIVROD\\MIT\\A.DAT");
         WriteHost(Backup() / "HRZ00002.W01", d);
       }},
      {"path climbing out",
       [&] {
         std::string d = goodDir;
         d[9] = 21;
         d.replace(10, 21, "\\WKIVROD\\MIT\\..\\..\\x");
         WriteHost(Backup() / "HRZ00002.W01", d);
       }},
      {"a file named as one of the restore's temporary files",
       [&] {
         std::string d = goodDir;
         d[9] = 22;
         d.replace(10, 22, "\\WKIVROD\\MIT\\RST02.$$$");
         WriteHost(Backup() / "HRZ00002.W01", d);
       }},
      {"51 files", [&] {
         std::string d = goodDir;
         d[0] = 51;
         WriteHost(Backup() / "HRZ00002.W01", d);
       }},
  };
  for (const auto& c : cases) {
    WriteSet(Backup(), 2, {{"\\WKIVROD\\MIT\\A.DAT", 5, {"a"}}});
    c.damage();
    EXPECT_FALSE(OpenBackupSet(2, 'C')) << c.what;
    EXPECT_FALSE(setFile.isOpen()) << c.what;
    EXPECT_EQ(rtl::IOResult(), 0) << c.what;  // nothing left pending
  }
  EXPECT_FALSE(fs::exists(Mit() / "A.DAT"));
  EXPECT_FALSE(fs::exists(C() / "x"));
  EXPECT_FALSE(OpenBackupSet(2, 'Q'));  // no such drive
}

TEST_F(SetOnDrive, DamagedDataFilesFailWithoutOverrun) {
  std::vector<std::string> recs(600, std::string(100, 'r'));
  WriteSet(Backup(), 5, {{"\\WKIVROD\\MIT\\STAMM.DAT", 100, recs}});
  const std::string good = ReadHost(Backup() / "HRZ00005.001");
  ASSERT_EQ(good.size(), 3u * blockSize);  // 240 records of 102 stored bytes to a block
  struct Case {
    const char* what;
    std::string data;
    RestoreFault fault;
  } cases[] = {
      {"length above the record size", [&] {
         std::string d = good;
         d[blockSize + 2] = 0, d[blockSize + 3] = 101;
         return d;
       }(), RestoreFault::BadBlock},
      {"length past the block", [&] {
         std::string d = good;
         d[blockSize] = char(0xFF), d[blockSize + 1] = char(0xFF);  // count far beyond the entries
         return d;
       }(), RestoreFault::BadBlock},
  };
  for (const auto& c : cases) {
    WriteHost(Backup() / "HRZ00005.001", c.data);
    ASSERT_TRUE(OpenBackupSet(5, 'C')) << c.what;
    RestoreResult r = RestoreAll();
    EXPECT_EQ(r.fault, c.fault) << c.what;
    rtl::Close(dataFile);
    rtl::Close(setFile);
    rtl::IOResult();
  }
}

// A data file of another length than the directory's blocks is refused before anything is
// written: cut anywhere, or longer by a byte or a block.
TEST_F(SetOnDrive, EveryDataFileOfAnotherLengthIsRefusedAtOpen) {
  std::vector<std::string> recs;
  for (int i = 0; i < 400; ++i) recs.push_back(std::string(1 + i % 60, char('a' + i % 26)));
  WriteSet(Backup(), 6, {{"\\WKIVROD\\MIT\\A.DAT", 64, recs}, {"\\WKIVROD\\MIT\\B.DAT", 3, {"x", "yz"}}});
  const std::string good = ReadHost(Backup() / "HRZ00006.001");
  std::vector<std::string> variants;
  for (std::size_t at = 0; at < good.size(); at += 997) variants.push_back(good.substr(0, at));
  for (std::size_t b = blockSize; b < good.size(); b += blockSize)
    for (std::size_t d : {b - 2, b - 1, b, b + 1, b + 2}) variants.push_back(good.substr(0, d));
  variants.push_back(good.substr(0, good.size() - 1));
  variants.push_back(good + "x");
  variants.push_back(good + Zeros(blockSize));
  for (const std::string& v : variants) {
    WriteHost(Backup() / "HRZ00006.001", v);
    EXPECT_FALSE(OpenBackupSet(6, 'C')) << v.size();
    EXPECT_FALSE(setFile.isOpen()) << v.size();
    EXPECT_EQ(rtl::IOResult(), 0) << v.size();
  }
  EXPECT_TRUE(fs::is_empty(Mit()));
  WriteHost(Backup() / "HRZ00006.001", good);
  ASSERT_TRUE(OpenBackupSet(6, 'C'));
  EXPECT_EQ(RestoreAll().fault, RestoreFault::None);
  EXPECT_EQ(ReadHost(Mit() / "B.DAT"), Bytes({'x', 0, 0, 'y', 'z', 0}));
}

// What an unfinished restore left: its temporary files, and with its plan the files it had already
// put in place (their temporary file is gone). They go before the next restore writes; the data
// folder's other files, and a file the plan names that was never replaced, stay.
TEST_F(SetOnDrive, TheLeftoversOfAnUnfinishedRestoreAreRemoved) {
  SetDirectory plan;  // A.DAT, B.DAT, then the master file
  plan.setFileCount(3);
  for (std::size_t i = 1; i <= 3; ++i) {
    SetDirectoryEntry e;
    e.setPath(ShortText<40>::bytes("\\WKIVROD\\MIT\\" + std::string(i == 1 ? "A.DAT" : i == 2 ? "B.DAT" : "STAMM.DAT")));
    e.setRecordSize(4);
    plan.setEntry(i, e);
  }
  const std::string whole(reinterpret_cast<const char*>(plan.bytes.data()), SetDirectory::size);
  SetDirectory outside = plan;
  SetDirectoryEntry catalog = outside.entry(1);
  catalog.setPath("\\WKIVROD\\TDB\\text.txt");
  outside.setEntry(1, catalog);
  const std::string elsewhere(reinterpret_cast<const char*>(outside.bytes.data()), SetDirectory::size);
  struct Case {
    const char* what;
    std::string plan;  // empty: none
    std::vector<std::string> files;
    std::vector<std::string> left;
  } cases[] = {
      {"files written, no plan", "", {"RST01.$$$", "rst02.$$$", "RST03.$$$", "A.DAT"}, {"A.DAT"}},
      {"plan written, no file in place yet", whole, {"RST01.$$$", "RST02.$$$", "RST03.$$$", "A.DAT", "B.DAT"},
       {"A.DAT", "B.DAT"}},
      {"killed between the renames", whole, {"A.DAT", "RST02.$$$", "RST03.$$$", "B.DAT"}, {"B.DAT"}},
      {"every file but the master in place", whole, {"A.DAT", "B.DAT", "RST03.$$$"}, {}},
      {"every file in place, the plan not yet erased", whole, {"A.DAT", "B.DAT", "STAMM.DAT"}, {}},
      {"the plan cut short: nothing was in place", whole.substr(0, 1000), {"RST01.$$$", "A.DAT"}, {"A.DAT"}},
      {"a plan that names a file outside the data folder is none", elsewhere, {"A.DAT"}, {"A.DAT"}},
      {"names that only look like the restore's", "", {"RST1.$$$", "RSTAB.$$$", "RST01.$$", "XRST01.$$$"},
       {"RST01.$$", "RST1.$$$", "RSTAB.$$$", "XRST01.$$$"}},
  };
  const fs::path catalogFile = D() / "WKIVROD" / "TDB" / "text.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    WriteHost(catalogFile, "catalog");
    fs::remove(D() / "WKIVROD" / "MIT.$$$");
    if (!c.plan.empty()) WriteHost(D() / "WKIVROD" / "MIT.$$$", c.plan);
    for (const auto& f : c.files) WriteHost(Mit() / f, f);
    WriteHost(Mit() / "OTHER.DAT", "not the restore's");
    EXPECT_EQ(DropUnfinishedRestore(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Mit())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = c.left;
    want.push_back("OTHER.DAT");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "MIT.$$$"));
    EXPECT_EQ(ReadHost(catalogFile), "catalog");
    for (const auto& f : c.left) EXPECT_TRUE(SameBytes(ReadHost(Mit() / f), f));
  }
}

TEST_F(SetOnDrive, ListingOrderAndSkippedNames) {
  fs::create_directories(Backup());
  auto touch = [&](const char* name, int64_t secondsAgo) {
    WriteHost(Backup() / name, "x");
    fs::last_write_time(Backup() / name, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  touch("HRZ00003.001", 300);
  touch("hrz00001.001", 100);
  touch("HRZ00002.001", 200);
  touch("HRZ00001.W01", 50);
  touch("HRZ00004.W01", 10);  // a directory file without its data file
  touch("HRZ1.001", 10);
  touch("HRZ0X001.001", 10);
  touch("README.TXT", 10);
  fs::create_directories(Backup() / "HRZ00099.001.d");  // a folder whose name looks like a set: tenth char "0"
  fs::last_write_time(Backup() / "HRZ00099.001.d", fs::file_time_type::clock::now() - std::chrono::seconds(1000));

  std::vector<bset::SetListEntry> sets = ListBackupSets('C');
  std::vector<int32_t> order;
  for (const auto& s : sets) order.push_back(s.number);
  EXPECT_EQ(order, (std::vector<int32_t>{99, 3, 2, 1}));  // folders count too: every attribute
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().timeText.length(), 19u);
  EXPECT_EQ(sets.back().timeText.str(), rtl::DateTimeText(sets.back().time));

  EXPECT_TRUE(ListBackupSets('D').empty());  // no backup folder
  EXPECT_TRUE(ListBackupSets('Q').empty());  // no drive
}

TEST_F(SetOnDrive, EqualTimesKeepTheFolderListingOrder) {
  fs::create_directories(Backup());
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int n : {5, 1, 4, 2, 3}) {
    std::string name = bset::SetName(n).str() + ".001";
    WriteHost(Backup() / name, "x");
    fs::last_write_time(Backup() / name, when);
  }
  std::vector<int32_t> listed;  // the order in which the folder listing returns them
  rtl::SearchRec rec;
  for (int r = rtl::FindFirst("C:\\WSICH-KIVROD\\*.*", rtl::faAnyFile, rec); r == 0; r = rtl::FindNext(rec))
    if (bset::ClassifyName(rec.name).kind == bset::NameKind::DataFile) listed.push_back(bset::ClassifyName(rec.name).number);
  rtl::FindClose(rec);
  std::vector<int32_t> order;
  for (const auto& s : ListBackupSets('C')) order.push_back(s.number);
  EXPECT_EQ(order, listed);
}
