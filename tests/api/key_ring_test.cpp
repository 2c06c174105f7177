/*
 * Checks the public keys shipped with the API and how a key ring is built from them. The shipped
 * PEM files must hash to their pinned digests, hold RSA keys of at least 3072 bits, and match the
 * copies staged beside the executable. ApiSettings yields an ordered list of key id and path.
 * load_public_key_ring or load_key_ring turns that list into a ring of key id and PEM text, which
 * V3EnvelopeCodec takes together with the current key id. Pins are checked only when load_key_ring
 * is told the ring is built in, while every ring is checked for its bytes. A current key id
 * missing from the ring fails when the ring is loaded.
 */
#include "app/api/key_ring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/api/settings.h"
#include "app/api/v3_envelope.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/application_paths.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_keys.h"

namespace kovra {
namespace {

// Writes `content` to `path` and returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content) {
  // The temporary ofstream is flushed and closed at the end of this full expression, so the file
  // is complete before the path is handed back and read.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

// KOVRA_TEST_SOURCE_DIR names the source tree, so this folder holds the checked-in key files
// rather than the copies staged beside the executable.
const std::filesystem::path SOURCE_RESOURCES = std::filesystem::path(KOVRA_TEST_SOURCE_DIR) / "app/api/resources";

// Reads in binary mode so line endings stay as written. A missing file gives an empty string,
// because the failed stream yields no characters.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Hashes the DER SubjectPublicKeyInfo rather than the PEM text, so the digest does not depend on
// line wrapping or armor. The digest is lower hex, the same form that pinned_key_sha256 returns.
std::string der_sha256_of_file(const std::filesystem::path& path) {
  const Bytes digest = crypto::sha256(crypto::subject_public_key_info(crypto::load_public_key_pem(read_file(path))));
  return text::lower_hex(digest.data(), digest.size());
}

TEST(ShippedKeys, MatchTheirPinsAndCarryNoPrivateKey) {
  EXPECT_EQ(der_sha256_of_file(SOURCE_RESOURCES / V3_CURRENT_KEY_FILE), pinned_key_sha256(DEFAULT_V3_CURRENT_KEY_ID));
  EXPECT_EQ(der_sha256_of_file(SOURCE_RESOURCES / V3_NEXT_KEY_FILE), pinned_key_sha256(DEFAULT_V3_NEXT_KEY_ID));
  // An id with no pin gets an empty digest, which no real hash can equal.
  EXPECT_TRUE(pinned_key_sha256("other").empty());
  // Every file in the folder must be a public RSA key of at least 3072 bits with no "PRIVATE"
  // anywhere in its text, and that includes the legacy key.
  for (const auto& entry : std::filesystem::directory_iterator(SOURCE_RESOURCES)) {
    const std::string content = read_file(entry.path());
    EXPECT_EQ(content.find("PRIVATE"), std::string::npos) << entry.path();
    const crypto::PublicKey key = crypto::load_public_key_pem(content);
    EXPECT_TRUE(crypto::is_rsa(key)) << entry.path();
    EXPECT_GE(crypto::key_bits(key), 3072) << entry.path();
    // The program reads the staged copies beside the executable.
    EXPECT_EQ(read_file(api_resources_directory() / entry.path().filename()), content) << entry.path();
  }
  // The legacy key only has to exist; the default ring below holds just the current and next keys.
  EXPECT_TRUE(std::filesystem::is_regular_file(SOURCE_RESOURCES / LEGACY_KEY_FILE));
}

TEST(KeyRing, DefaultRingHoldsBothShippedKeysAsRead) {
  const ApiSettings settings;
  // The default settings point at the staged copies. The ring keeps the path order, current first,
  // and keeps each file's text byte for byte.
  EXPECT_EQ(settings.v3_public_key_paths(), built_in_key_paths(api_resources_directory()));
  const PublicKeyRing ring = settings.load_public_key_ring();
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].key_id, DEFAULT_V3_CURRENT_KEY_ID);
  EXPECT_EQ(ring[0].pem, read_file(api_resources_directory() / V3_CURRENT_KEY_FILE));
  EXPECT_EQ(ring[1].key_id, DEFAULT_V3_NEXT_KEY_ID);
  EXPECT_EQ(ring[1].pem, read_file(api_resources_directory() / V3_NEXT_KEY_FILE));
  EXPECT_NO_THROW(V3EnvelopeCodec(ring, {.current_key_id = settings.current_key_id()}));
}

