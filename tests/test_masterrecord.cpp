// The master record: its fields at their offsets, the version comparison, and a whole record
// through the file layer byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/masterrecord.h"
#include "support/host_files.h"
#include "support/process_state.h"
#include "support/temp_drives.h"

namespace {

// SetStopFields writes a one-byte status at 7, a two-byte code at 10..11 and a four-byte site at
// 407..410, all little-endian; the 0xEE fill shows that the neighbouring bytes stay untouched. For
// example, -2 becomes FE FF FF FF.
TEST(MasterRecord, FieldsLieAtTheirOffsetsLittleEndian) {
  MasterRecord r{};
  r.fill(0xEE);
  SetStopFields(2, 0x1234, -2, r);
  EXPECT_EQ(r[6], 0xEE);
  EXPECT_EQ(r[7], 2);
  EXPECT_EQ(r[8], 0xEE);
  EXPECT_EQ(r[9], 0xEE);
  EXPECT_EQ(r[10], 0x34);
  EXPECT_EQ(r[11], 0x12);
  EXPECT_EQ(r[12], 0xEE);
  EXPECT_EQ(r[406], 0xEE);
  EXPECT_EQ(r[407], 0xFE);
  EXPECT_EQ(r[408], 0xFF);
  EXPECT_EQ(r[409], 0xFF);
  EXPECT_EQ(r[410], 0xFF);
  EXPECT_EQ(r[411], 0xEE);
  EXPECT_EQ(StopStatus(r), 2);
  EXPECT_EQ(StopCode(r), 0x1234);
  EXPECT_EQ(StopSite(r), -2);

  // SoundOn reads byte 269 as it stands, so 7 comes back as 7.
  r[269] = 0;
  EXPECT_EQ(SoundOn(r), 0);
  r[269] = 7;
  EXPECT_EQ(SoundOn(r), 7);
}

TEST(MasterRecord, SettingTheVersionWritesFourBytesOnly) {
  MasterRecord r{};
  r.fill(0x5A);
  // The version is stored from offset 263 as a length byte followed by its characters.
  const char old[] = "\x03" "1.1";
  std::memcpy(&r[263], old, 4);
  MasterRecord before = r;
  SetDataVersion("1.2", r);
  // Bytes 263..265 already hold length 3 and "1.", so writing "1.2" changes only byte 266.
  for (std::size_t i = 0; i < r.size(); ++i)
    if (i != 266) {
      EXPECT_EQ(r[i], before[i]) << i;
    }
  EXPECT_EQ(r[266], '2');
  EXPECT_TRUE(DataVersionIsCurrent(r));
}

TEST(MasterRecord, VersionComparison) {
  struct Case {
    std::string bytes;  // from offset 263: length byte and characters
    bool current;
    const char* version;
  } cases[] = {
      {std::string("\x03" "1.2", 4), true, "1.2"},   {std::string("\x03" "1.1", 4), false, "1.1"},
      {std::string("\x04" "1.20", 5), false, "1.20"}, {std::string("\x02" "1.2", 4), false, "1."},
      {std::string("\x00" "1.2", 4), false, ""},      {std::string("\xC8" "1.2xy", 6), false, "1.2xy"},
  };
  // A version is current only when its length byte is 3 and its characters are "1.2". "1.20", a
  // length of 2 and a length of 0 all fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    MasterRecord r{};
    std::memcpy(&r[263], c.bytes.data(), c.bytes.size());
    EXPECT_EQ(DataVersionIsCurrent(r), c.current);
    EXPECT_EQ(DataVersion(r), c.version);
  }
}

TEST(MasterRecord, WholeRecordThroughTheFileLayer) {
  support::ResetProcessState();
  support::TempDrives drives("C");
  rtl::ChDir("C:\\");
  // masterFilePath is expected to resolve to this folder once the current directory is C:\.
  std::filesystem::create_directories(drives.drive('C') / "WKIVROD" / "MIT");
  MasterRecord written;
  std::mt19937 rng(2697);
  for (auto& b : written) b = uint8_t(rng());
  std::string fileBytes(reinterpret_cast<const char*>(written.data()), written.size());
  // The bytes after the first record show that reading and writing one record leaves the rest of
  // the file alone.
  fileBytes += "second record stays";
  support::WriteHost(drives.drive('C') / "WKIVROD" / "MIT" / "STAMM.DAT", fileBytes);

  masterRecord.fill(0);
  rtl::File f;
  rtl::Assign(f, masterFilePath);
  rtl::Reset(f, masterRecordSize);
  ASSERT_EQ(rtl::IOResult(), 0);
  rtl::Read(f, masterRecord.data());
  ASSERT_EQ(rtl::IOResult(), 0);
  EXPECT_EQ(masterRecord, written);

  SetDataVersion("1.2");
  rtl::Seek(f, 0);
  rtl::Write(f, masterRecord.data());
  rtl::Close(f);
  ASSERT_EQ(rtl::IOResult(), 0);
  std::string after = support::ReadHost(drives.drive('C') / "WKIVROD" / "MIT" / "STAMM.DAT");
  // Only the version bytes 263..266 may differ, and the file keeps its length.
  ASSERT_EQ(after.size(), fileBytes.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i < 263 || i > 266) {
      EXPECT_EQ(uint8_t(after[i]), uint8_t(fileBytes[i])) << i;
    }
  EXPECT_EQ(after.substr(263, 4), std::string("\x03" "1.2", 4));

  // A file shorter than one record gives a failed read.
  support::WriteHost(drives.drive('C') / "WKIVROD" / "MIT" / "STAMM.DAT", std::string(100, 'x'));
  rtl::Reset(f, masterRecordSize);
  // This discards Reset's result, so the next IOResult belongs to the Read alone.
  rtl::IOResult();
  rtl::Read(f, masterRecord.data());
  // The 100-byte file is shorter than masterRecordSize, so the Read reports reading past the end.
  EXPECT_EQ(rtl::IOResult(), rtl::ioReadPastEnd);
  rtl::Close(f);
  rtl::IOResult();
  // masterRecord is shared process state and is left zeroed for the tests that follow.
  masterRecord.fill(0);
}

}  // namespace
