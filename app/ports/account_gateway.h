#pragma once
// The backend's account operations, as the account session reaches them.
// Failures are raised as ClientError (or one of its fixed-code kinds); the
// account session reads the code to decide whether its session is still valid.
// Implementations are called from several threads at once.

#include <string>

#include "app/domain/account.h"
#include "app/domain/secrets.h"

namespace kovra {

class AccountGateway {
 public:
  virtual ~AccountGateway() = default;

  // Signs in; the result carries the new session credential and its expiry.
  virtual LoginSession login(const std::string& email, const std::string& password,
                             const std::string& client_version) = 0;
  // Ends the given session at the backend.
  virtual void logout(const SessionCredential& credential) = 0;
  // A one-time ticket that opens the account's web pages signed in.
  virtual WebSessionTicket web_session_ticket(const SessionCredential& credential) = 0;
  // The account as the backend sees it for this device and, when a credential
  // is given, for that session.
  virtual AccountSnapshot bootstrap(const MachineDigest& machine_digest, const std::string& client_version,
                                    const SessionCredential* credential = nullptr) = 0;

 protected:
  AccountGateway() = default;
  AccountGateway(const AccountGateway&) = default;
  AccountGateway& operator=(const AccountGateway&) = default;
};

}  // namespace kovra
