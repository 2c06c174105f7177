#pragma once
// The stand-in service's in-memory state: accounts, sessions, the daily and
// permanent analysis quota, analyses with their transfer handles, and the
// grants and relay tokens issued for them. Every operation takes the
// service's time of the request and either returns what the answer reports
// or throws RemoteRefusal with the error code the service answers with.
//
// Quota: an analysis is charged to the daily quota while the account has an
// active subscription with daily quota left, else to its permanent quota;
// with neither left it is refused (DAILY_QUOTA_EXHAUSTED for subscribers,
// ENTITLEMENT_REQUIRED otherwise). A release refunds the charge once (a
// daily charge only on the day it was made). The daily figure resets at
// midnight of the reset zone (UTC+8 by default). Repeating an analysis under
// the same request id (a retry, or the refresh of expired handles) issues
// fresh handles and charges nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "devsupport/standin/standin_catalogue.h"

namespace kovra::devsupport::standin {

// A refusal that the service answers with a sealed error of this code.
class RemoteRefusal : public std::runtime_error {
 public:
  explicit RemoteRefusal(std::string code) : std::runtime_error(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// A request the service does not take at all (answered unsealed with 400).
class RequestRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Entitlement { SUBSCRIBER, FREE, NONE };
const char* entitlement_text(Entitlement entitlement);

struct AccountSpec {
  std::string email;
  std::string password;
  std::string subject_id;  // digits, or empty
  Entitlement entitlement = Entitlement::SUBSCRIBER;
  bool entitlement_active = true;
  std::optional<std::int64_t> entitlement_expires_ms;
  std::int64_t daily_limit = 20;
  std::int64_t lifetime_limit = 0;  // the permanent quota
  bool disabled = false;
};

struct ModelOptions {
  std::vector<AccountSpec> accounts;  // empty: default_accounts()
  std::int64_t session_lifetime_ms = 30LL * 24 * 3600 * 1000;
  std::int64_t handle_lifetime_ms = 30LL * 60 * 1000;         // an analysis's transfer handles
  std::int64_t transfer_grant_lifetime_ms = 5LL * 60 * 1000;  // the client accepts at most 10 minutes
  std::int64_t relay_grant_lifetime_ms = 120LL * 1000;        // the client accepts at most 120 s
  int reset_offset_minutes = 8 * 60;                          // the zone whose midnight resets the daily quota
  // Where grants point: direct grants at "<media_base_url>/<media name>",
  // relay grants at `relay_url`.
  std::string media_base_url;
  std::string relay_url;
};

// The demo accounts: a subscriber, a free account with permanent quota, a
// subscriber whose subscription has lapsed, and a disabled account.
std::vector<AccountSpec> default_accounts(std::int64_t now_ms);

struct QuotaFigures {
  std::string scope;  // "subscriber_daily", "account_lifetime" or "none"
  std::int64_t limit = 0;
  std::int64_t used = 0;
  std::int64_t remaining = 0;
  std::optional<std::int64_t> resets_at_ms;
  int resets_offset_minutes = 0;  // the offset the reset time is written at
};

struct AccountView {
  bool signed_in = false;
  std::string email;
  std::string subject_id;
  std::string entitlement_mode;  // "subscriber", "free", "none"
  bool entitlement_active = false;
  std::optional<std::int64_t> entitlement_expires_ms;
  QuotaFigures daily;
  QuotaFigures permanent;
};

struct LoginView {
  std::string session_token;
  std::int64_t expires_ms = 0;
};

struct AnalysisView {
  std::string request_id;
  std::string receipt;
  std::string kind;
  std::string title;
  std::vector<CandidateSpec> videos;
  std::vector<CandidateSpec> images;
  std::map<std::string, std::string> handles;  // candidate id -> transfer handle
  std::int64_t ticket_expires_ms = 0;
  QuotaFigures reserved;  // the figure the analysis was charged to
  QuotaFigures daily;
  QuotaFigures permanent;
};

struct ReleaseView {
  bool released = false;
  QuotaFigures reserved;
  QuotaFigures daily;
  QuotaFigures permanent;
};

struct GrantView {
  std::string target_url;
  std::int64_t expires_ms = 0;
  std::string relay_token;     // relay grants
  std::string source_binding;  // relay grants: SHA-256 of the direct address
};

// What a relay token lets its bearer fetch.
struct RelayPass {
  std::string media_name;
  std::string source_binding;
};

struct GrantRequest {
  std::string analysis_request_id;
  std::string candidate_id;
  std::string transfer_handle;
  std::string machine_digest;
  std::optional<std::string> session_token;
  std::optional<std::string> failure_reason;  // set for a relay grant
};

class StandinModel {
 public:
  StandinModel(ModelOptions options, Catalogue& catalogue, const MediaLibrary& library, std::int64_t now_ms);

  LoginView login(const std::string& email, const std::string& password, std::int64_t now_ms);
  void logout(const std::string& session_token, std::int64_t now_ms);
  std::string web_session_ticket(const std::string& session_token, std::int64_t now_ms);
  AccountView bootstrap(const std::optional<std::string>& session_token, std::int64_t now_ms);
  AnalysisView analyze(const std::string& request_id, const std::string& machine_digest, const std::string& material,
                       const std::optional<std::string>& session_token, std::int64_t now_ms);
  AnalysisView resume(const std::string& analysis_request_id, const std::string& machine_digest,
                      const std::string& recovery_ticket, const std::optional<std::string>& session_token,
                      std::int64_t now_ms);
  ReleaseView release(const std::string& request_id, const std::string& machine_digest, const std::string& receipt,
                      const std::optional<std::string>& session_token, std::int64_t now_ms);
  GrantView exchange(const GrantRequest& request, std::int64_t now_ms);
  // The relay endpoint's check of a bearer token; throws RemoteRefusal with
  // the relay's own codes ("AUTH_REQUIRED", "ACCOUNT_DISABLED",
  // "RELAY_TOKEN_EXPIRED", "RESOURCE_UNAVAILABLE").
  RelayPass open_relay(const std::string& relay_token, std::int64_t now_ms);

  // Controls for tests and demos.
  void add_account(AccountSpec account);
  // Changes an account in place (entitlement, limits, disabled, password).
  void update_account(const std::string& email, const std::function<void(AccountSpec&)>& change);
  // The account's figures as a signed-in bootstrap would report them.
  AccountView account_view(const std::string& email, std::int64_t now_ms);
  // A recovery ticket that resume accepts in place of `material`.
  std::string issue_recovery_ticket(const std::string& material, const std::string& email);
  // Ends every session of the account (as a sign-in elsewhere would).
  void revoke_sessions(const std::string& email);
  std::vector<AccountSpec> accounts() const;
  // The first account of the configured list.
  AccountSpec demo_account() const;

  // Accounts with their quota, sessions, analyses and recovery tickets as
  // JSON, for a stand-in that keeps its state between runs (relay tokens
  // live two minutes and are left out); restore replaces the model's content
  // with such a snapshot and throws for one it cannot read.
  Json snapshot() const;
  void restore(const Json& snapshot);

 private:
  enum class Pool { NONE, DAILY, LIFETIME };

  struct Account {
    AccountSpec spec;
    std::int64_t day = 0;  // the reset day that `daily_used` counts
    std::int64_t daily_used = 0;
    std::int64_t lifetime_used = 0;
  };
  struct Session {
    std::string email;
    std::int64_t expires_ms = 0;
    bool revoked = false;
  };
  struct Analysis {
    std::string email;
    std::string machine_digest;
    std::string receipt;
    Publication publication;
    std::map<std::string, std::string> handles;  // candidate id -> handle
    std::int64_t ticket_expires_ms = 0;
    Pool pool = Pool::NONE;
    std::int64_t charged_day = 0;
    bool released = false;
  };
  struct RelayToken {
    std::string session_token;
    std::string email;
    RelayPass pass;
    std::int64_t expires_ms = 0;
  };

  Account& signed_in_account(const std::optional<std::string>& session_token, std::int64_t now_ms);
  Account& account_of_session(const std::string& session_token, std::int64_t now_ms);
  Account* find_account(const std::string& email);
  AccountView view_of(Account& account, std::int64_t now_ms) const;
  std::int64_t reset_day(std::int64_t now_ms) const;
  void roll_day(Account& account, std::int64_t now_ms) const;
  bool subscription_active(const Account& account, std::int64_t now_ms) const;
  QuotaFigures daily_figures(Account& account, std::int64_t now_ms) const;
  QuotaFigures permanent_figures(const Account& account) const;
  QuotaFigures pool_figures(Account& account, Pool pool, std::int64_t now_ms) const;
  Pool charge(Account& account, std::int64_t now_ms);
  AnalysisView issue(const std::string& request_id, Analysis& analysis, Account& account, std::int64_t now_ms);
  AnalysisView analyse(const std::string& request_id, const std::string& machine_digest, const std::string& material,
                       Account& account, std::int64_t now_ms);

  ModelOptions options_;
  Catalogue& catalogue_;
  const MediaLibrary& library_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;  // by e-mail, as given
  std::string demo_email_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Analysis> analyses_;                                     // by request id
  std::map<std::string, std::pair<std::string, std::string>> recovery_tickets_;  // ticket -> (material, e-mail)
  std::map<std::string, RelayToken> relay_tokens_;
};

}  // namespace kovra::devsupport::standin
