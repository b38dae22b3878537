#include "platform/cp1252.h"

#include <cstring>

namespace cp1252 {
namespace {
// Unicode code points of 0x80..0x9F.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t toCodePoint(uint8_t b) { return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : b; }

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

int byteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

std::string toUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) appendUtf8(out, toCodePoint(uint8_t(c)));
  return out;
}

bool decodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& n) {
  const uint8_t c = uint8_t(s[i]);
  n = 1;
  cp = c;
  if (c < 0x80) return true;
  size_t want;
  char32_t least;  // the smallest code point that needs this many bytes
  if ((c & 0xE0) == 0xC0) { want = 2; cp = c & 0x1F; least = 0x80; }
  else if ((c & 0xF0) == 0xE0) { want = 3; cp = c & 0x0F; least = 0x800; }
  else if ((c & 0xF8) == 0xF0) { want = 4; cp = c & 0x07; least = 0x10000; }
  else want = 0;  // a continuation byte or F8..FF
  // A bad sequence is passed over with the continuation bytes that follow its lead byte, so one
  // bad character is one failure.
  auto bad = [&]() {
    n = 1;
    while (n < 4 && i + n < s.size() && (uint8_t(s[i + n]) & 0xC0) == 0x80) ++n;
    return false;
  };
  if (want == 0) return bad();
  for (size_t k = 1; k < want; ++k) {
    if (i + k >= s.size() || (uint8_t(s[i + k]) & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
  n = want;
  return true;
}

bool fromUtf8(std::string_view s, std::string& out) {
  // Written through a pointer into room made once: never longer than its UTF-8. A catalog compile
  // spent a third of its work here, character by character.
  out.resize(s.size());
  char* o = out.data();
  const char* in = s.data();
  bool ok = true;
  for (size_t i = 0; i < s.size();) {
    // ASCII is the same bytes in both: eight at a time where eight are ASCII.
    uint64_t w;
    if (i + 8 <= s.size() && (std::memcpy(&w, in + i, 8), !(w & 0x8080808080808080ull))) {
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    const uint8_t c = uint8_t(in[i]);
    if (c < 0x80) {
      *o++ = char(c);
      ++i;
      continue;
    }
    // The letters of Latin-1 (ä, ö, ü, ß, é, ...): two bytes whose code point is the byte itself.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (uint8_t(in[i + 1]) & 0xC0) == 0x80) {
      const unsigned cp = unsigned(c & 0x1F) << 6 | (uint8_t(in[i + 1]) & 0x3F);
      if (cp >= 0xA0) {
        *o++ = char(cp);
        i += 2;
        continue;
      }
    }
    char32_t cp;
    size_t n;
    const int b = decodeUtf8(s, i, cp, n) ? byteOf(cp) : -1;
    if (b < 0) {
      *o++ = '?';
      ok = false;
    } else {
      *o++ = char(b);
    }
    i += n;
  }
  out.resize(size_t(o - out.data()));
  return ok;
}

std::string fromUtf8Lossy(std::string_view utf8) {
  std::string out;
  fromUtf8(utf8, out);
  return out;
}

uint8_t upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

char32_t upperCodePoint(char32_t cp) {
  const int b = byteOf(cp);
  return b < 0 ? cp : toCodePoint(upper(uint8_t(b)));
}

std::string upper(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = char(upper(uint8_t(c)));
  return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(uint8_t(a[i])) != upper(uint8_t(b[i]))) return false;
  return true;
}

}  // namespace cp1252
