/*
 * Builds a throwaway PKI on OpenSSL: a self-signed P-256 CA, server certificates it signs, server
 * contexts that present them, and a handshake run in memory. Each certificate gets its common
 * fields from one helper, then its extensions, and is signed last, since the signature covers only
 * what is already set.
 */
#include "tests/support/test_pki.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace kovra::test_support {
namespace {

// Clears OpenSSL's error queue before throwing, so a failure leaves no stale errors for later
// calls.
void require(bool ok, const char* what) {
  if (!ok) {
    ERR_clear_error();
    throw std::runtime_error(what);
  }
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Giving the context both issuer and subject lets values such as "hash" be computed from the
  // certificates' keys.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "certificate extension");
  require(X509_add_ext(certificate, extension, -1) == 1, "certificate extension");
  X509_EXTENSION_free(extension);
}

Certificate new_certificate(const KeyPair& key, const std::string& common_name) {
  Certificate certificate(X509_new(), X509_free);
  require(certificate != nullptr, "certificate");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the serial positive with no leading zero byte, so its DER encoding
  // stays within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Starting an hour back lets a peer whose clock is up to an hour slow accept it; with the end a
  // day ahead, the span is 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  require(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return certificate;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : key_(generate_ec_key()) {
  certificate_ = new_certificate(key_, common_name);
  // Setting the issuer equal to the subject makes the certificate self-signed.
  X509_set_issuer_name(certificate_.get(), X509_get_subject_name(certificate_.get()));
  // CA:TRUE and keyCertSign let this certificate sign the server certificates; it acts as its own
  // issuer for these extensions.
  add_extension(certificate_.get(), certificate_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate_.get(), certificate_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate_.get(), certificate_.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(certificate_.get(), key_.get(), EVP_sha256()) > 0, "CA signature");
}

ServerIdentity TestCertificateAuthority::issue_server(const std::vector<std::string>& dns_names,
                                                      const std::vector<std::string>& ip_addresses) const {
  ServerIdentity identity{nullptr, generate_ec_key()};
  identity.certificate = new_certificate(identity.key, dns_names.empty() ? "server" : dns_names.front());
  X509_set_issuer_name(identity.certificate.get(), X509_get_subject_name(certificate_.get()));
  std::string names;
  for (const std::string& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(identity.certificate.get(), certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(identity.certificate.get(), certificate_.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(identity.certificate.get(), certificate_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(identity.certificate.get(), certificate_.get(), NID_subject_alt_name, names);
  // Signed with the CA's key, not the server's, so a client that trusts the CA certificate accepts
  // it.
  require(X509_sign(identity.certificate.get(), key_.get(), EVP_sha256()) > 0, "server signature");
  return identity;
}

std::string TestCertificateAuthority::certificate_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio && PEM_write_bio_X509(bio.get(), certificate_.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void TestCertificateAuthority::write_bundle(const std::filesystem::path& path) const {
  const std::string pem = certificate_pem();
  std::ofstream(path, std::ios::binary).write(pem.data(), static_cast<std::streamsize>(pem.size()));
}

std::shared_ptr<SSL_CTX> make_server_context(const ServerIdentity& identity, int min_version, int max_version) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  require(context != nullptr, "server context");
  // The two bounds are inclusive, so TLS1_3_VERSION for both allows TLS 1.3 alone.
  require(SSL_CTX_use_certificate(context.get(), identity.certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context.get(), identity.key.get()) == 1 &&
              SSL_CTX_set_min_proto_version(context.get(), min_version) == 1 &&
              SSL_CTX_set_max_proto_version(context.get(), max_version) == 1,
          "server context set-up");
  return context;
}

bool handshake_in_memory(SSL* client, SSL_CTX* server_context) {
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(server_context), SSL_free);
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  require(server && BIO_new_bio_pair(&client_bio, 0, &server_bio, 0) == 1, "BIO pair");
  // Passing one BIO for both directions hands it to that SSL; the pair carries each side's output
  // to the other.
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server.get(), server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server.get());
  bool client_done = false;
  bool server_done = false;
  // Each round the client, then the server, runs until it waits for the other's flight; TLS 1.3
  // usually finishes in two rounds, and the cap stops an exchange that stalls.
  for (int round = 0; round < 50 && !(client_done && server_done); ++round) {
    if (!client_done) {
      const int result = SSL_do_handshake(client);
      if (result == 1) {
        client_done = true;
      } else if (SSL_get_error(client, result) != SSL_ERROR_WANT_READ) {
        break;
      }
    }
    if (!server_done) {
      const int result = SSL_do_handshake(server.get());
      if (result == 1) {
        server_done = true;
      } else if (SSL_get_error(server.get(), result) != SSL_ERROR_WANT_READ) {
        break;
      }
    }
  }
  // Clearing here leaves an empty queue for later tests, whether the handshake succeeded or not.
  ERR_clear_error();
  return client_done && server_done;
}

}  // namespace kovra::test_support
