/*
 * Builds server TLS contexts from PEM files and drives a client SSL and a new server session to a
 * finished handshake over a BIO pair. Both functions clear OpenSSL's error queue before they
 * throw, and the handshake also clears it before it returns.
 */
#include "tests/support/tls_handshake.h"

#include <openssl/err.h>

#include <stdexcept>

namespace kovra::testing {

std::shared_ptr<SSL_CTX> server_context(const std::filesystem::path& certificate_file,
                                        const std::filesystem::path& private_key_file, int min_version,
                                        int max_version) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // The first failing call skips the rest, and every failure raises the same exception.
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), private_key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_set_min_proto_version(context.get(), min_version) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), max_version) != 1) {
    ERR_clear_error();
    throw std::runtime_error("server TLS context");
  }
  return context;
}

bool handshake_in_memory(SSL* client, SSL_CTX* server_context) {
  // The server session lives only for this call; the client SSL keeps the BIO end it is given.
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(server_context), SSL_free);
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  if (!server || BIO_new_bio_pair(&client_bio, 0, &server_bio, 0) != 1) {
    ERR_clear_error();
    throw std::runtime_error("BIO pair");
  }
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server.get(), server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server.get());
  // Each side runs until it needs the other's next flight; a failure on
  // either side ends the exchange.
  const auto step = [](SSL* ssl, bool& done) {
    if (done) return true;
    const int result = SSL_do_handshake(ssl);
    if (result == 1) done = true;
    return result == 1 || SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ;
  };
  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 50 && !(client_done && server_done); ++round) {
    // The client steps first, so the server reads in the same round what the client just wrote;
    // the 50-round cap ends an exchange that stops progressing.
    if (!step(client, client_done) || !step(server.get(), server_done)) break;
  }
  ERR_clear_error();
  return client_done && server_done;
}

}  // namespace kovra::testing
