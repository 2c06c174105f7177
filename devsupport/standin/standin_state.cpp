#include "devsupport/standin/standin_state.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "app/platform/posix_file.h"
#include "app/storage/owner_only_permissions.h"
#include "devsupport/standin/standin_records_json.h"
#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

namespace fs = std::filesystem;

// A saved file whose "version" differs is refused by read, not migrated.
constexpr int STATE_VERSION = 1;
// Size limits handed to posix::read_regular_file: the first for the state file, the second for
// each PEM file.
constexpr std::size_t MAX_STATE_BYTES = 64 * 1024 * 1024;
constexpr std::size_t MAX_PEM_BYTES = 64 * 1024;
// A certificate that ends sooner is made anew rather than served on.
constexpr long MIN_REMAINING_VALIDITY_S = 24 * 3600;

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// File errors from posix::read_regular_file pass through unchanged, and each caller decides
// whether they mean a missing result or a StandinStateError.
std::string read_text(const fs::path& path, std::size_t max_bytes) {
  const Bytes bytes = posix::read_regular_file(path, max_bytes);
  return std::string(bytes.begin(), bytes.end());
}

[[noreturn]] void unreadable(const fs::path& path, const std::string& why) {
  throw StandinStateError("the stand-in's state " + path.string() + " cannot be used (" + why +
                          "); remove its folder to start afresh");
}

// Only the first certificate of the PEM text is parsed. The OpenSSL error queue is cleared whether
// or not parsing worked, so its errors do not surface in later, unrelated OpenSSL calls; a missing
// certificate throws std::runtime_error instead.
CertPtr read_certificate(const fs::path& pem_file) {
  const std::string pem = read_text(pem_file, MAX_PEM_BYTES);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  CertPtr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  ERR_clear_error();
  if (!certificate) throw std::runtime_error("no certificate in " + pem_file.string());
  return certificate;
}

bool valid_for_another_day(const fs::path& pem_file) {
  const CertPtr certificate = read_certificate(pem_file);
  // X509_cmp_time is positive only when notAfter lies after now plus one day; an earlier time and
  // a comparison error both give false.
  std::time_t until = std::time(nullptr) + MIN_REMAINING_VALIDITY_S;
  return X509_cmp_time(X509_get0_notAfter(certificate.get()), &until) > 0;
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  // symlink_status makes a symbolic link count as not regular, and the error_code turns a missing
  // path into false rather than an exception.
  return fs::is_regular_file(fs::symlink_status(path, error));
}

Json credential_json(const ServerCredentialFiles& files, const fs::path& folder) {
  // Stored as a [certificate, key] pair relative to the folder, so credential_from_json can
  // rebuild both paths under the folder the state is read from.
  return Json::array(
      {fs::relative(files.certificate, folder).string(), fs::relative(files.private_key, folder).string()});
}

ServerCredentialFiles credential_from_json(const Json& pair, const fs::path& folder) {
  return {folder / pair.at(0).get<std::string>(), folder / pair.at(1).get<std::string>()};
}

}  // namespace

StandinStateFolder::StandinStateFolder(fs::path folder) : folder_(std::move(folder)) {
  create_private_folders(folder_);
}

std::optional<Json> StandinStateFolder::read() const {
  const fs::path path = folder_ / STATE_FILE_NAME;
  std::string text;
  try {
    text = read_text(path, MAX_STATE_BYTES);
  } catch (const posix::FileError& error) {
    // A missing state file means a first start; any other read failure stops the start.
    if (error.not_found()) return std::nullopt;
    unreadable(path, error.what());
  }
  try {
    Json state = json::parse_strict(text);
    // A missing or non-integer "version" throws from the Json library and is caught by the
    // std::exception handler below.
    if (state.at("version").get<int>() != STATE_VERSION) unreadable(path, "another version");
    return state;
  } catch (const StandinStateError&) {
    throw;
  } catch (const std::exception& error) {
    unreadable(path, error.what());
  }
}

void StandinStateFolder::write(const Json& state) const {
  const std::string text = json::write_compact(state);
  posix::write_private_file_atomically(folder_ / STATE_FILE_NAME, reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size());
}

