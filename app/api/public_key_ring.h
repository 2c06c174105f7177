#pragma once
// The service's public keys as the settings hand them to the envelope codec:
// key id and the PEM file's bytes as read, in ring order.

#include <string>
#include <vector>

namespace kovra {

struct PublicKeyRingEntry {
  std::string key_id;
  std::string pem;
  bool operator==(const PublicKeyRingEntry&) const = default;
};

using PublicKeyRing = std::vector<PublicKeyRingEntry>;

}  // namespace kovra
