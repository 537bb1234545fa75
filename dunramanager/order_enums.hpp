// The order values that come from a fixed set: the order's state, the batch
// correction mode, the unit the order dialog shows weights in, and the
// buttons that close the dialog. Each value's text (the dialog's: its code)
// is written once, here; the state file, the log lines and the pages' data
// carry that text, the code compares the enums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace dunra {

// A queued order's state; an order waiting to be confirmed has none
// (std::optional<...> empty).
enum class OrderState { kReady, kProduction, kDelete };

// How the weighing errors of the batches already dosed correct the next
// request: not at all, the last batch's error, or the order's whole error
// spread over the batches left.
enum class CorrectionMode { kNone, kNext, kRemaining };

// The unit of the order dialog's weights: per m3 of the recipe, per batch,
// or for the whole order.
enum class DisplayMode { kRecipe, kBatch, kOrder };

// The button that closed the order dialog, by the code the page sends. Any
// other code only stores the dialog's values.
enum class DialogResult { kProduce = 1, kReturn = 2, kDelete = 3, kSave = 4 };

// The texts of an enum, indexed by its values.
template <class E>
struct EnumNames;
template <>
struct EnumNames<OrderState> {
  static constexpr std::string_view kNames[] = {"ready", "production", "delete"};
};
template <>
struct EnumNames<CorrectionMode> {
  static constexpr std::string_view kNames[] = {"none", "next", "remaining"};
};
template <>
struct EnumNames<DisplayMode> {
  static constexpr std::string_view kNames[] = {"recipe", "batch", "order"};
};

template <class E>
constexpr std::string_view enum_text(E e) {
  return EnumNames<E>::kNames[static_cast<std::size_t>(e)];
}

// The value named exactly `text` (case and spaces count); absent for any
// other text.
template <class E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(EnumNames<E>::kNames); ++i)
    if (EnumNames<E>::kNames[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// The result the page's code stands for; absent for any other code.
constexpr std::optional<DialogResult> dialog_result_from_code(std::int64_t code) {
  if (code < static_cast<std::int64_t>(DialogResult::kProduce) ||
      code > static_cast<std::int64_t>(DialogResult::kSave))
    return std::nullopt;
  return static_cast<DialogResult>(code);
}

// A value of one of the text enums as the state holds it: a known one, or
// the text of one that is not (a state file or a recipe default edited by
// hand or written by another version). The unknown text is kept so that the
// state saves back as it was read, shows on the pages as it was written and
// is named in the problem or error it leads to; code that acts on the value
// acts on known values only.
template <class E>
class OrUnknown {
 public:
  OrUnknown() = default;         // the enum's first value
  OrUnknown(E e) : known_(e) {}  // NOLINT: a known value converts implicitly

  static OrUnknown from_text(std::string_view text) {
    OrUnknown out;
    out.known_ = enum_from_text<E>(text);
    if (!out.known_) out.unknown_ = text;
    return out;
  }

  // Absent for an unknown value.
  std::optional<E> known() const { return known_; }
  // The known value's text, or the unknown text as it was read.
  std::string text() const { return known_ ? std::string(enum_text(*known_)) : unknown_; }

  friend bool operator==(const OrUnknown& a, E b) { return a.known_ == b; }
  // Unknown values are equal when their texts are.
  friend bool operator==(const OrUnknown&, const OrUnknown&) = default;

 private:
  std::optional<E> known_ = E{};
  std::string unknown_;  // empty for a known value
};

}  // namespace dunra
