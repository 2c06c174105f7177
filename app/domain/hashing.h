#pragma once
// Hashing of records from their fields, so that records can serve as keys.

#include <cstddef>
#include <functional>

namespace kovra {

inline void hash_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// One hash of several values, each hashed with its std::hash.
template <typename... T>
std::size_t hash_values(const T&... values) {
  std::size_t seed = 0;
  (hash_combine(seed, std::hash<T>{}(values)), ...);
  return seed;
}

}  // namespace kovra
