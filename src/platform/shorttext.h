// ShortText<N>: the length-prefixed single-byte string of every record and nearly every value.
// One length byte, then up to N bytes in Windows-1252. Assignment cuts to N without notice.
// Comparison is byte-wise (unsigned), a proper prefix being the smaller.
// Literals in the source are UTF-8 and are converted on construction; raw bytes come in through
// ShortText::bytes(). Conversion back to UTF-8 happens only at the edges (labels, host names).
#pragma once
#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp1252.h"

template <std::size_t N>
class ShortText {
  static_assert(N >= 1 && N <= 255, "a ShortText holds at most 255 characters");

 public:
  static constexpr std::size_t capacity = N;

  ShortText() = default;
  // From UTF-8 source text (string literals); characters Windows-1252 cannot hold become '?'.
  ShortText(const char* utf8) { assign(cp1252::fromUtf8Lossy(utf8)); }
  template <std::size_t M>
  ShortText(const ShortText<M>& other) { assign(other.view()); }
  // A single character.
  explicit ShortText(char c) { assign(std::string_view(&c, 1)); }

  // From raw Windows-1252 bytes.
  static ShortText bytes(std::string_view raw) {
    ShortText t;
    t.assign(raw);
    return t;
  }
  static ShortText fromUtf8(std::string_view utf8) { return bytes(cp1252::fromUtf8Lossy(utf8)); }

  template <std::size_t M>
  ShortText& operator=(const ShortText<M>& other) {
    assign(other.view());
    return *this;
  }
  ShortText& operator=(const char* utf8) { return *this = ShortText(utf8); }

  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_.data(); }
  std::string_view view() const { return {buf_.data(), len_}; }
  std::string str() const { return std::string(view()); }
  std::string toUtf8() const { return cp1252::toUtf8(view()); }

  // 0-based access; the Pascal position p is [p - 1].
  char operator[](std::size_t i) const { return buf_[i]; }
  char& operator[](std::size_t i) { return buf_[i]; }
  // 1-based character, 0 when beyond the length.
  uint8_t at1(std::size_t p) const { return (p >= 1 && p <= len_) ? uint8_t(buf_[p - 1]) : 0; }

  void setLength(std::size_t n) { len_ = uint8_t(std::min(n, N)); }
  void clear() { len_ = 0; }

  // Pascal Copy(s, pos, count): 1-based, clamped.
  ShortText copy(std::size_t pos, std::size_t count) const {
    if (pos < 1) pos = 1;
    if (pos > len_) return {};
    return bytes(view().substr(pos - 1, count));
  }
  // Pascal Pos(sub, s): 1-based position of the first occurrence, 0 when none.
  std::size_t pos(std::string_view sub) const {
    auto p = view().find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
  }
  // Pascal Insert(src, s, pos) and Delete(s, pos, count), cutting to N.
  void insert(std::string_view src, std::size_t pos) {
    std::string s = str();
    if (pos < 1) pos = 1;
    if (pos > s.size() + 1) pos = s.size() + 1;
    s.insert(pos - 1, src);
    assign(s);
  }
  void erase(std::size_t pos, std::size_t count) {
    if (pos < 1 || pos > len_) return;
    std::string s = str();
    s.erase(pos - 1, count);
    assign(s);
  }

  ShortText& operator+=(std::string_view raw) {
    std::size_t n = std::min(raw.size(), N - len_);
    std::memcpy(buf_.data() + len_, raw.data(), n);
    len_ = uint8_t(len_ + n);
    return *this;
  }
  template <std::size_t M>
  ShortText& operator+=(const ShortText<M>& o) { return *this += o.view(); }
  ShortText& operator+=(const char* utf8) { return *this += ShortText<255>(utf8).view(); }
  ShortText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // Record form: the length byte, then N character places. Reading cuts a length byte above N.
  static constexpr std::size_t recordSize = N + 1;
  void load(const uint8_t* rec) {
    len_ = uint8_t(std::min<std::size_t>(rec[0], N));
    std::memcpy(buf_.data(), rec + 1, N);
  }
  void store(uint8_t* rec) const {
    rec[0] = len_;
    std::memcpy(rec + 1, buf_.data(), len_);
    std::memset(rec + 1 + len_, 0, N - len_);
  }

 private:
  void assign(std::string_view raw) {
    len_ = uint8_t(std::min(raw.size(), N));
    std::memcpy(buf_.data(), raw.data(), len_);
  }

  uint8_t len_ = 0;
  std::array<char, N> buf_{};
};

namespace shorttext_detail {
inline std::strong_ordering compareBytes(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares as unsigned char
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size() <=> b.size();
}
}  // namespace shorttext_detail

template <std::size_t A, std::size_t B>
bool operator==(const ShortText<A>& a, const ShortText<B>& b) { return a.view() == b.view(); }
template <std::size_t A, std::size_t B>
std::strong_ordering operator<=>(const ShortText<A>& a, const ShortText<B>& b) {
  return shorttext_detail::compareBytes(a.view(), b.view());
}
template <std::size_t A>
bool operator==(const ShortText<A>& a, const char* utf8) { return a == ShortText<255>(utf8); }
template <std::size_t A>
std::strong_ordering operator<=>(const ShortText<A>& a, const char* utf8) { return a <=> ShortText<255>(utf8); }

// Concatenation gives a text of the largest capacity, as the run-time's string expressions do.
template <std::size_t A, std::size_t B>
ShortText<255> operator+(const ShortText<A>& a, const ShortText<B>& b) {
  ShortText<255> r(a);
  r += b;
  return r;
}
template <std::size_t A>
ShortText<255> operator+(const ShortText<A>& a, const char* utf8) { return a + ShortText<255>(utf8); }
template <std::size_t A>
ShortText<255> operator+(const char* utf8, const ShortText<A>& b) { return ShortText<255>(utf8) + b; }
template <std::size_t A>
ShortText<255> operator+(const ShortText<A>& a, char c) { ShortText<255> r(a); r += c; return r; }
