// Windows-1252, the single-byte character set of every text the system keeps.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace cp1252 {

// Bytes 0x80..0xFF as Windows-1252 (not Latin-1) to UTF-8. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, so the
// conversion is total and round-trips.
std::string toUtf8(std::string_view bytes);

// The one UTF-8 decoder of the system. Decodes the character that starts at s[i] into cp and
// the bytes it takes into n. Only the shortest form of a code point from U+0000 to U+10FFFF that
// is no surrogate is accepted: an overlong form ("C0 AF" for '/', "C0 80" for NUL), a surrogate,
// a code point above U+10FFFF, a stray continuation byte or a sequence cut short gives false, with
// n covering the bad lead byte and the continuation bytes after it.
bool decodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& n);

// The Windows-1252 byte of a code point, or -1 when the set has none.
int byteOf(char32_t cp);

// UTF-8 to Windows-1252. Returns false (and leaves out holding the whole text, with '?' for each
// failing character) when the text is not valid UTF-8 or holds a character that Windows-1252
// cannot hold.
bool fromUtf8(std::string_view utf8, std::string& out);

// Same, replacing every character that does not fit by '?'.
std::string fromUtf8Lossy(std::string_view utf8);

// Upper case of one byte: a-z and the accented letters of the set (à..þ without ÷, š, œ, ž, ÿ).
uint8_t upper(uint8_t c);
// The same upper case for a character given as a code point (typed input): a character the set
// holds becomes the set's capital; any other stays as it is.
char32_t upperCodePoint(char32_t cp);

std::string upper(std::string_view bytes);
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace cp1252
