/*
 * Adapts SessionService to AccountSession: each override forwards its arguments to the shared
 * session and returns its result unchanged, with no catch, so any exception reaches the caller.
 */
#include "app/services/account/account_session.h"

#include "app/services/account/session_service.h"

namespace kovra {

SessionAccount::SessionAccount(std::shared_ptr<SessionService> session) : session_(std::move(session)) {}

AccountSnapshot SessionAccount::restore() { return session_->restore(); }

AccountSnapshot SessionAccount::login(const std::string& email, const std::string& password) {
  return session_->login(email, password);
}

AccountSnapshot SessionAccount::logout() { return session_->logout(); }

AccountSnapshot SessionAccount::refresh_account() { return session_->refresh_account(); }

std::string SessionAccount::create_web_session_url(const std::string& target) {
  return session_->create_web_session_url(target);
}

}  // namespace kovra
