// The package layout: records against bytes written by hand, the block reader on sound, short and
// malformed data, and the writer that kivro-pack uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/installer/package_format.h"
#include "support/host_files.h"
#include "support/package_bytes.h"
#include "support/piece_source.h"
#include "support/temp_folder.h"
#include "writers/installer/packagewriter.h"

namespace fs = std::filesystem;
using packagebytes::Entry;

namespace {

using support::ReadHost;
using support::TempFolder;
using support::WriteHost;

// Copies the first packageDirectorySize bytes of the string into a fresh record, so the string
// must hold at least that many bytes. The hand-made 1891-byte string below compares equal to a
// whole written record, which puts the record at 1891 bytes: one count byte plus 30 entries of 63
// bytes.
PackageDirectory DirectoryFrom(const std::string& bytes) {
  PackageDirectory d;
  std::copy(bytes.begin(), bytes.begin() + packageDirectorySize, d.bytes.begin());
  return d;
}

// Collects the bytes of each block read as ok. last keeps the status of the final next() call, so
// it stays ok only when all n blocks were read.
struct ReadResult {
  std::vector<std::string> blocks;
  PackageBlockStatus last = PackageBlockStatus::ok;
};
// Reads up to n blocks; stops at the first that is not ok.
ReadResult ReadBlocks(PackageSource& src, std::size_t n) {
  // The reader pulls from src; each ReadBlocks call builds its own reader over the source it is
  // given.
  PackageBlockReader r(src);
  ReadResult out;
  for (std::size_t i = 0; i < n; ++i) {
    out.last = r.next();
    if (out.last != PackageBlockStatus::ok) break;
    // Copies length() bytes from data() into a string, so the blocks are later compared by value
    // with the expected ones.
    out.blocks.emplace_back(reinterpret_cast<const char*>(r.data()), r.length());
  }
  return out;
}

}  // namespace

// An entry is 63 bytes: one length byte, 60 name bytes and a two-byte little-endian block count.
// Entry k starts at 1 + (k - 1) * 63, and 1 + 30 * 63 gives the 1891 bytes of the record.
TEST(PackageRecords, FieldsSitAtTheirOffsets) {
  // Entry 2 of a hand-made directory: name at byte 1 + 63 + 1, block count at 1 + 63 + 61.
  std::string raw(1891, '\0');
  raw[0] = 2;
  raw[1] = 3;
  raw.replace(2, 3, "a.b");
  // Little-endian: low byte 0x34 at offset 62 and high byte 0x12 at offset 63 read back as 0x1234.
  raw[62] = char(0x34);
  raw[63] = char(0x12);
  raw[64] = 14;
  // 14 bytes, as the length byte at offset 64 says. The \xE4 is one raw byte, and the name is kept
  // byte for byte with no text conversion.
  raw.replace(65, 14, "\\WKIVROD\\\xE4.txt");
  raw[125] = char(0xFF);
  raw[126] = char(0xFF);
  PackageDirectory d = DirectoryFrom(raw);
  EXPECT_EQ(d.count(), 2);
  EXPECT_EQ(d.entry(1).name().str(), "a.b");
  EXPECT_EQ(d.entry(1).blockCount(), 0x1234);
  EXPECT_EQ(d.entry(2).name().str(), "\\WKIVROD\\\xE4.txt");
  EXPECT_EQ(d.entry(2).blockCount(), 65535);
  // Entry 3 was never written, so its zero length byte reads as 0.
  EXPECT_EQ(d.entry(3).nameLength(), 0);
  // Outside 1..30 there is no entry, only an empty one.
  EXPECT_TRUE(d.entry(0).name().empty());
  // Index 31 lies past the 30 entries the record holds.
  EXPECT_TRUE(d.entry(31).name().empty());

  // Written back field by field, the same bytes come out.
  PackageDirectory w;
  // raw is zero everywhere but the fields set above. The whole-record comparison below therefore
  // holds only if the setters touch just their own fields and a fresh record starts all zero.
  w.setCount(2);
  PackageEntry e1, e2;
  e1.setName(ShortText<60>::bytes("a.b"));
  e1.setBlockCount(0x1234);
  e2.setName(ShortText<60>::bytes("\\WKIVROD\\\xE4.txt"));
  e2.setBlockCount(65535);
  w.setEntry(1, e1);
  w.setEntry(2, e2);
  // Compares the full record, not just the fields, so stray bytes anywhere would fail the test.
  EXPECT_TRUE(std::string(w.bytes.begin(), w.bytes.end()) == raw);
}

