// Writing and reading 1,000,000 records of 100 bytes through the typed-file layer, against plain
// write and read calls of the same records, in the same run. The summary at the end gives the
// layer's cost over the bare calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/drives.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {
constexpr int kRecords = 1'000'000;
constexpr uint32_t kSize = 100;

struct Place {
  fs::path root;
  Place() {
    std::string tmpl = (fs::temp_directory_path() / "kivro-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "dosdevices");
    fs::create_directories(root / "drive_c");
    fs::create_directory_symlink(root / "drive_c", root / "dosdevices/c:");
    rtl::UseDriveTable((root / "dosdevices").string());
  }
  ~Place() { fs::remove_all(root); }
  std::string host(const char* name) const { return (root / "drive_c" / name).string(); }
};
Place& place() {
  static Place p;
  return p;
}

std::map<std::string, double> best;  // fastest seconds per benchmark
void note(const std::string& key, benchmark::State& state, double secs) {
  double& b = best[key];
  b = b == 0 ? secs : std::min(b, secs);
  state.SetIterationTime(secs);
}

char record[kSize];

template <class Fn>
double timed(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void PlainWrite(benchmark::State& state) {
  std::string path = place().host("plain.dat");
  for (auto _ : state) {
    note("plain write", state, timed([&] {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (int i = 0; i < kRecords; ++i) {
        record[0] = char(i);
        if (::write(fd, record, kSize) != kSize) std::abort();
      }
      ::close(fd);
    }));
  }
}

void LayerWrite(benchmark::State& state) {
  bool buffered = state.range(0) != 0;
  for (auto _ : state) {
    note(buffered ? "layer write buffered" : "layer write", state, timed([&] {
      rtl::File f;
      rtl::Assign(f, "\\layer.dat");
      rtl::Rewrite(f, kSize);
      f.SetWriteBuffer(buffered);
      for (int i = 0; i < kRecords; ++i) {
        record[0] = char(i);
        rtl::Write(f, record);
        if (rtl::IOResult() != 0) std::abort();  // checked after each write, as the restore does
      }
      rtl::Close(f);
      if (rtl::IOResult() != 0) std::abort();
    }));
  }
}

void PlainRead(benchmark::State& state) {
  std::string path = place().host("plain.dat");
  for (auto _ : state) {
    note("plain read", state, timed([&] {
      int fd = ::open(path.c_str(), O_RDONLY);
      for (int i = 0; i < kRecords; ++i)
        if (::read(fd, record, kSize) != kSize) std::abort();
      ::close(fd);
    }));
  }
}

void LayerRead(benchmark::State& state) {
  for (auto _ : state) {
    note("layer read", state, timed([&] {
      rtl::File f;
      rtl::Assign(f, "\\layer.dat");
      rtl::Reset(f, kSize);
      for (int i = 0; i < kRecords; ++i) {
        rtl::Read(f, record);
        if (rtl::IOResult() != 0) std::abort();
      }
      rtl::Close(f);
    }));
  }
}

BENCHMARK(PlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LayerWrite)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LayerWrite)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PlainRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LayerRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto line = [](const char* what, const char* plain, const char* layer) {
    auto p = best.find(plain), l = best.find(layer);
    if (p == best.end() || l == best.end()) return;
    std::printf("%-28s plain %8.1f ms   layer %8.1f ms   cost %+6.1f%%\n", what, p->second * 1e3,
                l->second * 1e3, (l->second / p->second - 1) * 100);
  };
  std::printf("\n1,000,000 records of %u bytes, fastest of each:\n", kSize);
  line("write", "plain write", "layer write");
  line("write, layer's write buffer", "plain write", "layer write buffered");
  line("read", "plain read", "layer read");
  return 0;
}
