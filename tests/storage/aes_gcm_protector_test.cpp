/*
 * Checks the two AES-GCM protectors, MacKeychainProtector and SecretServiceProtector, each built
 * from a label and a shared key loader whose call count shows when the key is fetched. Sealing the
 * same text twice gives two different blobs that both open, and either class opens the other's
 * blob under the same label and key. Malformed blobs are refused as corrupt before any key load.
 * Tampering with a byte, the label or the key is refused as corrupt after the load. Every
 * key-loader failure surfaces as a storage error, never as corrupt data.
 */
#include "app/storage/aes_gcm_protector.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/storage/macos_keychain.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/support/fake_key_loader.h"

namespace kovra {
namespace {

using testing::FakeKeyLoader;
using testing::test_key;

SecureBytes secret(std::string_view text) { return SecureBytes(to_bytes(text)); }

class AesGcmProtectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeKeyLoader> loader_ = std::make_shared<FakeKeyLoader>(test_key(1));
  // Built from loader_, which is declared first, so the key source already exists when the
  // protector is made.
  MacKeychainProtector protector_{SESSION_CREDENTIAL_LABEL, loader_};
};

TEST_F(AesGcmProtectorTest, LabelMustHoldOneTo256Bytes) {
  EXPECT_NO_THROW(MacKeychainProtector(std::string(1, 'l'), loader_));
  EXPECT_NO_THROW(MacKeychainProtector(std::string(256, 'l'), loader_));
  EXPECT_THROW(MacKeychainProtector("", loader_), CredentialStorageError);
  EXPECT_THROW(MacKeychainProtector(std::string(257, 'l'), loader_), CredentialStorageError);
  // Constructing loads no key: none of the four constructions above called the loader.
  EXPECT_EQ(SESSION_CREDENTIAL_LABEL.size(), 28u);
  EXPECT_EQ(loader_->calls(), 0);
}

TEST_F(AesGcmProtectorTest, BlobLayoutAndFreshNonces) {
  const Bytes first = protector_.protect(secret("token-text"));
  const Bytes second = protector_.protect(secret("token-text"));
  EXPECT_NE(first, second);
  // A blob is the plaintext plus 44 bytes. "token-text" has 10 bytes, so the blob has 54, and its
  // first 16 are the fixed prefix checked next.
  ASSERT_EQ(first.size(), 10u + 44u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 16), std::string("KOVRA-AESGCM-V1\0", 16));
  EXPECT_EQ(protector_.unprotect(first).view(), "token-text");
  EXPECT_EQ(protector_.unprotect(second).view(), "token-text");
  // The same key and label in another object open it too: nothing lives in the object.
  EXPECT_EQ(SecretServiceProtector(SESSION_CREDENTIAL_LABEL, loader_).unprotect(first).view(), "token-text");
}

TEST_F(AesGcmProtectorTest, RefusalsBeforeTheKeyIsLoaded) {
  EXPECT_THROW(protector_.protect(SecureBytes()), CredentialStorageError);

  const Bytes blob = protector_.protect(secret("x"));
  const int calls_after_seal = loader_->calls();
  // 43 bytes is one short of the 44 that a blob of empty text would take, so it is refused on size
  // alone.
  EXPECT_THROW(protector_.unprotect(Bytes(blob.begin(), blob.begin() + 43)), CorruptProtectedDataError);
  for (std::size_t i = 0; i < 16; ++i) {
    Bytes changed = blob;
    changed[i] ^= 0x01;
    EXPECT_THROW(protector_.unprotect(changed), CorruptProtectedDataError) << "prefix byte " << i;
  }
  EXPECT_EQ(loader_->calls(), calls_after_seal);

  // 44 bytes with the prefix pass the form checks and are decided by the tag.
  Bytes bare(44, 0);
  std::copy_n(blob.begin(), 16, bare.begin());
  EXPECT_THROW(protector_.unprotect(bare), CorruptProtectedDataError);
  // Only this blob got as far as the key, which is one more loader call, and it then failed on
  // authentication.
  EXPECT_EQ(loader_->calls(), calls_after_seal + 1);
}

TEST_F(AesGcmProtectorTest, AuthenticationBindsKeyLabelAndEveryByte) {
  const Bytes blob = protector_.protect(secret("bound"));
  // Flips the top bit of each byte after the prefix; every such change must fail authentication.
  for (std::size_t i = 16; i < blob.size(); ++i) {
    Bytes changed = blob;
    changed[i] ^= 0x80;
    EXPECT_THROW(protector_.unprotect(changed), CorruptProtectedDataError) << "byte " << i;
  }
  // The same key under another label fails too, so the label takes part in authentication.
  EXPECT_THROW(MacKeychainProtector("another-label", loader_).unprotect(blob), CorruptProtectedDataError);
  auto other_key = std::make_shared<FakeKeyLoader>(test_key(2));
  EXPECT_THROW(MacKeychainProtector(SESSION_CREDENTIAL_LABEL, other_key).unprotect(blob), CorruptProtectedDataError);
}

TEST_F(AesGcmProtectorTest, KeyFailuresNeverLookLikeDamagedData) {
  const Bytes blob = protector_.protect(secret("kept"));
  // Key sizes on either side of 32 bytes, and three kinds of throw (one of them the corrupt-data
  // error itself), must all become a CredentialStorageError carrying the storage error code.
  const std::function<SecureBytes()> sources[] = {
      [] { return SecureBytes(31); },
      [] { return SecureBytes(33); },
      []() -> SecureBytes { throw CredentialStorageError(); },
      []() -> SecureBytes { throw CorruptProtectedDataError(); },
      []() -> SecureBytes { throw std::runtime_error("tool gone"); },
  };
  for (const auto& source : sources) {
    MacKeychainProtector failing(SESSION_CREDENTIAL_LABEL, std::make_shared<FakeKeyLoader>(source));
    for (const auto& call : {std::function<void()>([&] { failing.protect(secret("x")); }),
                             std::function<void()>([&] { failing.unprotect(blob); })}) {
      try {
        call();
        ADD_FAILURE() << "a key failure was accepted";
      } catch (const CorruptProtectedDataError&) {
        ADD_FAILURE() << "a key failure was reported as damaged data";
      } catch (const CredentialStorageError& error) {
        EXPECT_EQ(error.code(), ErrorCode::CREDENTIAL_STORAGE_ERROR);
      }
    }
  }
}

TEST_F(AesGcmProtectorTest, TextFormHidesLabelAndKey) {
  EXPECT_EQ(protector_.repr(), "MacKeychainProtector(<redacted>)");
  EXPECT_EQ(SecretServiceProtector(SESSION_CREDENTIAL_LABEL, loader_).repr(), "SecretServiceProtector(<redacted>)");
}

}  // namespace
}  // namespace kovra
