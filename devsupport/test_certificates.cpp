/*
 * Makes throwaway test PKI with OpenSSL: self-signed P-256 certificate authorities, server
 * certificates they sign for DNS names or IP addresses, and PEM files on disk.
 * CertificateAuthority::create builds and signs a CA, and issue_server_certificate signs leaf
 * certificates with that CA's key. TestPki writes a bundle of the trusted CA, plus a matching, a
 * wrong-name and an untrusted server credential, into its folder. Each certificate is valid from
 * one hour before issue until thirty days after.
 */
#include "devsupport/test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace kovra::devsupport {
namespace {

constexpr long VALID_DAYS = 30;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Every OpenSSL failure becomes a std::runtime_error prefixed "test certificates: "; check treats
// any result other than 1 as a failure.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test certificates: ") + what); }

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) fail("key generation failed");
  return key;
}

// The context names both issuer and subject, so "hash" can use the subject's public key and
// "keyid:always" can copy the issuer's subject key identifier.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) fail("extension refused");
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added, "extension not added");
}

// A certificate with serial, validity, subject, issuer and key set; the
// caller adds extensions and signs.
CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  CertPtr certificate(X509_new(), &X509_free);
  if (!certificate) fail("out of memory");
  check(X509_set_version(certificate.get(), X509_VERSION_3), "version");
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  // A 63-bit random number keeps the serial non-negative and within eight bytes.
  check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) fail("serial");
  // notBefore is set an hour in the past, so a verifier whose clock runs slightly behind still
  // accepts a new certificate.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)) fail("validity");
  if (!X509_gmtime_adj(X509_getm_notAfter(certificate.get()), VALID_DAYS * 24 * 3600)) fail("validity");
  check(X509_set_pubkey(certificate.get(), key), "public key");
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
        "subject");
  // Without an issuer, the certificate names itself as issuer, which makes it self-signed.
  check(X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject), "issuer");
  return certificate;
}

std::string to_pem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(bio.get(), certificate), "certificate PEM");
  char* data = nullptr;
  // The pointer refers into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With no cipher and no password, the private key PEM is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool is_ip_address(const std::string& name) {
  unsigned char buffer[16];
  // Either address family counts as an IP address.
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  // The mode applies only when the file is created; an existing file is truncated and keeps its
  // old permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "test certificates: open");
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // Interrupted writes are retried, and short writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "test certificates: write");
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

// Holds the CA's private key and certificate; create fills both before signing.
struct CertificateAuthority::Keys {
  KeyPtr key{nullptr, &EVP_PKEY_free};
  CertPtr certificate{nullptr, &X509_free};
};

CertificateAuthority CertificateAuthority::create(const std::string& common_name) {
  auto keys = std::make_shared<Keys>();
  keys->key = new_key();
  keys->certificate = new_certificate(keys->key.get(), common_name, nullptr);
  X509* certificate = keys->certificate.get();
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The subject key identifier must come first: in this self-signed certificate, "keyid:always"
  // copies it from the certificate itself.
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  add_extension(certificate, certificate, NID_authority_key_identifier, "keyid:always");
  // Signing comes after every extension, because the signature covers them.
  if (X509_sign(certificate, keys->key.get(), EVP_sha256()) <= 0) fail("signing failed");

  CertificateAuthority authority;
  authority.certificate_pem_ = to_pem(certificate);
  authority.keys_ = std::move(keys);
  return authority;
}

PemCredential CertificateAuthority::issue_server_certificate(const std::vector<std::string>& names) const {
  if (names.empty()) fail("a server certificate needs a name");
  KeyPtr key = new_key();
  // The first name becomes the common name, and all names, the first one included, go into the
  // subject alternative names.
  CertPtr certificate = new_certificate(key.get(), names.front(), keys_->certificate.get());
  std::string alternative_names;
  for (const auto& name : names) {
    if (!alternative_names.empty()) alternative_names += ",";
    alternative_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  X509* issuer = keys_->certificate.get();
  add_extension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
  add_extension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  add_extension(certificate.get(), issuer, NID_subject_alt_name, alternative_names);
  if (X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) <= 0) fail("signing failed");
  return {to_pem(certificate.get()), to_pem(key.get())};
}

TestPki::TestPki(std::filesystem::path folder)
    : folder_(std::move(folder)),
      trusted_(CertificateAuthority::create("Kovra Test CA")),
      outsider_(CertificateAuthority::create("Kovra Untrusted Test CA")),
      ca_bundle_(folder_ / "ca.pem") {
  // ca.pem holds only the trusted CA, so a client that trusts it rejects the "untrusted"
  // credential and fails "wrong-host" on its name alone.
  write_file(ca_bundle_, trusted_.certificate_pem(), 0644);
  const std::vector<std::string> local_names{"localhost", "127.0.0.1", "::1"};
  localhost_ = write("localhost", trusted_.issue_server_certificate(local_names));
  wrong_host_ = write("wrong-host", trusted_.issue_server_certificate({"wrong-host.invalid"}));
  untrusted_ = write("untrusted", outsider_.issue_server_certificate(local_names));
}

ServerCredentialFiles TestPki::issue(const std::string& stem, const std::vector<std::string>& names) const {
  return write(stem, trusted_.issue_server_certificate(names));
}

ServerCredentialFiles TestPki::write(const std::string& stem, const PemCredential& credential) const {
  // Each credential becomes <stem>.crt, readable by all, and <stem>.key, readable by the owner
  // only; issuing the same stem again overwrites both files.
  ServerCredentialFiles files{folder_ / (stem + ".crt"), folder_ / (stem + ".key")};
  write_file(files.certificate, credential.certificate, 0644);
  write_file(files.private_key, credential.private_key, 0600);
  return files;
}

}  // namespace kovra::devsupport