TEST(PackageRecords, EntryThirtyEndsTheRecord) {
  // Only entry 30 is filled. The third Entry field becomes the block count, as the expectation of
  // 7 shows.
  std::vector<Entry> entries(30);
  entries[29] = {"\\last.txt", {}, 7};
  std::string raw = packagebytes::Directory(entries);
  PackageDirectory d = DirectoryFrom(raw);
  EXPECT_EQ(d.entry(30).name().str(), "\\last.txt");
  EXPECT_EQ(d.entry(30).blockCount(), 7);
  // Entry 30 starts at 1 + 29 * 63 = 1828, so its count sits at 1828 + 61 = 1889 and 1890. The
  // value 7 fits the low byte, and index 1890 is the last of the 1891 bytes.
  EXPECT_EQ(uint8_t(raw[1890]), 0);  // high byte of entry 30's block count is the record's last
}

TEST(PackageRecords, CheckRefusesWhatDoesNotFitTheRecord) {
  struct Case {
    const char* what;
    std::string raw;
    bool sound;
  };
  // The fourth Entry field is written as the name length byte regardless of the name, which the 61
  // and 200 cases rely on to make lengths the name does not have.
  std::vector<Entry> thirty(30, Entry{"x", {}, {}, {}});
  Entry longName{"y", {}, {}, 61};
  Entry longUnused{"", {}, {}, 200};
  // The count may run from 0 to 30. A name length above 60 is refused only in an entry the count
  // covers: the 200 sits in entry 2 while the count is 1.
  const Case cases[] = {
      {"count 0", packagebytes::Directory({}), true},
      {"count 30", packagebytes::Directory(thirty), true},
      {"count 31", packagebytes::Directory(thirty, 31), false},
      {"count 255", packagebytes::Directory({}, 255), false},
      {"name length 60", packagebytes::Directory({Entry{std::string(60, 'n')}}), true},
      {"name length 61 in use", packagebytes::Directory({longName}), false},
      {"name length 200 after the count", packagebytes::Directory({Entry{"a"}, longUnused}, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty text from the check means the record is sound. On failure the check's own text is
    // printed.
    EXPECT_EQ(CheckPackageDirectory(DirectoryFrom(c.raw)).empty(), c.sound) << CheckPackageDirectory(DirectoryFrom(c.raw));
  }
  // A name length above 60 never reads past the entry's name field.
  EXPECT_EQ(DirectoryFrom(packagebytes::Directory({longName})).entry(1).name().length(), 60u);
}

// Relative names and ".." climbs stay on the drive. Drive letters, a colon stream suffix, network
// names with either slash and an embedded NUL byte are refused.
TEST(PackageRecords, NamesThatLeaveTheDriveAreRefused) {
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {"\\WKIVROD\\TDB\\text.txt", true},
      {"relative.txt", true},
      {"..\\..\\x", true},  // collapsed at the drive's root by the path layer
      {"\\..\\..\\etc\\x", true},
      {"C:\\WKIVROD\\x", false},
      {"Z:\\etc\\passwd", false},
      {"d:x", false},
      {"\\WKIVROD\\a.txt:stream", false},
      {"\\\\host\\share\\x", false},
      {"//host/share/x", false},
      {std::string("\\WKIVROD\\a\0b", 12), false},
  };
  // On failure the name is printed, so a failing case can be found without its index.
  for (const Case& c : cases) EXPECT_EQ(PackageNameStaysOnDrive(c.name), c.stays) << c.name;
}

TEST(PackageBlocks, ReadsBlocksAcrossEntriesWhateverTheReadSizes) {
  // Lengths 0, 1, 16383, 16384 and one in between; read by sources of every granularity.
  std::vector<std::string> blocks = {"", "a", packagebytes::Pattern(16383, 1), packagebytes::Pattern(16384, 2),
                                     packagebytes::Pattern(300, 3), ""};
  // Each block is a little-endian 16-bit length followed by that many bytes, as the hand-built
  // block in the tooLong test shows.
  std::string data;
  for (auto& b : blocks) data += packagebytes::Block(b);
  // The reader is asked for exactly blocks.size() blocks, so these bytes are never reached.
  data += "trailing bytes are ignored";
  // Steps 1, 2 and 3 split the two-byte length prefix and the bodies across pieces. 16385 is one
  // more than the largest block. data.size() hands over everything at once.
  for (std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(16385), data.size()}) {
    SCOPED_TRACE(step);
    support::PieceSource src(data, step);
    // ReadBlocks stops early on any status but ok, so the ASSERT also catches a piece boundary the
    // reader mishandles.
    ReadResult r = ReadBlocks(src, blocks.size());
    ASSERT_EQ(r.last, PackageBlockStatus::ok);
    EXPECT_EQ(r.blocks, blocks);
  }
}

