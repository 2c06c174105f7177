/*
 * Turns key ids and PEM paths into the public-key ring. Each file is read whole and screened for a
 * public-key block and for the word PRIVATE. In the built-in ring, each key is also hashed and
 * compared with the digest pinned for its id. Every fault of any kind leaves as
 * ConfigurationError.
 */
#include "app/api/key_ring.h"

#include <fstream>
#include <iterator>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/crypto.h"

namespace kovra {
namespace {

constexpr std::string_view PUBLIC_KEY_BOUNDARY = "-----BEGIN PUBLIC KEY-----";

std::string read_whole_file(const std::filesystem::path& path) {
  // A directory or a missing path is refused before any open is tried.
  if (!std::filesystem::is_regular_file(path)) throw ConfigurationError();
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigurationError();
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw ConfigurationError();
  return content;
}

}  // namespace

std::string_view pinned_key_sha256(std::string_view key_id) {
  // Digests of the two key files in app/api/resources; a new key file needs
  // its new digest here.
  if (key_id == DEFAULT_V3_CURRENT_KEY_ID) return "2b8bb078a98db306f6393a5260826aba06f9a170da37dbe3f475eef7370a09d9";
  if (key_id == DEFAULT_V3_NEXT_KEY_ID) return "6186cebbf8c83251ee21f0ff99ea58be964540013505689644a76a87cd8c0a48";
  // An unknown id gets an empty pin, which load_key_ring refuses in a built-in ring.
  return {};
}

KeyPathRing built_in_key_paths(const std::filesystem::path& resources) {
  return {
      {std::string(DEFAULT_V3_CURRENT_KEY_ID), resources / V3_CURRENT_KEY_FILE},
      {std::string(DEFAULT_V3_NEXT_KEY_ID), resources / V3_NEXT_KEY_FILE},
  };
}

PublicKeyRing load_key_ring(const KeyPathRing& paths, std::string_view current_key_id, bool built_in) {
  try {
    PublicKeyRing ring;
    bool has_current = false;
    for (const auto& [key_id, path] : paths) {
      std::string pem = read_whole_file(path);
      // A file that also carries a private key (or merely says so) must
      // never be shipped or loaded.
      if (pem.find(PUBLIC_KEY_BOUNDARY) == std::string::npos || pem.find("PRIVATE") != std::string::npos) {
        throw ConfigurationError();
      }
      if (built_in) {
        const std::string_view pin = pinned_key_sha256(key_id);
        // The pin covers the DER SubjectPublicKeyInfo of the parsed key, not the PEM text, so line
        // breaks or labels around the same key leave the digest unchanged.
        const Bytes digest = crypto::sha256(crypto::subject_public_key_info(crypto::load_public_key_pem(pem)));
        if (pin.empty() || text::lower_hex(digest.data(), digest.size()) != pin) throw ConfigurationError();
      }
      // The current id may sit anywhere in the ring; the ring keeps the order of `paths`.
      has_current = has_current || key_id == current_key_id;
      ring.push_back({key_id, std::move(pem)});
    }
    if (!has_current) throw ConfigurationError();
    return ring;
  } catch (...) {
    throw ConfigurationError();
  }
}

}  // namespace kovra
