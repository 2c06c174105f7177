#pragma once
// Certificates for development and tests, made in memory with OpenSSL: a
// throw-away certificate authority and server certificates it signs. Nothing
// here ever ships; every run makes its own keys.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kovra::devsupport {

// A certificate with its private key, both in PEM.
struct PemCredential {
  std::string certificate;
  std::string private_key;
};

class CertificateAuthority {
 public:
  // A self-signed CA with a fresh P-256 key, valid from an hour ago for 30 days.
  static CertificateAuthority create(const std::string& common_name);

  // A server certificate for `names`: each is a DNS name or an IPv4/IPv6
  // address text and becomes a subject alternative name; the first is also
  // the common name. Signed by this CA, valid from an hour ago for 30 days.
  PemCredential issue_server_certificate(const std::vector<std::string>& names) const;

  const std::string& certificate_pem() const { return certificate_pem_; }

 private:
  struct Keys;
  std::shared_ptr<const Keys> keys_;
  std::string certificate_pem_;
};

// A server certificate and key written as PEM files.
struct ServerCredentialFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

// The certificates of one test run, written into one folder.
class TestPki {
 public:
  // Creates the two authorities and the standard server certificates in
  // `folder` (which must exist): "ca.pem", and for each credential
  // "<stem>.crt" and "<stem>.key" (owner-only).
  explicit TestPki(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  // The bundle a client trusts: the trusted test CA alone.
  const std::filesystem::path& ca_bundle() const { return ca_bundle_; }
  // For "localhost", 127.0.0.1 and ::1, from the trusted CA.
  const ServerCredentialFiles& localhost() const { return localhost_; }
  // For "wrong-host.invalid" only, from the trusted CA.
  const ServerCredentialFiles& wrong_host() const { return wrong_host_; }
  // For "localhost", 127.0.0.1 and ::1, from a second CA that no bundle holds.
  const ServerCredentialFiles& untrusted() const { return untrusted_; }

  // Issues another credential from the trusted CA and writes it under `stem`.
  ServerCredentialFiles issue(const std::string& stem, const std::vector<std::string>& names) const;

 private:
  ServerCredentialFiles write(const std::string& stem, const PemCredential& credential) const;

  std::filesystem::path folder_;
  CertificateAuthority trusted_;
  CertificateAuthority outsider_;
  std::filesystem::path ca_bundle_;
  ServerCredentialFiles localhost_;
  ServerCredentialFiles wrong_host_;
  ServerCredentialFiles untrusted_;
};

}  // namespace kovra::devsupport
