/*
 * Names the place in the program that made each system call and counts the calls per place, for a
 * fault sweep that runs children. Prepare, in the parent, reads the program's function symbols
 * into a sorted table of address ranges, each classed by the first name of its mangled symbol, and
 * maps a count table shared with every later child. Record installs SiteOf as the layer's site
 * function: on each call it walks the stack, keeps the innermost product frames, hashes them with
 * the kind and counts the call in the shared table by open addressing. After the child, Seen and
 * CallsAt read that table, and Describe names sites through addr2line.
 */
#include "support/sites.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sites {
namespace {

// ---- which code a return address lies in ---------------------------------------------------

enum class Code : uint8_t { Product, Layer, Library, Harness };

// A function's addresses as a half-open range [from, to) and the class of code it belongs to.
struct Range {
  uint64_t from, to;  // relative to the load address
  Code code;
};
// Filled once by ReadSymbols; CodeAt's binary search relies on the sort by from.
std::vector<Range> ranges;  // sorted, made in the parent, inherited by the children
// Added to a link-time symbol value gives the run-time address; SiteOf subtracts it so frames
// compare with the ranges.
uint64_t loadBias = 0;

// The first name of a mangled symbol's nesting ("rtl" for rtl::sys::open, "Tsetupfrm" for a
// member of the form); "std" for the library's own; empty for a C name or an operator.
std::string FirstName(const char* m) {
  // Walks the mangling by hand: "_ZN3rtl3sys4openEv" skips "_Z" and "N", reads the length 3 and
  // returns "rtl"; "_ZNK4Form4showEv" also skips the qualifier K and returns "Form".
  if (std::strncmp(m, "_Z", 2) != 0) return {};
  const char* p = m + 2;
  if (*p == 'Z') ++p;  // a local entity: named by its enclosing function
  if (*p == 'N') {
    ++p;
    while (*p == 'K' || *p == 'V' || *p == 'r' || *p == 'R' || *p == 'O') ++p;
  }
  // An internal-linkage name carries an L before its length.
  if (*p == 'L') ++p;
  // The short substitutions St, Sa, Sb, Ss, Si, So and Sd all stand for the std namespace or its
  // common types.
  if (p[0] == 'S' && p[1] && std::strchr("tabsiod", p[1])) return "std";
  if (!std::isdigit(static_cast<unsigned char>(*p))) return {};
  std::size_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) n = n * 10 + std::size_t(*p++ - '0');
  // A length running past the end of the name gives no name rather than a read beyond it.
  if (std::strlen(p) < n) return {};
  return std::string(p, n);
}

// Harness code ends a stack walk, Layer code is noted for the report, Product code makes up the
// site, and Library code (no name, std, reserved "__" names, Q or q names, this file's own) is
// passed over.
Code Classify(const char* name) {
  if (!std::strcmp(name, "main")) return Code::Harness;
  const std::string first = FirstName(name);
  if (first.empty() || first == "std" || first.rfind("__", 0) == 0) return Code::Library;
  if (first[0] == 'Q' || first[0] == 'q') return Code::Library;
  if (first == "rtl" || first == "win" || first == "app" || first == "cp1252") return Code::Layer;
  if (first == "road" || first == "setupworld" || first == "modal" || first == "backupsets" ||
      first == "testing" || first == "support")
    return Code::Harness;
  if (first == "sites") return Code::Library;  // the site function's own frame
  return Code::Product;
}

// Returning nonzero stops dl_iterate_phdr after this first object, so only the program's own load
// bias is stored.
int MainObject(struct dl_phdr_info* info, size_t, void* out) {
  *static_cast<uint64_t*>(out) = info->dlpi_addr;
  return 1;  // the first object is the program itself
}

