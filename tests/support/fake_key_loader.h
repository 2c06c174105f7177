#pragma once
// A key loader for protector tests: hands out a fixed key (or fails) and
// counts how often it was asked.

#include <atomic>
#include <functional>

#include "app/storage/key_loader.h"

namespace kovra::testing {

class FakeKeyLoader : public KeyLoader {
 public:
  explicit FakeKeyLoader(SecureBytes key) : key_(std::move(key)) {}
  explicit FakeKeyLoader(std::function<SecureBytes()> source) : source_(std::move(source)) {}

  SecureBytes load_key() const override {
    ++calls_;
    return source_ ? source_() : key_;
  }
  int calls() const { return calls_; }

 private:
  SecureBytes key_;
  std::function<SecureBytes()> source_;
  mutable std::atomic<int> calls_{0};
};

// 32 bytes that differ per `seed`.
inline SecureBytes test_key(std::uint8_t seed) {
  SecureBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

}  // namespace kovra::testing
