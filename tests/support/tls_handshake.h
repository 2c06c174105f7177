#pragma once
// TLS handshakes run entirely in memory (a BIO pair, no sockets, no
// threads), for tests of a client-side TLS context against servers that
// present the run's test certificates.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

namespace kovra::testing {

// A server-side context presenting the PEM certificate and key files, limited
// to the protocol versions from `min_version` to `max_version`
// (TLS1_2_VERSION, TLS1_3_VERSION).
std::shared_ptr<SSL_CTX> server_context(const std::filesystem::path& certificate_file,
                                        const std::filesystem::path& private_key_file, int min_version,
                                        int max_version);

// Runs the handshake between `client` and a new session of `server`; true
// when both sides completed it. Leaves no error on OpenSSL's queue.
bool handshake_in_memory(SSL* client, SSL_CTX* server);

}  // namespace kovra::testing
