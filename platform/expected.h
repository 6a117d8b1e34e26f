// A value or the text of the reason why there is none.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// Holds either a T (index 0) or a failure reason (index 1) in one variant; value() and error()
// throw std::bad_variant_access in the other state, so check ok() first.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  static Expected failure(std::string reason) { return Expected(FailureTag{}, std::move(reason)); }

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  [[nodiscard]] const std::string& error() const { return std::get<1>(v_); }

 private:
  struct FailureTag {};
  // The private tag keeps this constructor apart from the implicit T one, even when T is
  // std::string.
  Expected(FailureTag, std::string reason) : v_(std::in_place_index<1>, std::move(reason)) {}
  std::variant<T, std::string> v_;
};

}  // namespace platform