// The function symbols of the program, read from its own file.
void ReadSymbols() {
  dl_iterate_phdr(MainObject, &loadBias);
  std::ifstream f("/proc/self/exe", std::ios::binary);
  // Any short or failed read throws, so a damaged or unreadable file never leaves a half-filled
  // table.
  auto at = [&](uint64_t off, void* to, std::size_t n) {
    f.seekg(std::streamoff(off));
    f.read(static_cast<char*>(to), std::streamsize(n));
    if (!f) throw std::runtime_error("cannot read the program's symbols");
  };
  Elf64_Ehdr eh{};
  at(0, &eh, sizeof eh);
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  at(eh.e_shoff, sh.data(), sizeof(Elf64_Shdr) * sh.size());
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr& strs = sh.at(s.sh_link);
    // One byte more than the string table, value-initialised to zero, so even the last name read
    // is terminated.
    std::vector<char> names(strs.sh_size + 1);
    at(strs.sh_offset, names.data(), strs.sh_size);
    std::vector<Elf64_Sym> syms(s.sh_size / sizeof(Elf64_Sym));
    at(s.sh_offset, syms.data(), syms.size() * sizeof(Elf64_Sym));
    for (const Elf64_Sym& y : syms) {
      // Only functions with a size and a name inside the string table get a range; zero-size
      // symbols cannot hold an address.
      if (ELF64_ST_TYPE(y.st_info) != STT_FUNC || y.st_size == 0 || y.st_name >= strs.sh_size) continue;
      ranges.push_back({y.st_value, y.st_value + y.st_size, Classify(names.data() + y.st_name)});
    }
  }
  // A stripped program has no SHT_SYMTAB, and without ranges every frame would count as library
  // code.
  if (ranges.empty()) throw std::runtime_error("the program has no symbol table to name its call sites");
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
}

// Takes the last range starting at or below rel: with ranges [0x100,0x180) and [0x200,0x240), rel
// 0x1a0 lands on the first but lies past its end, so it is Library.
Code CodeAt(uint64_t rel) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), rel, [](uint64_t v, const Range& r) { return v < r.from; });
  if (it == ranges.begin()) return Code::Library;
  --it;
  return rel < it->to ? it->code : Code::Library;
}

// ---- the shared counts -----------------------------------------------------------------------

constexpr std::size_t kCapacity = 1 << 14;
struct Entry {
  Site site;
  uint64_t order;
};
// Lives in the shared mapping; used numbers sites in the order first reached, overflow counts
// calls that found no free slot.
struct Shared {
  uint64_t used;
  uint64_t overflow;
  Entry entries[kCapacity];
};
Shared* shared = nullptr;

// State of one stack walk: product frames kept so far, the layer frame chosen, how many layer
// frames were passed, and frames visited.
struct Walk {
  uint64_t frames[kSiteFrames] = {};
  int n = 0;
  uint64_t layer = 0;
  int layers = 0;
  int depth = 0;
};

_Unwind_Reason_Code Step(struct _Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  // A cap of 64 frames bounds the walk even when no harness frame is met.
  if (++w->depth > 64) return _URC_END_OF_STACK;
  const uint64_t ip = _Unwind_GetIP(ctx);
  if (ip == 0) return _URC_END_OF_STACK;
  const uint64_t rel = ip - 1 - loadBias;  // inside the call instruction
  switch (CodeAt(rel)) {
    case Code::Product:
      // Frames fill from the innermost outward; once kSiteFrames are held the rest of the stack
      // cannot change the site.
      w->frames[w->n++] = rel;
      return w->n == kSiteFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
    case Code::Layer:
      if (++w->layers == 2) w->layer = rel;  // the first is the injector's own frame
      return _URC_NO_REASON;
    case Code::Harness:
      // Reaching test or harness code means every product frame of this call has been seen.
      return _URC_END_OF_STACK;
    case Code::Library:
      return _URC_NO_REASON;
  }
  return _URC_NO_REASON;
}

