/*
 * Conversions between text and Bytes copy the bytes, and wipe zeroes memory through
 * OPENSSL_cleanse. SecureBytes wraps a Bytes and wipes it before its memory is replaced or
 * released.
 */
#pragma once
// Byte buffers. SecureBytes wipes its contents when it goes away, for keys and
// plaintext copies of protected data.

#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Overwrites a buffer with zero bytes in a way the optimiser keeps.
inline void wipe(void* data, std::size_t size) {
  // A zero size is skipped, which also covers an empty vector whose data() may be null.
  if (size) OPENSSL_cleanse(data, size);
}
inline void wipe(Bytes& bytes) { wipe(bytes.data(), bytes.size()); }
inline void wipe(std::string& text) { wipe(text.data(), text.size()); }

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t size) : bytes_(size) {}
  explicit SecureBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  SecureBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  // A copy holds its own buffer, and each copy wipes only its own.
  SecureBytes(const SecureBytes&) = default;
  // Clearing the source makes certain its destructor has nothing left to wipe.
  SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecureBytes& operator=(const SecureBytes& other) {
    if (this != &other) {
      // The old contents are zeroed before the copy can reuse or free their buffer; the self-check
      // keeps an object from wiping itself before copying.
      wipe(bytes_);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      wipe(bytes_);
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecureBytes() { wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const Bytes& bytes() const { return bytes_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  bool operator==(const SecureBytes& other) const = default;

 private:
  Bytes bytes_;
};

}  // namespace kovra
