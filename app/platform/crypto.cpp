/*
 * Wraps OpenSSL for hashing, HMAC, HKDF, AES-256-GCM, public-key loading and RSA-OAEP, with a
 * hand-written Base64 codec. Each OpenSSL object a function creates is owned by a unique_ptr with
 * a matching deleter, so an early throw frees it. Every return code goes through require. On
 * failure, fail clears the error queue and throws CryptoFailure. The only exception is a GCM tag
 * that does not verify, which becomes TagMismatch. Sizes handed to OpenSSL parameters of type int
 * pass through checked_int first.
 */
#include "app/platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "app/domain/digest.h"

namespace kovra::crypto {
namespace {

[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw CryptoFailure(what);
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Refuses sizes above INT_MAX with CryptoFailure instead of letting the cast wrap to a negative
// length.
int checked_int(std::size_t size) {
  require(size <= static_cast<std::size_t>(INT_MAX), "input too large");
  return static_cast<int>(size);
}

const unsigned char* as_uchar(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The index of each character is its 6-bit value. base64_value is the inverse and returns -1 for
// every other character, '=' included.
constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Only std::runtime_error from the domain hash becomes CryptoFailure; other exceptions pass
// through unchanged.
Bytes sha256(std::string_view data) {
  try {
    return kovra::sha256(data);
  } catch (const std::runtime_error&) {
    fail("SHA-256 failed");
  }
}

Bytes hmac_sha256(const SecureBytes& key, std::string_view data) {
  Bytes out(SHA256_SIZE);
  unsigned int length = 0;
  // HMAC() with an empty key would get a null pointer from an empty buffer;
  // any non-null pointer with length 0 keys it the same way.
  static const std::uint8_t NO_KEY = 0;
  const std::uint8_t* key_data = key.empty() ? &NO_KEY : key.data();
  // Only the key length goes through checked_int because HMAC takes the data length as size_t. A
  // tag shorter than 32 bytes also counts as failure.
  require(HMAC(EVP_sha256(), key_data, checked_int(key.size()), as_uchar(data), data.size(), out.data(), &length) !=
                  nullptr &&
              length == SHA256_SIZE,
          "HMAC-SHA-256 failed");
  return out;
}

Bytes random_bytes(std::size_t size) {
  Bytes out(size);
  require(RAND_bytes(out.data(), checked_int(size)) == 1, "random source failed");
  return out;
}

// Same as random_bytes but into SecureBytes, the type the key material here is held in.
SecureBytes random_secret(std::size_t size) {
  SecureBytes out(size);
  require(RAND_bytes(out.data(), checked_int(size)) == 1, "random source failed");
  return out;
}

SecureBytes hkdf_sha256(const SecureBytes& key, const Bytes& salt, std::string_view info, std::size_t size) {
  // Fetched from the default library context on every call and freed on return.
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  require(kdf != nullptr, "HKDF unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  require(ctx != nullptr, "HKDF unavailable");
  // A mutable buffer because the parameter constructor takes char*. Length 0 tells it to measure
  // the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // HKDF-SHA-256 can expand to at most 255 × 32 = 8160 bytes; a larger size makes the derive call
  // fail and throw.
  SecureBytes out(size);
  require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1, "HKDF failed");
  return out;
}

Bytes aes256gcm_seal(const SecureBytes& key, const Bytes& nonce, std::string_view plaintext, const Bytes& aad) {
  require(key.size() == AES256_KEY_SIZE && nonce.size() == GCM_NONCE_SIZE, "bad key or nonce size");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  require(ctx != nullptr, "cipher unavailable");
  require(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1, "GCM init failed");
  int length = 0;
  // A null output buffer makes this update feed associated data. It must come before the
  // plaintext.
  require(EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), checked_int(aad.size())) == 1, "GCM AAD failed");
  // Sized for ciphertext plus tag, e.g. a 5-byte plaintext gives 21 bytes, the tag filling the
  // last 16.
  Bytes out(plaintext.size() + GCM_TAG_SIZE);
  require(EVP_EncryptUpdate(ctx.get(), out.data(), &length, as_uchar(plaintext), checked_int(plaintext.size())) == 1,
          "GCM encryption failed");
  std::size_t written = static_cast<std::size_t>(length);
  require(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &length) == 1, "GCM encryption failed");
  written += static_cast<std::size_t>(length);
  // GCM is a stream mode, so the ciphertext is exactly as long as the plaintext.
  require(written == plaintext.size(), "GCM length mismatch");
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_SIZE, out.data() + written) == 1,
          "GCM tag failed");
  return out;
}

