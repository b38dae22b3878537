// Cuts off the nesting of catalog fault boxes. The fault box is itself an infofrm box whose
// activation fetches its button captions; in a catalog that lacks them, each activation would
// report them again, and each report would open another box. Two rules stop that:
//  - while a text's fault box is open, the same text is not reported again (no nesting);
//  - within one box's activations (a TextFaultScope), each missing text is reported once.
#pragma once
#include <cstdint>
#include <set>

class TextFaultScope {
 public:
  explicit TextFaultScope(std::set<uint32_t>& reported);
  ~TextFaultScope();
  TextFaultScope(const TextFaultScope&) = delete;
  TextFaultScope& operator=(const TextFaultScope&) = delete;

 private:
  std::set<uint32_t>* previous_;
};
