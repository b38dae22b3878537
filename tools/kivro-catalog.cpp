// kivro-catalog: compiles the readable catalog source into the catalog file "text.txt" and back.
//
//   kivro-catalog compile SOURCE CATALOG     source (UTF-8) -> 94-byte records
//   kivro-catalog decompile CATALOG [SOURCE] records -> source (standard output without SOURCE)
//
// Refusals and warnings go to standard error as "file:line: reason". A refused input writes no
// output file; an existing one is left as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "shared/catalog_format.h"

namespace {

int usage() {
  std::cerr << "usage: kivro-catalog compile SOURCE CATALOG\n"
               "       kivro-catalog decompile CATALOG [SOURCE]\n";
  return 2;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read: " << std::strerror(errno) << "\n";
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Written beside the target and renamed over it, so a failed write leaves no half file.
bool writeFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
      std::cerr << path << ": cannot be written: " << std::strerror(errno) << "\n";
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << path << ": cannot be written: " << std::strerror(errno) << "\n";
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void report(const std::string& file, const std::vector<CatalogMessage>& msgs, bool warning) {
  for (const auto& m : msgs) std::cerr << FormatCatalogMessage(file, m, warning) << "\n";
}

int compile(const std::string& src, const std::string& out) {
  std::string text;
  if (!readFile(src, text)) return 1;
  CatalogSourceResult r = ParseCatalogSource(text);
  report(src, r.warnings, true);
  report(src, r.errors, false);
  if (!r.ok()) {
    std::cerr << src << ": refused, " << r.errors.size() << " error(s); " << out << " not written\n";
    return 1;
  }
  return writeFile(out, EmitCatalog(r.records)) ? 0 : 1;
}

int decompile(const std::string& cat, const std::string* out) {
  std::string bytes;
  if (!readFile(cat, bytes)) return 1;
  CatalogDecompileResult r = DecompileCatalog(bytes);
  report(cat, r.warnings, true);
  report(cat, r.errors, false);
  if (!r.ok()) {
    std::cerr << cat << ": refused, " << r.errors.size() << " error(s)\n";
    return 1;
  }
  if (!out) {
    std::cout << r.source;
    return std::cout.flush() ? 0 : 1;
  }
  return writeFile(*out, r.source) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "compile" && argc == 4) return compile(argv[2], argv[3]);
  if (cmd == "decompile" && (argc == 3 || argc == 4)) {
    std::string out = argc == 4 ? argv[3] : "";
    return decompile(argv[2], argc == 4 ? &out : nullptr);
  }
  return usage();
}
