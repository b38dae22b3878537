// The baseline the tools' record loops are held to: the inputs one after the other into OUT, made
// new, read and written through one buffer of the tools' size (256 KiB), synced and closed.
//
//   kivro_copybaseline OUT IN...
//
// A program of its own, built and linked as the tools are (the same libraries, bound at start),
// so that its start costs what a tool's start costs: the benches' own program loads Qt and took
// two milliseconds longer to start than a tool, which made every copy look slower than it is.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return 1;
  std::vector<char> buf(256 * 1024);
  for (int i = 2; i < argc; ++i) {
    const int in = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) != 0;) {
      if (n < 0) return 1;
      for (ssize_t at = 0; at < n;) {
        const ssize_t put = ::write(out, buf.data() + at, std::size_t(n - at));
        if (put <= 0) return 1;
        at += put;
      }
    }
    ::close(in);
  }
  return ::fsync(out) == 0 && ::close(out) == 0 ? 0 : 1;
}
