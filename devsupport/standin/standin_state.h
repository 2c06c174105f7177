#pragma once
// What a stand-in started with StandinOptions::keep_state keeps in its state
// folder between runs, so that a client's stored session, recovery records
// and partial downloads are still good when the service is started again:
// its port (when free), its key pairs, its TLS certificates, its model (accounts, quota, sessions,
// analyses, recovery tickets) and the generated media those analyses name.
//
// Files in the state folder (private keys and the state file owner-only):
//   standin-state.json       port, key ids, TLS files, model and media
//   <key id>_private.pem     each key pair
//   <key id>_public.pem      its public key, for clients
//   tls/                     the CA ("ca.pem") and the certificates

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/json.h"
#include "devsupport/standin/standin_media.h"
#include "devsupport/test_certificates.h"
#include "devsupport/test_keys.h"

namespace kovra::devsupport::standin {

inline constexpr const char* STATE_FILE_NAME = "standin-state.json";

// The TLS files a stand-in serves with, and the names its server
// certificate was issued for.
struct TlsFiles {
  std::filesystem::path ca_file;
  ServerCredentialFiles server;
  ServerCredentialFiles wrong_host;
  std::vector<std::string> server_names;
};

// A state file that cannot be read; the message says which and what to do.
class StandinStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StandinStateFolder {
 public:
  // The folder is created owner-only when missing.
  explicit StandinStateFolder(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The saved state, or nothing when the folder holds none yet.
  std::optional<Json> read() const;
  void write(const Json& state) const;

  // The key pairs of a saved state, the current one first.
  std::vector<std::pair<std::string, KeyPair>> read_keys(const Json& state) const;
  void write_private_key(const std::string& key_id, const KeyPair& key) const;

  // The TLS files of a saved state, when they are all still there, the
  // server certificate names `server_names` and both it and the CA stay
  // valid for at least another day (else the caller makes new ones).
  std::optional<TlsFiles> reusable_tls(const Json& state, const std::vector<std::string>& server_names) const;

 private:
  std::filesystem::path folder_;
};

// The state to save: the listening port, the key ids (the current one first).
Json standin_state_json(const std::filesystem::path& folder, std::uint16_t port, const std::vector<std::string>& key_ids,
                        const TlsFiles& tls, const Json& model, const MediaLibrary& media);
// Registers the generated media of a saved state with `media`.
void restore_generated_media(const Json& state, MediaLibrary& media);

// SHA-256 of the DER form of the first certificate in a PEM file, in
// lower-case hexadecimal: what identifies a CA to a person comparing runs.
std::string certificate_sha256(const std::filesystem::path& pem_file);

}  // namespace kovra::devsupport::standin
