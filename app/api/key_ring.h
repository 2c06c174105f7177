#pragma once
// The service's public-key files and their loading into the ring that the
// envelope codec checks and seals with.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/public_key_ring.h"

namespace kovra {

inline constexpr std::string_view DEFAULT_V3_CURRENT_KEY_ID = "downloader-v3-202609-current";
inline constexpr std::string_view DEFAULT_V3_NEXT_KEY_ID = "downloader-v3-202609-next";

inline constexpr std::string_view V3_CURRENT_KEY_FILE = "rororiz_v3_current_public.pem";
inline constexpr std::string_view V3_NEXT_KEY_FILE = "rororiz_v3_next_public.pem";
inline constexpr std::string_view LEGACY_KEY_FILE = "kovra_v2_public.pem";

// SHA-256 of the DER SubjectPublicKeyInfo of each key file that ships with
// the build, as 64 lower-case hexadecimal digits; empty for any other id.
std::string_view pinned_key_sha256(std::string_view key_id);

// Key id and the path of its PEM file, in ring order.
struct KeyPath {
  std::string key_id;
  std::filesystem::path path;
  bool operator==(const KeyPath&) const = default;
};
using KeyPathRing = std::vector<KeyPath>;

// The built-in ring in `resources`: the current key, then the next one.
KeyPathRing built_in_key_paths(const std::filesystem::path& resources);

// Reads each key file of `paths` (bytes kept as read). Every file must hold a
// PEM public-key block and nowhere the word "PRIVATE"; in a built-in ring each
// key must also match its pinned digest. The ring must hold `current_key_id`.
// Raises ConfigurationError on any fault.
PublicKeyRing load_key_ring(const KeyPathRing& paths, std::string_view current_key_id, bool built_in);

}  // namespace kovra