SecureBytes aes256gcm_open(const SecureBytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                           const Bytes& aad) {
  require(key.size() == AES256_KEY_SIZE && nonce.size() == GCM_NONCE_SIZE && tag.size() == GCM_TAG_SIZE,
          "bad key, nonce or tag size");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  require(ctx != nullptr, "cipher unavailable");
  require(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1, "GCM init failed");
  int length = 0;
  require(EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), checked_int(aad.size())) == 1, "GCM AAD failed");
  SecureBytes out(ciphertext.size());
  require(EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), checked_int(ciphertext.size())) == 1,
          "GCM decryption failed");
  std::size_t written = static_cast<std::size_t>(length);
  auto* expected_tag = const_cast<std::uint8_t*>(tag.data());
  // The expected tag must be set before the final call, which is where the check happens.
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_SIZE, expected_tag) == 1, "GCM tag failed");
  // The decrypted bytes in `out` are wiped when it goes away, also when the tag does not verify.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) {
    // Clears the queue as fail does, but throws the distinct type so callers can tell wrong sealed
    // bytes from a library failure.
    ERR_clear_error();
    throw TagMismatch();
  }
  written += static_cast<std::size_t>(length);
  require(written == ciphertext.size(), "GCM length mismatch");
  return out;
}

PublicKey load_public_key_pem(std::string_view pem) {
  // A read-only view of the caller's text, needed only during this call.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), checked_int(pem.size())));
  require(bio != nullptr, "out of memory");
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  require(key != nullptr, "no public key");
  // The shared pointer takes ownership and frees the key with EVP_PKEY_free when the last holder
  // lets go.
  return PublicKey(key, EVP_PKEY_free);
}

Bytes subject_public_key_info(const PublicKey& key) {
  unsigned char* der = nullptr;
  // With *der null, i2d_PUBKEY allocates the buffer itself. It is copied out and freed with
  // OPENSSL_free.
  const int length = i2d_PUBKEY(key.get(), &der);
  require(length > 0 && der != nullptr, "DER encoding failed");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

bool is_rsa(const PublicKey& key) { return EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA; }

// For an RSA key this is the modulus size, e.g. 2048.
int key_bits(const PublicKey& key) { return EVP_PKEY_get_bits(key.get()); }

Bytes rsa_oaep_sha256_encrypt(const PublicKey& key, const SecureBytes& plaintext) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  require(ctx != nullptr, "key context unavailable");
  require(EVP_PKEY_encrypt_init(ctx.get()) == 1, "RSA init failed");
  require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1, "OAEP unavailable");
  require(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) == 1, "OAEP digest unavailable");
  require(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) == 1, "MGF1 digest unavailable");
  std::size_t length = 0;
  // The first call with a null output only reports the largest possible length. The second writes
  // and sets the real length, which the resize applies.
  require(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plaintext.data(), plaintext.size()) == 1, "RSA failed");
  Bytes out(length);
  require(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plaintext.data(), plaintext.size()) == 1, "RSA failed");
  out.resize(length);
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Four characters per started group of three bytes, e.g. 5 bytes reserve 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size so the unsigned test cannot wrap for sizes below 3.
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += BASE64_ALPHABET[(group >> 18) & 63];
    out += BASE64_ALPHABET[(group >> 12) & 63];
    out += BASE64_ALPHABET[(group >> 6) & 63];
    out += BASE64_ALPHABET[group & 63];
  }
  // One leftover byte gives two characters and "==": 0x4D becomes group 0x4D0000, indices 19 and
  // 16, so "TQ==".
  if (size - i == 1) {
    const std::uint32_t group = std::uint32_t{data[i]} << 16;
    out += BASE64_ALPHABET[(group >> 18) & 63];
    out += BASE64_ALPHABET[(group >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += BASE64_ALPHABET[(group >> 18) & 63];
    out += BASE64_ALPHABET[(group >> 12) & 63];
    out += BASE64_ALPHABET[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode_canonical(std::string_view text) {
  // Empty text passes this check, skips the loop and decodes to empty bytes, matching
  // base64_encode of nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<std::size_t>(j)];
      // '=' counts as padding only in the last group and only in its third or fourth place.
      // Anywhere else base64_value rejects it.
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      // After a '=' only another '=' may follow, so "TQ=A" is rejected.
      if (padding > 0) return std::nullopt;  // data after padding
      values[j] = base64_value(c);
      if (values[j] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    // Bits that the padding leaves unused must be zero, so each byte string
    // has exactly one accepted text.
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    // Example: "TQ==" decodes to 0x4D. "TR==" would give the same byte but leaves bit 0x1000 set
    // in the group, so the two-padding check rejects it. With one '=', the last 2 of 18 data bits
    // must likewise be zero.
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // Two '=' keep one byte, one '=' keeps two, and no padding keeps all three.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace kovra::crypto
