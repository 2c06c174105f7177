/*
 * Builds a V3EnvelopeCodec over a two-key test ring, and the EnvelopePeer that holds the matching
 * private keys for the service side. The codec's clock returns now_ and counts its reads, so tests
 * can move time and check how often it was read. Tests seal bodies with seal and open them as the
 * service would with open_as_service; both default to the login path.
 */
#pragma once
// A codec over a test key pair with a hand-set clock, and the service-side
// peer that holds the private key.

#include <gtest/gtest.h>

#include <atomic>

#include "app/api/v3_envelope.h"
#include "app/domain/text.h"
#include "tests/support/envelope_peer.h"
#include "tests/support/test_keys.h"

namespace kovra {

inline constexpr const char* CURRENT_KEY_ID = "downloader-v3-202609-current";
inline constexpr const char* NEXT_KEY_ID = "downloader-v3-202609-next";
inline constexpr const char* LOGIN_PATH = "/api/downloader/v1/login";
// The starting value of now_; tests move the clock by assigning now_.
inline constexpr std::int64_t START_MS = 1700000000000;

// Each entry pairs a key id with an index into the shared test RSA keys, and the ring keeps the
// given order.
inline PublicKeyRing test_ring(std::initializer_list<std::pair<const char*, int>> entries) {
  PublicKeyRing ring;
  for (const auto& [key_id, index] : entries) {
    ring.push_back({key_id, testing::public_pem(testing::shared_rsa_key(index))});
  }
  return ring;
}

class V3CodecTest : public ::testing::Test {
 protected:
  // The clock captures this rather than a copy of now_, so the codec reads the current now_ at
  // every call. Changing now_ takes effect without rebuilding the codec.
  V3EnvelopeCodec make_codec(std::int64_t max_wire_bytes = v3_envelope::DEFAULT_MAX_WIRE_BYTES) {
    MillisecondClock clock = [this] {
      ++clock_reads_;
      return now_;
    };
    return V3EnvelopeCodec(test_ring({{CURRENT_KEY_ID, 0}, {NEXT_KEY_ID, 1}}),
                           {.current_key_id = CURRENT_KEY_ID, .clock_ms = clock, .max_wire_bytes = max_wire_bytes});
  }

  SealedV3Request seal(const Json& body, std::string_view path = LOGIN_PATH) {
    return codec_.seal_request(
        {.operation = "login", .method = "POST", .path = path, .request_id = text::new_uuid4(), .body = body});
  }

  testing::PeerRequest open_as_service(const SealedV3Request& sealed, std::string_view path = LOGIN_PATH) {
    return peer_.open_request(path, sealed);
  }

  // Declared before codec_, so now_ and clock_reads_ are initialized before the codec that holds
  // the clock is built.
  std::int64_t now_ = START_MS;
  std::atomic<int> clock_reads_ = 0;  // the clock may be read from several threads
  V3EnvelopeCodec codec_ = make_codec();
  // The peer's keys must match test_ring's indices: key 0 for the current id and key 1 for the
  // next.
  testing::EnvelopePeer peer_{
      {{CURRENT_KEY_ID, testing::shared_rsa_key(0)}, {NEXT_KEY_ID, testing::shared_rsa_key(1)}}};
};

}  // namespace kovra
