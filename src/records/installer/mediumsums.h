// The files of the medium beside the package, and the medium's sums.
//
// The sums: "SHA256SUMS" beside the package and the initial set, one line a file in the
// format of sha256sum ("<64 hex digits>  <name>"), so that `sha256sum -c SHA256SUMS` in the medium
// folder and the setup check the same thing. SHA-256 comes from nettle. No Qt here: kivro-medium
// writes and checks the file, the setup checks it before it writes the first file.
#pragma once
#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shorttext.h"

// The documents that lie beside the setup and go into the product folder, in the order copied
// (Windows-1252).
std::array<ShortText<80>, 4> MediumDocumentNames();

constexpr const char* mediumSumsFile = "SHA256SUMS";

using Sha256Digest = std::array<uint8_t, SHA256_DIGEST_SIZE>;

// SHA-256 of bytes given piece by piece.
class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void Add(const void* bytes, std::size_t n) { sha256_update(&ctx_, n, static_cast<const uint8_t*>(bytes)); }
  // The sum of everything added; the object starts again empty.
  Sha256Digest Finish();

 private:
  sha256_ctx ctx_;
};

// 64 lower-case hex digits.
std::string HexText(const Sha256Digest& sum);
// One line of the file, as sha256sum writes it: the digits, two blanks, the name, a line end.
std::string SumsLine(const Sha256Digest& sum, std::string_view name);

// The files of a medium as the checker reaches them. Names are UTF-8, as the sums file holds them:
// plain file names of the medium folder, matched as the reader's drive matches them.
class MediumFiles {
 public:
  virtual ~MediumFiles() = default;
  virtual bool Exists(std::string_view name) = 0;
  // The sum of a file's bytes; false with the file layer's result code (2 missing, 5 a link
  // leading out of the folder or no plain file, ...) when it cannot be read to its end.
  virtual bool Sum(std::string_view name, Sha256Digest& sum, int& code) = 0;
};

// One fault of a medium against its sums file.
struct SumsFinding {
  std::size_t line = 0;  // the line of the sums file; 0 for a file the file does not list
  std::string name;      // the medium's file concerned, UTF-8; empty for a line that names none
  int code = 0;          // result code of a file that could not be read; 0 otherwise
  std::string problem;
};

// Every fault of the medium against the text of its sums file, in the order of its lines, then
// the files it should list and does not: a line that is not "<64 hex digits>  <name>" (or
// " *<name>"), a name that is no plain file name (a separator, ".", "..", a character Windows-1252
// or a Windows name cannot hold), a file that cannot be read, a sum that differs, and the
// package's two files or, where the medium holds it, the initial set's two files left unlisted.
// Empty: the medium is as it was summed. Blank lines are passed over; a CR before a line end is
// dropped.
std::vector<SumsFinding> CheckMediumSums(std::string_view sumsText, MediumFiles& medium);
