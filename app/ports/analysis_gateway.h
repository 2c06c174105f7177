#pragma once
// The backend's analysis operations, as the task service reaches them, and
// the whole backend surface that the account session holds.
// Failures are raised as ClientError; the task service decides from the error
// whether and when to send an analysis again. Implementations are called from
// several task workers at once.

#include <string>

#include "app/domain/account.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/ports/account_gateway.h"

namespace kovra {

class AnalysisGateway {
 public:
  virtual ~AnalysisGateway() = default;

  // Analyses the material submitted for one task under `request_id`.
  virtual AnalysisResult analyze(const std::string& request_id, const MachineDigest& machine_digest,
                                 const std::string& material, const std::string& client_version,
                                 const SessionCredential* credential = nullptr) = 0;
  // The same for a task that holds a recovery ticket in place of its material.
  virtual AnalysisResult resume(const std::string& request_id, const MachineDigest& machine_digest,
                                const TransferTicket& recovery_ticket, const std::string& client_version,
                                const SessionCredential* credential = nullptr) = 0;
  // Exchanges the transfer handle of one video candidate for a short-lived grant.
  virtual TransferGrant exchange_transfer(const std::string& analysis_request_id, const std::string& candidate_id,
                                          const TransferTicket& handle, const MachineDigest& machine_digest,
                                          const SessionCredential* credential = nullptr) = 0;
  // Hands back an analysis that will not be used, proved by its receipt.
  virtual AnalysisRelease release(const std::string& request_id, const MachineDigest& machine_digest,
                                  const AnalysisReceipt& analysis_receipt,
                                  const SessionCredential* credential = nullptr) = 0;

 protected:
  AnalysisGateway() = default;
  AnalysisGateway(const AnalysisGateway&) = default;
  AnalysisGateway& operator=(const AnalysisGateway&) = default;
};

// An optional extra of an analysis gateway: a gateway that can also refresh
// the account derives from this as well. After committing a completed task the
// task service looks for it with dynamic_cast<AccountRefresher*>; a gateway
// without it is used unchanged, and a refresh that fails is dropped.
class AccountRefresher {
 public:
  virtual ~AccountRefresher() = default;
  virtual AccountSnapshot refresh_account() = 0;

 protected:
  AccountRefresher() = default;
  AccountRefresher(const AccountRefresher&) = default;
  AccountRefresher& operator=(const AccountRefresher&) = default;
};

// Everything the account session needs of the backend client: both gateways
// and the relay exchange.
class BackendGateway : public AccountGateway, public AnalysisGateway {
 public:
  // Asks for a relay grant for one original-quality candidate after a direct
  // fetch failed for `failure_reason`.
  virtual RelayGrant exchange_relay(const std::string& analysis_request_id, const std::string& candidate_id,
                                    const TransferTicket& handle, const MachineDigest& machine_digest,
                                    MediaFailureReason failure_reason,
                                    const SessionCredential* credential = nullptr) = 0;
};

}  // namespace kovra
