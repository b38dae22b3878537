// A package source over bytes in hand that hands out at most `piece` bytes per call, as a slow
// device may: the block reader must put whole blocks together from any granularity.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "records/installer/package_format.h"

namespace support {

class PieceSource : public PackageSource {
 public:
  PieceSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  std::size_t read(void* dst, std::size_t n) override {
    const std::size_t k = std::min({n, piece_, data_.size()});
    std::memcpy(dst, data_.data(), k);
    data_.remove_prefix(k);
    consumed_ += k;
    return k;
  }
  std::size_t consumed() const { return consumed_; }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t consumed_ = 0;
};

}  // namespace support
