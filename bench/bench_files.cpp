// The typed-file layer's record writes and reads against the bare system calls doing the same:
// one write() per record against the layer unbuffered, write() of a user buffer of the layer's
// own buffer size (64 KiB) against the layer's write buffer, one read() per record against the
// layer's Read. Records of 100 bytes, as many as the smallest of $KIVRO_BENCH_SIZES holds (at
// most 100 MB), into files created new in every run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "compare.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSize = 100;
char record[kSize];

struct Place {
  fs::path root, plain, layer;
  Place() {
    root = bench::WorkFolder("files");
    support::LayOutDrives(root, "C");
    rtl::UseDriveTable((root / "dosdevices").string());
    rtl::ChDir("C:\\");
    rtl::IOResult();
    plain = root / "drive_c" / "plain.dat";
    layer = root / "drive_c" / "layer.dat";
  }
  ~Place() { fs::remove_all(root); }
};

void LayerWrite(int records, bool buffered, bench::Sample& s) {
  rtl::File f;
  rtl::Assign(f, "\\layer.dat");
  rtl::Rewrite(f, kSize);
  f.SetWriteBuffer(buffered);
  for (int i = 0; i < records && s.ok; ++i) {
    record[0] = char(i);
    rtl::Write(f, record);
    s.ok = rtl::IOResult() == 0;  // checked after each write, as the restore does
  }
  rtl::Close(f);
  if (rtl::IOResult() != 0) s.ok = false;
}

void PlainWrite(const fs::path& p, int records, std::size_t buffer, bench::Sample& s) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string buf;
  buf.reserve(buffer);
  auto flush = [&] {
    if (!buf.empty() && ::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) s.ok = false;
    buf.clear();
  };
  for (int i = 0; i < records; ++i) {
    record[0] = char(i);
    if (buffer == 0) {
      if (::write(fd, record, kSize) != kSize) s.ok = false;
      continue;
    }
    if (buf.size() + kSize > buffer) flush();
    buf.append(record, kSize);
  }
  flush();
  if (::close(fd) != 0) s.ok = false;
}

// Opening a file by its Windows name and closing it again, as the program opens its data files
// (each open takes a lock), against open and close of the host path.
void LayerOpen(const char* win, int rounds, bench::Sample& s) {
  for (int i = 0; i < rounds && s.ok; ++i) {
    rtl::File f;
    rtl::Assign(f, win);
    rtl::Reset(f, kSize);
    s.ok = rtl::IOResult() == 0;
    rtl::Close(f);
  }
}

void PlainOpen(const fs::path& p, int rounds, bench::Sample& s) {
  for (int i = 0; i < rounds && s.ok; ++i) {
    const int fd = ::open(p.c_str(), O_RDWR);
    s.ok = fd >= 0;
    ::close(fd);
  }
}

}  // namespace

int main() {
  Place place;
  uint64_t bytes = std::min<uint64_t>(bench::Sizes().front(), 100ull * 1000 * 1000);
  const int records = int(bytes / kSize);
  const std::string tag = bench::SizeName(uint64_t(records) * kSize);
  auto removeBoth = [&] {
    fs::remove(place.plain);
    fs::remove(place.layer);
  };
  bool ok = true;
  // Goals: unbuffered, each record is one system call either way, and the layer adds its checks
  // and the pending code: a quarter more at most; buffered, the layer also reserves disk space
  // ahead of its buffer, a call every few megabytes: half again at most; reading as unbuffered.
  ok &= bench::Compare({"files/write-each-record/" + tag, 1.25,
                        [&](bench::Sample& s) { LayerWrite(records, false, s); },
                        [&](bench::Sample& s) { PlainWrite(place.plain, records, 0, s); }, removeBoth});
  ok &= bench::Compare({"files/write-buffer/" + tag, 1.5,
                        [&](bench::Sample& s) { LayerWrite(records, true, s); },
                        [&](bench::Sample& s) { PlainWrite(place.plain, records, rtl::File::kWriteBufferSize, s); },
                        removeBoth});

  // Reading: both files exist with the same bytes; nothing is removed between runs.
  {
    bench::Sample s;
    LayerWrite(records, true, s);
    PlainWrite(place.plain, records, rtl::File::kWriteBufferSize, s);
    ok &= s.ok;
  }
  ok &= bench::Compare({"files/read-each-record/" + tag, 1.25,
                        [&](bench::Sample& s) {
                          rtl::File f;
                          rtl::Assign(f, "\\layer.dat");
                          rtl::Reset(f, kSize);
                          for (int i = 0; i < records && s.ok; ++i) {
                            rtl::Read(f, record);
                            s.ok = rtl::IOResult() == 0;
                          }
                          rtl::Close(f);
                        },
                        [&](bench::Sample& s) {
                          int fd = ::open(place.plain.c_str(), O_RDONLY);
                          for (int i = 0; i < records && s.ok; ++i) s.ok = ::read(fd, record, kSize) == kSize;
                          ::close(fd);
                        },
                        {}});

  // Names: the host path has its folders' and file's case; the program names them in its own.
  // Goals: the layer opens the drive's root from the table, walks the path one folder at a time,
  // looks at the name, takes a lock and gives it back, where open(2) is one call: with every name
  // in its case about six times the bare calls (eight at most); each name in another case is a
  // read of its folder as well, three here: about sixteen times (twenty at most).
  const fs::path stamm = place.root / "drive_c" / "WKIVROD" / "MIT" / "STAMM.DAT";
  fs::create_directories(stamm.parent_path());
  {
    bench::Sample s;
    PlainWrite(stamm, 1, 0, s);
    ok &= s.ok;
  }
  constexpr int kOpens = 2000;
  ok &= bench::Compare({"files/open-by-name/exact-case", 8,
                        [&](bench::Sample& s) { LayerOpen("\\WKIVROD\\MIT\\STAMM.DAT", kOpens, s); },
                        [&](bench::Sample& s) { PlainOpen(stamm, kOpens, s); }, {}});
  ok &= bench::Compare({"files/open-by-name/other-case", 20,
                        [&](bench::Sample& s) { LayerOpen("\\wkivrod\\mit\\stamm.dat", kOpens, s); },
                        [&](bench::Sample& s) { PlainOpen(stamm, kOpens, s); }, {}});
  return ok ? 0 : 1;
}