TEST(KeyRing, BuiltInKeysMustMatchTheirPins) {
  const testing::TemporaryFolder folder;
  const std::string current = read_file(api_resources_directory() / V3_CURRENT_KEY_FILE);
  const std::string next = read_file(api_resources_directory() / V3_NEXT_KEY_FILE);
  const std::string other = testing::public_pem(testing::shared_rsa_key(0));
  // Each call rewrites current.pem and next.pem in the same folder, so each load_key_ring sees
  // only the pair just written.
  const auto ring_of = [&](const std::string& current_pem, const std::string& next_pem) {
    return KeyPathRing{{std::string(DEFAULT_V3_CURRENT_KEY_ID), write_file(folder.path() / "current.pem", current_pem)},
                       {std::string(DEFAULT_V3_NEXT_KEY_ID), write_file(folder.path() / "next.pem", next_pem)}};
  };
  EXPECT_NO_THROW(load_key_ring(ring_of(current, next), DEFAULT_V3_CURRENT_KEY_ID, true));
  // A foreign key in either slot fails, and so do the two shipped keys swapped, because each id is
  // compared with its own digest.
  EXPECT_THROW(load_key_ring(ring_of(other, next), DEFAULT_V3_CURRENT_KEY_ID, true), ConfigurationError);
  EXPECT_THROW(load_key_ring(ring_of(current, other), DEFAULT_V3_CURRENT_KEY_ID, true), ConfigurationError);
  EXPECT_THROW(load_key_ring(ring_of(next, current), DEFAULT_V3_CURRENT_KEY_ID, true), ConfigurationError);
  // Without pins the same swapped files load: only the built-in ring is pinned.
  EXPECT_NO_THROW(load_key_ring(ring_of(next, current), DEFAULT_V3_CURRENT_KEY_ID, false));
}

TEST(KeyRing, DevelopmentRingsCheckOnlyTheBytes) {
  const testing::TemporaryFolder folder;
  const std::string current(DEFAULT_V3_CURRENT_KEY_ID);
  const auto unparsable = write_file(folder.path() / "unparsable.pem", "-----BEGIN PUBLIC KEY-----\nnot a key\n");
  const auto commented =
      write_file(folder.path() / "commented.pem", "PRIVATE copy\n" + testing::public_pem(testing::shared_rsa_key(0)));
  const auto private_key = write_file(folder.path() / "private.pem", testing::private_pem(testing::shared_rsa_key(0)));
  const auto no_boundary = write_file(folder.path() / "no_boundary.pem", "-----BEGIN RSA PUBLIC KEY-----\n");
  const auto missing = folder.path() / "missing.pem";

  // A PEM that does not parse still loads, and its text is kept verbatim.
  const PublicKeyRing ring =
      ApiSettings({.public_key_paths = KeyPathRing{{current, unparsable}}}).load_public_key_ring();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].pem, "-----BEGIN PUBLIC KEY-----\nnot a key\n");
  // Each of these is refused: "PRIVATE" even on a line outside the PEM block, a private key, a
  // file holding only an RSA PUBLIC KEY BEGIN line, a missing file, and a directory.
  for (const auto& path : {commented, private_key, no_boundary, missing, folder.path()}) {
    EXPECT_THROW(ApiSettings({.public_key_paths = KeyPathRing{{current, path}}}).load_public_key_ring(),
                 ConfigurationError)
        << path;
  }
  // In the built-in ring, too, "PRIVATE" anywhere is refused.
  EXPECT_THROW(load_key_ring({{current, commented}}, current, true), ConfigurationError);

  // A changed legacy path alone becomes the ring, under the current key id.
  const auto single = write_file(folder.path() / "single.pem", testing::public_pem(testing::shared_rsa_key(1)));
  // Only public_key_path is set, so v3_public_key_paths builds a one-entry ring keyed by
  // current_key_id instead of the two built-in entries.
  const ApiSettings single_settings({.public_key_path = single, .current_key_id = "dev-key"});
  EXPECT_EQ(single_settings.v3_public_key_paths(), (KeyPathRing{{"dev-key", single}}));
  const PublicKeyRing single_ring = single_settings.load_public_key_ring();
  ASSERT_EQ(single_ring.size(), 1u);
  EXPECT_EQ(single_ring[0].key_id, "dev-key");
}

TEST(KeyRing, TheNextKeyCanBeCurrentButAnUnknownIdFailsAtLoading) {
  // Choosing the next key as current needs no other setting, since the default ring already holds
  // it.
  const ApiSettings next({.current_key_id = std::string(DEFAULT_V3_NEXT_KEY_ID)});
  const PublicKeyRing ring = next.load_public_key_ring();
  EXPECT_EQ(ring.size(), 2u);
  const V3EnvelopeCodec codec(ring, {.current_key_id = next.current_key_id()});
  const SealedV3Request sealed = codec.seal_request({.operation = "login",
                                                     .method = "POST",
                                                     .path = "/api/downloader/v1/login",
                                                     .request_id = text::new_uuid4(),
                                                     .body = Json::object()});
  // The sealed headers name the key the request was sealed for; X-Key-Id is their second field.
  EXPECT_EQ(sealed.headers().fields()[1],
            (std::pair<std::string, std::string>{"X-Key-Id", std::string(DEFAULT_V3_NEXT_KEY_ID)}));

  // An id that is not in the ring is accepted when the settings are built and refused only when
  // the ring is loaded.
  const ApiSettings unknown({.current_key_id = "unknown-key"});
  EXPECT_THROW(unknown.load_public_key_ring(), ConfigurationError);
}

}  // namespace
}  // namespace kovra
