/*
 * Builds and tears down the secret wrappers. The base constructor refuses empty or oversized text,
 * then each kind's constructor checks its own form. A destroyed, reassigned or refused-for-size
 * text is first overwritten with OPENSSL_cleanse. Equality compares the dynamic type as well as
 * the text, and a web session ticket's plain-text form raises.
 */
#include "app/domain/secrets.h"

#include <openssl/crypto.h>

#include <typeinfo>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Only ASCII letters, digits, dot, underscore and hyphen pass. Every byte of a multibyte UTF-8
// sequence falls outside these ranges and fails.
bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool all_token_characters(std::string_view text) {
  for (char c : text) {
    if (!is_token_character(c)) return false;
  }
  return true;
}

}  // namespace

SensitiveValue::SensitiveValue(std::string value) : value_(std::move(value)) {
  if (value_.empty()) throw InvalidValue("sensitive value must be a non-empty string");
  // The limit counts code points, and each malformed byte counts as one. The wipe must happen
  // here: a constructor that throws never runs this class's destructor, so nothing else would
  // clear the text.
  if (text::code_point_count(value_) > 16384) {
    OPENSSL_cleanse(value_.data(), value_.size());
    throw InvalidValue("sensitive value exceeds the allowed size");
  }
}

SensitiveValue::~SensitiveValue() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

SensitiveValue& SensitiveValue::operator=(const SensitiveValue& other) {
  if (this != &other) {
    OPENSSL_cleanse(value_.data(), value_.size());
    value_ = other.value_;
  }
  return *this;
}

SensitiveValue& SensitiveValue::operator=(SensitiveValue&& other) noexcept {
  if (this != &other) {
    OPENSSL_cleanse(value_.data(), value_.size());
    value_ = std::move(other.value_);
  }
  return *this;
}

bool SensitiveValue::operator==(const SensitiveValue& other) const {
  // The typeid check makes a MachineDigest and a SessionCredential that hold the same text
  // unequal.
  return typeid(*this) == typeid(other) && value_ == other.value_;
}

MachineDigest::MachineDigest(std::string value) : SensitiveValue(std::move(value)) {
  if (!text::is_lower_hex(reveal(), 64)) throw InvalidValue("machine digest must be 64 lowercase hexadecimal characters");
}

RelayToken::RelayToken(std::string value) : SensitiveValue(std::move(value)) {
  // Token characters are ASCII, so bytes and characters agree.
  if (reveal().size() > 8192 || !all_token_characters(reveal())) throw InvalidValue("invalid relay capability");
}

WebSessionTicket::WebSessionTicket(std::string value) : SensitiveValue(std::move(value)) {
  const std::size_t length = reveal().size();
  if (length < 16 || length > 8192 || !all_token_characters(reveal())) throw InvalidValue("invalid web session ticket");
}

std::string WebSessionTicket::plain_text() const {
  throw TypeMisuse("web session tickets require explicit reveal()");
}

}  // namespace kovra