std::vector<std::pair<std::string, KeyPair>> StandinStateFolder::read_keys(const Json& state) const {
  std::vector<std::pair<std::string, KeyPair>> keys;
  // Keys come back in the order of "key_ids", so the first id stays the current key. Each id maps
  // to "<id>_private.pem". A missing "key_ids" or a non-string id throws the Json library's error,
  // not StandinStateError.
  for (const Json& key_id : state.at("key_ids")) {
    const fs::path path = folder_ / (key_id.get<std::string>() + "_private.pem");
    std::string pem;
    try {
      pem = read_text(path, MAX_PEM_BYTES);
    } catch (const posix::FileError& error) {
      unreadable(path, error.what());
    }
    KeyPair key = private_key_from_pem(pem);
    // A file that parses to no key is treated the same as a missing one.
    if (!key) unreadable(path, "no private key");
    keys.emplace_back(key_id.get<std::string>(), std::move(key));
  }
  return keys;
}

void StandinStateFolder::write_private_key(const std::string& key_id, const KeyPair& key) const {
  const std::string pem = private_pem(key);
  posix::write_private_file_atomically(folder_ / (key_id + "_private.pem"),
                                       reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size());
}

std::optional<TlsFiles> StandinStateFolder::reusable_tls(const Json& state,
                                                         const std::vector<std::string>& server_names) const {
  try {
    // A missing member, a wrong JSON type or an unparseable certificate throws, and the handler
    // below turns that into no result.
    const Json& stored = state.at("tls");
    TlsFiles files{.ca_file = folder_ / stored.at("ca").get<std::string>(),
                   .server = credential_from_json(stored.at("server"), folder_),
                   .wrong_host = credential_from_json(stored.at("wrong_host"), folder_),
                   .server_names = stored.at("server_names").get<std::vector<std::string>>()};
    // The lists are compared as ordered vectors, so the same names in another order also cost new
    // certificates.
    if (files.server_names != server_names) return std::nullopt;
    for (const fs::path& path : {files.ca_file, files.server.certificate, files.server.private_key,
                                 files.wrong_host.certificate, files.wrong_host.private_key}) {
      if (!is_regular(path)) return std::nullopt;
    }
    // Only the CA and the server certificate are checked for expiry; the wrong-host pair only has
    // to exist.
    if (!valid_for_another_day(files.ca_file) || !valid_for_another_day(files.server.certificate)) {
      return std::nullopt;
    }
    return files;
  } catch (const std::exception&) {
    // Anything amiss with the old certificates only costs new ones.
    return std::nullopt;
  }
}

Json standin_state_json(const fs::path& folder, std::uint16_t port, const std::vector<std::string>& key_ids,
                        const TlsFiles& tls, const Json& model, const MediaLibrary& media) {
  // Only generated media items are saved, each as its name, type text and size, which is exactly
  // what restore_generated_media reads back.
  Json generated = Json::array();
  for (const MediaItem& item : media.generated_items()) {
    generated.push_back({{"name", item.name}, {"type", media_type_text(item.type)}, {"size", item.size}});
  }
  // reusable_tls resolves these relative paths against its own folder, so `folder` has to be that
  // same folder.
  return Json{{"version", STATE_VERSION},
              {"port", port},
              {"key_ids", key_ids},
              {"tls",
               {{"ca", fs::relative(tls.ca_file, folder).string()},
                {"server", credential_json(tls.server, folder)},
                {"wrong_host", credential_json(tls.wrong_host, folder)},
                {"server_names", tls.server_names}}},
              {"model", model},
              {"media", std::move(generated)}};
}

void restore_generated_media(const Json& state, MediaLibrary& media) {
  // A missing member or an unknown type text throws, and items before the bad one stay registered
  // with `media`.
  for (const Json& item : state.at("media")) {
    media.add_generated(item.at("name").get<std::string>(),
                        media_type_from_text(item.at("type").get<std::string>()),
                        item.at("size").get<std::uint64_t>());
  }
}

std::string certificate_sha256(const fs::path& pem_file) {
  const CertPtr certificate = read_certificate(pem_file);
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the DER buffer and returns its length; the buffer is
  // released with OPENSSL_free after hashing.
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) throw std::runtime_error("cannot encode " + pem_file.string());
  const std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  return digest;
}

}  // namespace kovra::devsupport::standin
