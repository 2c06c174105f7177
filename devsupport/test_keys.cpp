/*
 * Makes, encodes and caches OpenSSL key pairs for tests. RSA keys of 3072 bits are slow to
 * generate, so shared_rsa_key keeps them per index in a process-wide map and in files of the key
 * folder. A key is read from a file only when that file passes ownership, permission and key-type
 * checks, and is otherwise generated and written back. renew_shared_rsa_keys regenerates every
 * wanted or present index in parallel and then counts the keys that read back. The PEM and DER
 * helpers turn a KeyPair into text or bytes for certificates and pinning.
 */
#include "devsupport/test_keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/platform/posix_file.h"

namespace kovra::devsupport {
namespace {

// Clears the OpenSSL error queue before throwing, so a failure leaves no stale error for later
// OpenSSL calls in the same thread to report.
void require(bool ok, const char* what) {
  if (!ok) {
    ERR_clear_error();
    throw std::runtime_error(what);
  }
}

// The pointer points into the BIO's own memory, so the text is copied into a string before the
// caller frees the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

constexpr int SHARED_KEY_BITS = 3072;
constexpr const char* SHARED_KEY_PREFIX = "rsa3072-";
constexpr const char* SHARED_KEY_SUFFIX = ".pem";

// Index 5 gives "<folder>/rsa3072-5.pem".
std::filesystem::path shared_key_file(int index) {
  return shared_key_folder() / (SHARED_KEY_PREFIX + std::to_string(index) + SHARED_KEY_SUFFIX);
}

// The cached key, when the file is a private regular file of ours holding one.
KeyPair read_cached_key(int index) {
  // lstat rather than stat, so a symlink is refused instead of followed. The mode test refuses any
  // group or other bit: 0600 passes, while 0644 gives 044 and is refused.
  const std::filesystem::path file = shared_key_file(index);
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0) {
    return nullptr;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KeyPair pair = private_key_from_pem(pem);
  if (!pair) return nullptr;
  // A readable file that holds an EC key, or an RSA key of another size, is treated like no file,
  // so the caller makes a fresh key.
  if (EVP_PKEY_get_base_id(pair.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pair.get()) != SHARED_KEY_BITS) return nullptr;
  return pair;
}

// Replaces the key file in one step, so that a process reading meanwhile
// sees the old key or the new one whole. A key that cannot be kept is made
// again by the next run.
void write_cached_key(int index, const KeyPair& key) {
  // Every failure here is ignored on purpose, and the key still goes to the caller.
  std::error_code ignored;
  std::filesystem::create_directories(shared_key_folder(), ignored);
  ::chmod(shared_key_folder().c_str(), 0700);
  const std::string pem = private_pem(key);
  try {
    posix::write_private_file_atomically(shared_key_file(index), reinterpret_cast<const std::uint8_t*>(pem.data()),
                                         pem.size());
  } catch (const posix::FileError&) {
  }
}

}  // namespace

std::filesystem::path shared_key_folder() { return KOVRA_TEST_KEY_FOLDER; }

int renew_shared_rsa_keys(int count) {
  std::vector<int> indices;
  for (int index = 0; index < count; ++index) indices.push_back(index);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(shared_key_folder(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(SHARED_KEY_PREFIX) || !name.ends_with(SHARED_KEY_SUFFIX)) continue;
    // For "rsa3072-12.pem", the prefix is 8 characters and the name 14, so the digits are taken
    // from offset 8 with length 14 − 8 − 4 = 2, giving "12". The 4 is the length of ".pem".
    const std::string digits = name.substr(std::string(SHARED_KEY_PREFIX).size(),
                                           name.size() - std::string(SHARED_KEY_PREFIX).size() - 4);
    // At most four digits keeps std::stoi far from overflow.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int index = std::stoi(digits);
    // Indices below `count` are already listed, so only the higher ones are added and no index
    // appears twice.
    if (index >= count) indices.push_back(index);
  }
  // One thread per key: generating is what takes the time.
  std::vector<std::thread> workers;
  for (int index : indices) {
    workers.emplace_back([index] { write_cached_key(index, generate_rsa_key(SHARED_KEY_BITS)); });
  }
  for (auto& worker : workers) worker.join();
  int renewed = 0;
  // Reads each file back through the same checks as later users, so a key whose write failed is
  // not counted.
  for (int index : indices) renewed += read_cached_key(index) != nullptr;
  return renewed;
}

KeyPair generate_rsa_key(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  require(key != nullptr, "RSA key generation failed");
  return KeyPair(key, EVP_PKEY_free);
}

KeyPair shared_rsa_key(int index) {
  static std::mutex mutex;
  static std::map<int, KeyPair> keys;
  // The lock is held while a missing key is generated. Callers asking for other indices wait, and
  // two callers for one index never make two different keys.
  const std::lock_guard lock(mutex);
  auto found = keys.find(index);
  if (found == keys.end()) {
    KeyPair key = read_cached_key(index);
    if (!key) {
      key = generate_rsa_key(SHARED_KEY_BITS);
      write_cached_key(index, key);
    }
    found = keys.emplace(index, std::move(key)).first;
  }
  // Each caller gets a copy of the shared_ptr, so every caller shares the one EVP_PKEY of that
  // index.
  return found->second;
}

KeyPair generate_ec_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "EC key generation failed");
  return KeyPair(key, EVP_PKEY_free);
}

std::string public_pem(const KeyPair& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "PEM encoding failed");
  return bio_text(bio.get());
}

std::string private_pem(const KeyPair& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM encoding failed");
  return bio_text(bio.get());
}

KeyPair private_key_from_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // A text with no key also leaves errors queued, and those are cleared here as well.
  ERR_clear_error();
  return key ? KeyPair(key, EVP_PKEY_free) : nullptr;
}

Bytes public_der(const KeyPair& key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key.get(), &der);
  require(size > 0, "DER encoding failed");
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

// Each digest byte becomes two lower-case hex digits, the high nibble first. 0xa7 gives "a7", and
// the 32 bytes of SHA-256 give 64 characters.
std::string public_der_sha256_hex(const KeyPair& key) {
  const Bytes der = public_der(key);
  unsigned char digest[32];
  unsigned int size = 0;
  require(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) == 1, "SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace kovra::devsupport