// Returns the site's id and the number of this call at it, counting from 1; frames not filled stay
// 0 and still enter the hash.
rtl::sys::SiteCall SiteOf(rtl::sys::Kind k) {
  Walk w;
  _Unwind_Backtrace(Step, &w);
  // The kind is mixed in on its own: xored into the same word as the innermost frame, two sites
  // whose kinds and return addresses differ by the same bits would be one.
  uint64_t h = (0xcbf29ce484222325ull ^ uint64_t(k)) * 0x100000001b3ull;
  for (int i = 0; i < kSiteFrames; ++i) h = (h ^ w.frames[i]) * 0x100000001b3ull;
  // Folds high bits into the low ones that pick the slot by modulo; 0 is moved to 1 because an id
  // of 0 marks an empty slot.
  h ^= h >> 29;
  if (h == 0) h = 1;
  // Linear probing from h mod kCapacity: the first empty slot met is claimed, so a site always
  // lands in the first empty slot of its probe chain.
  for (std::size_t i = h % kCapacity, probes = 0; probes < kCapacity; i = (i + 1) % kCapacity, ++probes) {
    Entry& e = shared->entries[i];
    if (e.site.id == 0) {
      e.site.id = h;
      e.site.kind = k;
      std::copy(std::begin(w.frames), std::end(w.frames), e.site.frames);
      e.site.layer = w.layer;
      e.order = ++shared->used;
    }
    // Checked after a claim as well, so a freshly claimed slot returns call 1 at once.
    if (e.site.id == h) return {h, ++e.site.calls};
  }
  // A full table counts the miss and returns 0 calls; Seen then refuses the run.
  ++shared->overflow;
  return {h, 0};
}

}  // namespace

// Calling again does nothing; the symbols are read first so a failure throws before anything is
// mapped.
void Prepare() {
  if (shared) return;
  ReadSymbols();
  // Anonymous and MAP_SHARED, so children forked later write into the same pages the parent reads.
  void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("no shared memory for the site counts");
  shared = static_cast<Shared*>(m);
}

// Zeroes used, overflow and every entry at once, so ids, counts and order all start afresh.
void Clear() {
  if (shared) std::memset(static_cast<void*>(shared), 0, sizeof(Shared));
}

// Without Prepare there is no table, and no site function is installed.
void Record() {
  if (shared) rtl::sys::SetSiteFn(SiteOf);
}

std::vector<Site> Seen() {
  std::vector<Entry> used;
  if (!shared) return {};
  // A site that found no slot would be missing from the list, so the sweep would silently skip it.
  if (shared->overflow) throw std::runtime_error("more call sites than the table holds");
  for (const Entry& e : shared->entries)
    if (e.site.id) used.push_back(e);
  // order is the value of used when the site was first claimed, so this restores first-reached
  // order regardless of slot positions.
  std::sort(used.begin(), used.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<Site> out;
  for (const Entry& e : used) out.push_back(e.site);
  return out;
}

uint64_t CallsAt(uint64_t id) {
  if (!shared || id == 0) return 0;
  for (std::size_t i = id % kCapacity, probes = 0; probes < kCapacity; i = (i + 1) % kCapacity, ++probes) {
    const Entry& e = shared->entries[i];
    // Ids are never removed, so an empty slot ends the probe chain SiteOf would have followed: the
    // id was never reached.
    if (e.site.id == 0) return 0;
    if (e.site.id == id) return e.site.calls;
  }
  return 0;
}

// Asks addr2line for 1 + kSiteFrames addresses per site, layer first, and reads one name back per
// address in the same order.
std::vector<std::string> Describe(const std::vector<Site>& s) {
  // One addr2line for all: the layer frame and the product frames of every site.
  std::vector<uint64_t> addrs;
  for (const Site& x : s) {
    addrs.push_back(x.layer);
    for (uint64_t f : x.frames) addrs.push_back(f);
  }
  // mkstemp replaces the XXXXXX in place, hence the writable copy.
  std::string list = "/tmp/kivro-sites-XXXXXX";
  int fd = ::mkstemp(list.data());
  std::vector<std::string> names;
  if (fd >= 0) {
    std::string text;
    char buf[32];
    for (uint64_t a : addrs) {
      std::snprintf(buf, sizeof buf, "0x%llx\n", (unsigned long long)a);
      text += buf;
    }
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
    // With -i an address whose code was inlined gives one line per enclosing function, the
    // further ones starting " (inlined by)"; the layer's frame is named by the first of them that
    // is not the call table's own inline wrapper, a product frame by the innermost.
    std::string cmd = "addr2line -f -C -i -p -e /proc/" + std::to_string(::getpid()) + "/exe < " + list + " 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[4096];
      bool pickNext = false;
      while (std::fgets(line, sizeof line, p)) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        const bool inlinedBy = l.rfind(" (inlined by) ", 0) == 0;
        if (inlinedBy) l.erase(0, 14);
        // "function(args) at /path/file.cpp:123 (discriminator 2)": the function's name and file:line.
        std::string fn = l.substr(0, l.find(" at ")), where;
        // From "open(int) at /src/platform/files.cpp:88 (discriminator 2)" this gives fn "open"
        // and where "files.cpp:88", named "open (files.cpp:88)".
        if (auto at = l.find(" at "); at != std::string::npos) where = l.substr(at + 4);
        if (auto paren = fn.find('('); paren != std::string::npos) fn.erase(paren);
        if (auto slash = where.rfind('/'); slash != std::string::npos) where.erase(0, slash + 1);
        if (auto d = where.find(" ("); d != std::string::npos) where.erase(d);
        const std::string named = fn + " (" + where + ")";
        // A line without the prefix starts the next address's answer; when its function lies in
        // rtl::sys::, following inlined-by lines replace it until one lies outside.
        if (!inlinedBy) {
          names.push_back(named);
          pickNext = fn.rfind("rtl::sys::", 0) == 0;
        } else if (pickNext) {
          names.back() = named;
          pickNext = fn.rfind("rtl::sys::", 0) == 0;
        }
      }
      ::pclose(p);
    }
    ::unlink(list.c_str());
  }
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const Site& x : s) {
    // Every call consumes one name, even for a zero address, to stay in step with the address list
    // built above.
    auto name = [&](uint64_t a) {
      std::string n = i < names.size() ? names[i] : "";
      ++i;
      if (a == 0) return std::string();
      if (n.empty() || n[0] == '?') {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)a);
        return std::string(buf);
      }
      return n;
    };
    std::string d = std::string(rtl::sys::KindName(x.kind)) + " in " + name(x.layer) + " at ";
    bool first = true;
    for (uint64_t f : x.frames) {
      std::string n = name(f);
      if (n.empty()) continue;
      d += (first ? "" : " < ") + n;
      first = false;
    }
    out.push_back(d);
  }
  return out;
}

