#pragma once
// A credential store in memory whose failures each test chooses, counting
// its calls. Like the real stores it takes no lock: the account session
// calls it only under its own lock.

#include <stdexcept>

#include "app/storage/credential_protector.h"
#include "app/storage/credential_store.h"

namespace kovra::testing {

enum class StoreFailure {
  NONE,
  CORRUPT,      // the saved data is proven bad (CorruptProtectedDataError)
  UNREACHABLE,  // the key store could not be used (a plain CredentialStorageError)
  FOREIGN,      // an error that is no storage error at all
};

class ScriptedCredentialStore final : public CredentialStore {
 public:
  SharedCredential load() override {
    ++loads;
    fail(load_failure);
    return saved;
  }
  void save(const SharedCredential& credential) override {
    ++saves;
    fail(save_failure);
    saved = credential;
  }
  void clear() override {
    ++clears;
    fail(clear_failure);
    saved.reset();
  }
  std::string repr() const override { return "ScriptedCredentialStore(<redacted>)"; }

  SharedCredential saved;
  StoreFailure load_failure = StoreFailure::NONE;
  StoreFailure save_failure = StoreFailure::NONE;
  StoreFailure clear_failure = StoreFailure::NONE;
  int loads = 0;
  int saves = 0;
  int clears = 0;

 private:
  static void fail(StoreFailure failure) {
    switch (failure) {
      case StoreFailure::NONE:
        return;
      case StoreFailure::CORRUPT:
        throw CorruptProtectedDataError();
      case StoreFailure::UNREACHABLE:
        throw CredentialStorageError();
      case StoreFailure::FOREIGN:
        throw std::runtime_error("secret detail of the store");
    }
  }
};

}  // namespace kovra::testing
