#pragma once
// What the window's account side asks of the account session: restore, sign
// in, sign out, refresh, and one-time addresses of signed-in web pages. Each
// call blocks on the backend, so the window runs it on its worker pool.
// SessionAccount serves it from the program's SessionService; tests give
// scripted sessions.

#include <memory>
#include <string>

#include "app/domain/account.h"

namespace kovra {

class SessionService;

class AccountSession {
 public:
  virtual ~AccountSession() = default;
  virtual AccountSnapshot restore() = 0;
  virtual AccountSnapshot login(const std::string& email, const std::string& password) = 0;
  virtual AccountSnapshot logout() = 0;
  virtual AccountSnapshot refresh_account() = 0;
  virtual std::string create_web_session_url(const std::string& target) = 0;
};

class SessionAccount final : public AccountSession {
 public:
  explicit SessionAccount(std::shared_ptr<SessionService> session);
  AccountSnapshot restore() override;
  AccountSnapshot login(const std::string& email, const std::string& password) override;
  AccountSnapshot logout() override;
  AccountSnapshot refresh_account() override;
  std::string create_web_session_url(const std::string& target) override;

 private:
  std::shared_ptr<SessionService> session_;
};

}  // namespace kovra