void PrintSweepBase(const std::string& road, const std::vector<Site>& base) {
  std::vector<uint64_t> perKind(rtl::sys::kKindCount);
  // kind indexes perKind, so each site's kind must be below kKindCount.
  for (const auto& s : base) ++perKind[s.kind];
  std::string kinds;
  for (int k = 0; k < rtl::sys::kKindCount; ++k)
    if (perKind[k]) kinds += std::string(" ") + rtl::sys::KindName(rtl::sys::Kind(k)) + "=" + std::to_string(perKind[k]);
  std::printf("[ sweep    ] %s without a fault: %zu sites (%s )\n", road.c_str(), base.size(), kinds.c_str());
  if (std::getenv("KIVRO_SWEEP_SITES")) {
    const auto names = Describe(base);
    for (std::size_t i = 0; i < base.size(); ++i)
      std::printf("[ site     ] %4llu calls: %s\n", (unsigned long long)base[i].calls, names[i].c_str());
  }
  std::fflush(stdout);
}

// Ordering by id keeps the split independent of the order the run reached sites; with 7 sites and
// 3 parts, part 1 gets sites 1 and 4.
std::vector<Site> PartOf(const std::vector<Site>& base, int part, int parts) {
  std::vector<Site> byId = base, mine;
  std::sort(byId.begin(), byId.end(), [](const Site& a, const Site& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < byId.size(); ++i)
    if (int(i % std::size_t(parts)) == part) mine.push_back(byId[i]);
  return mine;
}

// Duplicates and out-of-range values drop out: 1 call gives {1}, 2 give {1, 2}, 5 give {1, 2, 5}
// and 0 calls give none.
std::vector<uint64_t> FailurePoints(uint64_t calls) {
  std::vector<uint64_t> p;
  for (uint64_t n : {uint64_t(1), uint64_t(2), calls})
    if (n >= 1 && n <= calls && std::find(p.begin(), p.end(), n) == p.end()) p.push_back(n);
  return p;
}

}  // namespace sites
