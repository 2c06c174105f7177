#include "app/domain/secret_text.h"

#include "app/domain/bytes.h"

namespace kovra {

void SecretText::wipe_buffer(std::string& text) {
  // A short text lives in the object itself and a long one on the heap; the
  // capacity covers either, so no byte of it stays behind.
  wipe(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe_buffer(other.text_); }

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe_buffer(text_);
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe_buffer(text_);
    text_ = std::move(other.text_);
    wipe_buffer(other.text_);
  }
  return *this;
}

void SecretText::clear() { wipe_buffer(text_); }

}  // namespace kovra