// Every prefix from 0 to size - 1 must end in truncated. The cut may fall inside a length prefix,
// inside a body, or right after a whole block when a further block is still expected.
TEST(PackageBlocks, EveryTruncationIsReportedNeverReadPast) {
  std::vector<std::string> blocks = {packagebytes::Pattern(5000, 4), "", packagebytes::Pattern(16384, 5)};
  std::string data;
  for (auto& b : blocks) data += packagebytes::Block(b);
  for (std::size_t cut = 0; cut < data.size(); ++cut) {
    // A fresh copy of exactly the prefix, so a read past it is seen by the sanitizers.
    std::unique_ptr<char[]> prefix(new char[cut ? cut : 1]);
    std::memcpy(prefix.get(), data.data(), cut);
    MemoryPackageSource src(std::string_view(prefix.get(), cut));
    ReadResult r = ReadBlocks(src, blocks.size());
    ASSERT_EQ(r.last, PackageBlockStatus::truncated) << "cut at " << cut;
    // Only the blocks read before the truncation are compared. Each must equal its original in
    // full.
    for (std::size_t i = 0; i < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i], blocks[i]);
  }
}

// For each length above 16384 the reader returns tooLong on the length prefix alone. It reports
// the value through badLength() and leaves length() at 0.
TEST(PackageBlocks, ALengthAbove16384IsRefusedBeforeItsData) {
  for (uint32_t len : {16385u, 40000u, 65535u}) {
    // The full body follows the bad prefix, so the refusal cannot come from missing data.
    std::string data = packagebytes::Block("ok") + packagebytes::Le16(len) + std::string(len, 'x');
    MemoryPackageSource src(data);
    PackageBlockReader r(src);
    ASSERT_EQ(r.next(), PackageBlockStatus::ok);
    EXPECT_EQ(r.next(), PackageBlockStatus::tooLong);
    EXPECT_EQ(r.badLength(), len);
    EXPECT_EQ(r.length(), 0);
  }
}

