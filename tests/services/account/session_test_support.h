#pragma once
// What the session service tests share: a service on a scripted backend and
// a scripted store, and a way to run an operation on another thread that
// never outlives the test, even when the test fails while a call is held.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/services/account/session_service.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/scripted_credential_store.h"

namespace kovra::testing {

inline const std::string SERVICE_DIGEST(64, 'd');
inline const std::string SERVICE_VERSION = "V2.3";
inline const std::string TEST_WEB_HOST = "www.kovra.test";

inline SharedCredential shared_credential(std::string token) {
  return std::make_shared<const SessionCredential>(std::move(token));
}

// The code of the ClientError that `operation` raised, or nothing when it
// returned.
template <typename Operation>
std::optional<ErrorCode> error_code(Operation&& operation) {
  try {
    operation();
  } catch (const ClientError& error) {
    return error.code();
  }
  return std::nullopt;
}

// An operation running on its own thread. Going away opens every gate of
// the backend first, so a held call always ends and is joined.
template <typename T>
class Background {
 public:
  Background(ScriptedBackend& backend, std::function<T()> work)
      : backend_(backend), future_(std::async(std::launch::async, std::move(work))) {}
  ~Background() {
    backend_.open_all_gates();
    if (future_.valid()) future_.wait();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  T get() { return future_.get(); }
  std::optional<ErrorCode> error() {
    return error_code([this] { future_.get(); });
  }

 private:
  ScriptedBackend& backend_;
  std::future<T> future_;
};

class SessionServiceTest : public ::testing::Test {
 protected:
  // Which session the service is in, told by the token it sends; nothing
  // when it sends none. Makes one transfer exchange.
  std::optional<std::string> sent_token() {
    service_.exchange_transfer("id", "c", TransferTicket("h"));
    return backend_->calls(BackendOp::EXCHANGE_TRANSFER).back().token;
  }

  template <typename T>
  std::unique_ptr<Background<T>> in_background(std::function<T()> work) {
    return std::make_unique<Background<T>>(*backend_, std::move(work));
  }

  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  std::shared_ptr<ScriptedCredentialStore> store_ = std::make_shared<ScriptedCredentialStore>();
  SessionService service_{backend_, store_, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST};
};

}  // namespace kovra::testing
