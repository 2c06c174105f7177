#pragma once
// A text that must not outlive its use in memory: a submitted link held for a
// task run. Unlike SensitiveValue it may be empty (a task whose link was
// dropped from memory holds the empty text). It is read only through
// reveal(), never printed, and its whole buffer is overwritten with zero
// bytes when it is cleared, replaced, moved from or destroyed.

#include <string>
#include <string_view>

namespace kovra {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe_buffer(text_); }

  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Wipes the text and leaves the empty text.
  void clear();

  // "SecretText(<redacted>)".
  std::string repr() const { return "SecretText(<redacted>)"; }

  // Overwrites every byte `text` may hold, its spare capacity included, and
  // empties it.
  static void wipe_buffer(std::string& text);

 private:
  std::string text_;
};

}  // namespace kovra