TEST(PackageWriter, WritesTheBytesOfTheLayout) {
  TempFolder t{"kivro-pkfmt"};
  const std::string catalog = ReadHost(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt");
  // 2 * 16384 + 1 bytes give three blocks: two full ones and one of a single byte. exact fills
  // exactly one block, and the empty file gives no block.
  std::string big = packagebytes::Pattern(2 * 16384 + 1, 9);
  std::string exact = packagebytes::Pattern(16384, 10);
  WriteHost(t.path() / "cat", catalog);
  WriteHost(t.path() / "big", big);
  WriteHost(t.path() / "exact", exact);
  WriteHost(t.path() / "empty", "");
  std::vector<PackageInput> in = {
      {"\\wkivrod\\tdb\\TEXT.TXT", (t.path() / "cat").string()},  // the catalog, in any case
      {"\\WKIVROD\\big.bin", (t.path() / "big").string()},
      {"\\WKIVROD\\exact.bin", (t.path() / "exact").string()},
      {"\\WKIVROD\\Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf", (t.path() / "empty").string()},
  };
  fs::create_directory(t.path() / "out");
  std::string error;
  // The writer puts its files into the folder given, which must already exist.
  ASSERT_TRUE(WritePackage((t.path() / "out").string(), in, error)) << error;

  std::vector<Entry> expected = {
      {"\\wkivrod\\tdb\\TEXT.TXT", packagebytes::Blocks(catalog)},
      {"\\WKIVROD\\big.bin", packagebytes::Blocks(big)},
      {"\\WKIVROD\\exact.bin", {exact}},
      {"\\WKIVROD\\Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf", {}},
  };
  // Both output files must equal the bytes built by hand from the same entries: the directory
  // record and the concatenated blocks.
  EXPECT_TRUE(ReadHost(t.path() / "out" / "k_ivroD.000") == packagebytes::Directory(expected));
  EXPECT_TRUE(ReadHost(t.path() / "out" / "k_ivroD.dat") == packagebytes::Data(expected));
  // After a successful write no ".part" file is left beside the package.
  EXPECT_FALSE(fs::exists(t.path() / "out" / "k_ivroD.000.part"));
}

TEST(PackageWriter, RefusesWhatThePackageCannotHoldAndWritesNothing) {
  TempFolder t{"kivro-pkfmt"};
  WriteHost(t.path() / "f", "x");
  const std::string f = (t.path() / "f").string();
  WriteHost(t.path() / "catalog", ReadHost(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt"));
  const std::string k = (t.path() / "catalog").string();
  // A sparse file one byte too large for 65,535 full blocks.
  {
    // The unnamed ofstream creates the file and closes it at the end of the statement, before
    // resize_file runs.
    std::ofstream(t.path() / "huge", std::ios::binary);
    // 65535 * 16384 = 1,073,725,440, so one more byte needs a 65,536th block, more than a 16-bit
    // count holds. resize_file may leave the file sparse.
    fs::resize_file(t.path() / "huge", uint64_t(65535) * 16384 + 1);
  }
  const std::string cat = packageCatalogName;
  struct Case {
    const char* what;
    std::vector<PackageInput> in;
    const char* says;
  };
  // Thirty-one entries with distinct names and the catalog first, so the count is the only fault.
  std::vector<PackageInput> many(31, PackageInput{"\\x", f});
  for (std::size_t i = 1; i < many.size(); ++i) many[i].name = "\\x" + std::to_string(i);
  many[0] = {cat, k};
  // Each case must fail with its message and leave out empty. The "no catalog at entry 1" case
  // passes the one-byte file as the catalog.
  const Case cases[] = {
      {"nothing", {}, "first entry must be the text catalog"},
      {"31 entries", many, "at most 30"},
      {"catalog not first", {{"\\WKIVROD\\a.txt", f}, {cat, k}}, "first entry must be the text catalog"},
      {"no catalog at entry 1", {{cat, f}}, "not a whole number of 94-byte records"},
      {"name of 61 bytes", {{cat, k}, {"\\" + std::string(60, 'n'), f}}, "at most 60"},
      {"empty name", {{cat, k}, {"", f}}, "empty"},
      {"drive letter", {{cat, k}, {"C:\\x.txt", f}}, "drive"},
      {"missing host file", {{cat, k}, {"\\x", (t.path() / "missing").string()}}, "No such file"},
      {"a folder as host file", {{cat, k}, {"\\x", t.path().string()}}, "not a plain file"},
      {"too large", {{cat, k}, {"\\x", (t.path() / "huge").string()}}, "65,535 blocks"},
  };
  fs::create_directory(t.path() / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(WritePackage((t.path() / "out").string(), c.in, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The folder is checked after every case, so even a failing call may leave nothing behind.
    EXPECT_TRUE(fs::is_empty(t.path() / "out"));
  }
  // The boundary itself: 65,535 full blocks fit, one byte more does not.
  EXPECT_EQ(PackageBlocksFor(uint64_t(65535) * 16384), 65535u);
  EXPECT_EQ(PackageBlocksFor(uint64_t(65535) * 16384 + 1), 65536u);
  EXPECT_EQ(PackageBlocksFor(0), 0u);
  EXPECT_EQ(PackageBlocksFor(1), 1u);
}
