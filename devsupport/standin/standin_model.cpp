#include "devsupport/standin/standin_model.h"

#include <algorithm>

#include "devsupport/standin/standin_records_json.h"
#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

constexpr std::int64_t MS_PER_DAY = 86400000;
// Thirty days in milliseconds, the expiry offset of the default subscriber account.
constexpr std::int64_t DAYS_30_MS = 30 * MS_PER_DAY;

// Rounds toward negative infinity for a positive divisor, so times before the epoch fall on the
// earlier day: floor_div(-1, MS_PER_DAY) is -((1 + 86399999) / 86400000) = -1, where plain
// division would give 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Searches the videos first, then the images, and returns the first match; the pointer points into
// `publication` and is nullptr when no candidate has that id.
const CandidateSpec* find_candidate(const Publication& publication, const std::string& candidate_id) {
  for (const auto* list : {&publication.videos, &publication.images}) {
    for (const CandidateSpec& candidate : *list) {
      if (candidate.candidate_id == candidate_id) return &candidate;
    }
  }
  return nullptr;
}

}  // namespace

// NONE and any value outside the enum fall through to "none".
const char* entitlement_text(Entitlement entitlement) {
  switch (entitlement) {
    case Entitlement::SUBSCRIBER:
      return "subscriber";
    case Entitlement::FREE:
      return "free";
    case Entitlement::NONE:
      break;
  }
  return "none";
}

// The demo account comes first because the constructor takes the first account as the demo
// account. Expiries are relative to now_ms: the subscriber stays valid for thirty days, the lapsed
// account expired a day earlier and is also marked inactive, the free account has only a lifetime
// allowance, and the disabled account is refused after a correct password.
std::vector<AccountSpec> default_accounts(std::int64_t now_ms) {
  return {
      {.email = "demo@kovra.test",
       .password = "kovra-demo-2026",
       .subject_id = "10001",
       .entitlement = Entitlement::SUBSCRIBER,
       .entitlement_expires_ms = now_ms + DAYS_30_MS,
       .daily_limit = 20,
       .lifetime_limit = 5},
      {.email = "free@kovra.test",
       .password = "kovra-free-2026",
       .subject_id = "10002",
       .entitlement = Entitlement::FREE,
       .entitlement_active = false,
       .daily_limit = 0,
       .lifetime_limit = 3},
      {.email = "lapsed@kovra.test",
       .password = "kovra-lapsed-2026",
       .subject_id = "10003",
       .entitlement = Entitlement::SUBSCRIBER,
       .entitlement_active = false,
       .entitlement_expires_ms = now_ms - MS_PER_DAY,
       .daily_limit = 20,
       .lifetime_limit = 0},
      {.email = "disabled@kovra.test", .password = "kovra-disabled-2026", .subject_id = "10004", .disabled = true},
  };
}

StandinModel::StandinModel(ModelOptions options, Catalogue& catalogue, const MediaLibrary& library, std::int64_t now_ms)
    : options_(std::move(options)), catalogue_(catalogue), library_(library) {
  // A non-empty account list in the options replaces the defaults entirely.
  std::vector<AccountSpec> accounts = options_.accounts.empty() ? default_accounts(now_ms) : options_.accounts;
  if (!accounts.empty()) demo_email_ = accounts.front().email;
  // A later spec with the same email overwrites the earlier one, but demo_email_ still names that
  // email.
  for (AccountSpec& spec : accounts) {
    // The email is copied before the spec is moved, so the map key never reads a moved-from
    // string. Setting day to today keeps the first roll_day from zeroing anything.
    const std::string email = spec.email;
    accounts_[email] = Account{.spec = std::move(spec), .day = reset_day(now_ms)};
  }
}

// ---- accounts and sessions --------------------------------------------------

StandinModel::Account* StandinModel::find_account(const std::string& email) {
  const auto found = accounts_.find(email);
  return found == accounts_.end() ? nullptr : &found->second;
}

// An unknown, revoked or expired session gives AUTH_REQUIRED, and so does a session whose account
// no longer exists, for example after a restore. Expiry is exclusive: now_ms equal to expires_ms
// already fails. The disabled check comes last, so a disabled account with a live session gets
// ACCOUNT_DISABLED.
StandinModel::Account& StandinModel::account_of_session(const std::string& session_token, std::int64_t now_ms) {
  const auto session = sessions_.find(session_token);
  if (session == sessions_.end() || session->second.revoked || now_ms >= session->second.expires_ms) {
    throw RemoteRefusal("AUTH_REQUIRED");
  }
  Account* account = find_account(session->second.email);
  if (!account) throw RemoteRefusal("AUTH_REQUIRED");
  if (account->spec.disabled) throw RemoteRefusal("ACCOUNT_DISABLED");
  return *account;
}

StandinModel::Account& StandinModel::signed_in_account(const std::optional<std::string>& session_token,
                                                       std::int64_t now_ms) {
  // The stand-in analyses and delivers for signed-in accounts only.
  if (!session_token) throw RemoteRefusal("AUTH_REQUIRED");
  return account_of_session(*session_token, now_ms);
}

// An unknown email and a wrong password give the same refusal. A disabled account is only reported
// once its password matches.
LoginView StandinModel::login(const std::string& email, const std::string& password, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account* account = find_account(email);
  if (!account || account->spec.password != password) throw RemoteRefusal("INVALID_CREDENTIALS");
  if (account->spec.disabled) throw RemoteRefusal("ACCOUNT_DISABLED");
  LoginView view{.session_token = random_token("st_"), .expires_ms = now_ms + options_.session_lifetime_ms};
  // Sessions are never erased. They are only marked revoked or outlive their expiry, so they all
  // stay in the snapshot.
  sessions_[view.session_token] = Session{.email = email, .expires_ms = view.expires_ms};
  return view;
}

// Runs the same validity test as account_of_session but never looks up the account, so a disabled
// account can still log out.
void StandinModel::logout(const std::string& session_token, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  const auto session = sessions_.find(session_token);
  if (session == sessions_.end() || session->second.revoked || now_ms >= session->second.expires_ms) {
    throw RemoteRefusal("AUTH_REQUIRED");
  }
  session->second.revoked = true;
}

std::string StandinModel::web_session_ticket(const std::string& session_token, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  // Called only for its checks: it throws the session and account refusals, and its result is
  // discarded.
  account_of_session(session_token, now_ms);
  // The ticket goes to the client-session page in the address fragment,
  // which never reaches a server, so the stand-in keeps no record of it.
  return random_token("wt_");
}

// With no token the caller gets a signed-out view. A token that is present but invalid throws
// instead of falling back to that view.
AccountView StandinModel::bootstrap(const std::optional<std::string>& session_token, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  if (!session_token) {
    AccountView view;
    view.entitlement_mode = "none";
    view.daily = {.scope = "subscriber_daily"};
    view.permanent = {.scope = "none"};
    return view;
  }
  return view_of(account_of_session(*session_token, now_ms), now_ms);
}

// A subscriber's active flag is computed from its expiry, while other entitlements report the
// stored flag. Account is non-const because daily_figures may roll the day.
AccountView StandinModel::view_of(Account& account, std::int64_t now_ms) const {
  AccountView view;
  view.signed_in = true;
  view.email = account.spec.email;
  view.subject_id = account.spec.subject_id;
  view.entitlement_mode = entitlement_text(account.spec.entitlement);
  view.entitlement_active = account.spec.entitlement == Entitlement::SUBSCRIBER ? subscription_active(account, now_ms)
                                                                                : account.spec.entitlement_active;
  view.entitlement_expires_ms = account.spec.entitlement_expires_ms;
  view.daily = daily_figures(account, now_ms);
  view.permanent = permanent_figures(account);
  return view;
}

// ---- quota ------------------------------------------------------------------

std::int64_t StandinModel::reset_day(std::int64_t now_ms) const {
  // Shifts the time by the offset, then takes the day. With an offset of 60 and 23:30 UTC on day
  // 100, the shifted time is 00:30 of day 101, so the result is 101.
  return floor_div(now_ms + std::int64_t{options_.reset_offset_minutes} * 60000, MS_PER_DAY);
}

// Compares with != rather than >, so a clock moving backwards also zeroes daily_used. Lifetime use
// is never touched here.
void StandinModel::roll_day(Account& account, std::int64_t now_ms) const {
  const std::int64_t today = reset_day(now_ms);
  if (today != account.day) {
    account.day = today;
    account.daily_used = 0;
  }
}

// Needs all three conditions: the subscriber entitlement, the active flag, and either no expiry or
// now_ms strictly before it.
bool StandinModel::subscription_active(const Account& account, std::int64_t now_ms) const {
  const AccountSpec& spec = account.spec;
  return spec.entitlement == Entitlement::SUBSCRIBER && spec.entitlement_active &&
         (!spec.entitlement_expires_ms || now_ms < *spec.entitlement_expires_ms);
}

QuotaFigures StandinModel::daily_figures(Account& account, std::int64_t now_ms) const {
  QuotaFigures figures{.scope = "subscriber_daily"};
  // Without an active subscription only the scope is filled in, and the remaining fields keep
  // QuotaFigures' defaults.
  if (!subscription_active(account, now_ms)) return figures;
  roll_day(account, now_ms);
  figures.limit = account.spec.daily_limit;
  figures.used = account.daily_used;
  // Clamped at zero because update_account can lower the limit below the count already used.
  figures.remaining = std::max<std::int64_t>(figures.limit - figures.used, 0);
  // The start of the next shifted day, moved back to real time. With an offset of 60 and reset day
  // 101, this is 102 days minus one hour, which is 23:00 UTC on day 101.
  figures.resets_at_ms = (reset_day(now_ms) + 1) * MS_PER_DAY - std::int64_t{options_.reset_offset_minutes} * 60000;
  figures.resets_offset_minutes = options_.reset_offset_minutes;
  return figures;
}

// Lifetime figures have no day and no reset time.
QuotaFigures StandinModel::permanent_figures(const Account& account) const {
  QuotaFigures figures{.scope = "account_lifetime"};
  figures.limit = account.spec.lifetime_limit;
  figures.used = account.lifetime_used;
  figures.remaining = std::max<std::int64_t>(figures.limit - figures.used, 0);
  return figures;
}

// Any pool other than LIFETIME, NONE included, reports the daily figures.
QuotaFigures StandinModel::pool_figures(Account& account, Pool pool, std::int64_t now_ms) const {
  return pool == Pool::LIFETIME ? permanent_figures(account) : daily_figures(account, now_ms);
}

// The day is rolled first so that yesterday's count cannot block today's charge. Active
// subscribers spend daily units first and lifetime units after that. With limits of 20 and 5, the
// 21st analysis of a day takes a lifetime unit, and the 26th throws DAILY_QUOTA_EXHAUSTED. A
// non-subscriber, or a lapsed subscriber, throws ENTITLEMENT_REQUIRED once its lifetime units are
// gone.
StandinModel::Pool StandinModel::charge(Account& account, std::int64_t now_ms) {
  roll_day(account, now_ms);
  const bool subscriber = subscription_active(account, now_ms);
  if (subscriber && account.daily_used < account.spec.daily_limit) {
    ++account.daily_used;
    return Pool::DAILY;
  }
  if (account.lifetime_used < account.spec.lifetime_limit) {
    ++account.lifetime_used;
    return Pool::LIFETIME;
  }
  throw RemoteRefusal(subscriber ? "DAILY_QUOTA_EXHAUSTED" : "ENTITLEMENT_REQUIRED");
}

// ---- analyses ---------------------------------------------------------------

AnalysisView StandinModel::issue(const std::string& request_id, Analysis& analysis, Account& account,
                                 std::int64_t now_ms) {
  // Handles are regenerated on every issue, so the handles of an earlier issue stop matching and
  // exchange refuses them with TICKET_EXPIRED.
  analysis.handles.clear();
  for (const auto* list : {&analysis.publication.videos, &analysis.publication.images}) {
    // Keys are candidate ids. If the same id appears in both lists, the images' handle overwrites
    // the videos'.
    for (const CandidateSpec& candidate : *list) analysis.handles[candidate.candidate_id] = random_token("th_");
  }
  // Each issue also renews the ticket expiry.
  analysis.ticket_expires_ms = now_ms + options_.handle_lifetime_ms;
  AnalysisView view;
  view.request_id = request_id;
  view.receipt = analysis.receipt;
  view.kind = analysis.publication.kind;
  view.title = analysis.publication.title;
  view.videos = analysis.publication.videos;
  view.images = analysis.publication.images;
  view.handles = analysis.handles;
  view.ticket_expires_ms = analysis.ticket_expires_ms;
  // Reports the pool charged when the analysis was first created. Issuing again charges nothing
  // more.
  view.reserved = pool_figures(account, analysis.pool, now_ms);
  view.daily = daily_figures(account, now_ms);
  view.permanent = permanent_figures(account);
  return view;
}

AnalysisView StandinModel::analyse(const std::string& request_id, const std::string& machine_digest,
                                   const std::string& material, Account& account, std::int64_t now_ms) {
  // A repeat of a live request id is issued again without a new charge. A released request id
  // falls through, is charged anew and overwrites the old entry.
  if (const auto found = analyses_.find(request_id); found != analyses_.end() && !found->second.released) {
    Analysis& earlier = found->second;
    if (earlier.email != account.spec.email || earlier.machine_digest != machine_digest) {
      // This is a RequestRefusal, not a RemoteRefusal like the other refusals here.
      throw RequestRefusal("request id already used by another account or device");
    }
    return issue(request_id, earlier, account, now_ms);
  }
  // The material is looked up before charging, so unsupported material costs no quota.
  std::optional<Publication> publication = catalogue_.publication_for(material);
  if (!publication) throw RemoteRefusal("MATERIAL_UNSUPPORTED");
  Analysis analysis{.email = account.spec.email,
                    .machine_digest = machine_digest,
                    .receipt = random_token("ar_"),
                    .publication = std::move(*publication)};
  // If charge throws, nothing is stored and no unit has been taken.
  analysis.pool = charge(account, now_ms);
  // charge has already rolled the day, so account.day is today's reset day.
  analysis.charged_day = account.day;
  Analysis& stored = analyses_[request_id] = std::move(analysis);
  return issue(request_id, stored, account, now_ms);
}

AnalysisView StandinModel::analyze(const std::string& request_id, const std::string& machine_digest,
                                   const std::string& material, const std::optional<std::string>& session_token,
                                   std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account& account = signed_in_account(session_token, now_ms);
  return analyse(request_id, machine_digest, material, account, now_ms);
}

// The recovery ticket must exist and belong to the signed-in account; otherwise TICKET_EXPIRED.
// The ticket is not removed, so it can be used again.
AnalysisView StandinModel::resume(const std::string& analysis_request_id, const std::string& machine_digest,
                                  const std::string& recovery_ticket, const std::optional<std::string>& session_token,
                                  std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account& account = signed_in_account(session_token, now_ms);
  const auto ticket = recovery_tickets_.find(recovery_ticket);
  if (ticket == recovery_tickets_.end() || ticket->second.second != account.spec.email) {
    throw RemoteRefusal("TICKET_EXPIRED");
  }
  // The material comes from the ticket, and the ticket's request is then handled like a fresh
  // analysis or a repeat.
  return analyse(analysis_request_id, machine_digest, ticket->second.first, account, now_ms);
}

// A release that does not match throws nothing. It returns released false, together with daily
// figures as the reserved pool.
ReleaseView StandinModel::release(const std::string& request_id, const std::string& machine_digest,
                                  const std::string& receipt, const std::optional<std::string>& session_token,
                                  std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account& account = signed_in_account(session_token, now_ms);
  ReleaseView view;
  Pool pool = Pool::DAILY;
  const auto found = analyses_.find(request_id);
  // Every detail must match: a live analysis, its receipt, its account and its machine. A second
  // release of the same analysis therefore does nothing.
  if (found != analyses_.end() && !found->second.released && found->second.receipt == receipt &&
      found->second.email == account.spec.email && found->second.machine_digest == machine_digest) {
    Analysis& analysis = found->second;
    analysis.released = true;
    pool = analysis.pool;
    // The day is rolled before charged_day is compared, so a daily unit charged on an earlier day
    // is not refunded against today's count.
    roll_day(account, now_ms);
    if (pool == Pool::LIFETIME) {
      // A lifetime unit is refunded whatever day it was charged on, with the count held at zero or
      // above.
      account.lifetime_used = std::max<std::int64_t>(account.lifetime_used - 1, 0);
    } else if (pool == Pool::DAILY && analysis.charged_day == account.day) {
      account.daily_used = std::max<std::int64_t>(account.daily_used - 1, 0);
    }
    view.released = true;
  }
  view.reserved = pool_figures(account, pool, now_ms);
  view.daily = daily_figures(account, now_ms);
  view.permanent = permanent_figures(account);
  return view;
}

// ---- grants and the relay ---------------------------------------------------

GrantView StandinModel::exchange(const GrantRequest& request, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account& account = signed_in_account(request.session_token, now_ms);
  const auto found = analyses_.find(request.analysis_request_id);
  // An unknown request id counts as expired, so the client starts a fresh analysis.
  if (found == analyses_.end()) throw RemoteRefusal("TICKET_EXPIRED");
  Analysis& analysis = found->second;
  if (analysis.email != account.spec.email || analysis.machine_digest != request.machine_digest) {
    // The analysis exists but belongs to another account or another machine.
    throw RemoteRefusal("AUTH_REQUIRED");
  }
  const auto handle = analysis.handles.find(request.candidate_id);
  const CandidateSpec* candidate = find_candidate(analysis.publication, request.candidate_id);
  if (!candidate || handle == analysis.handles.end()) throw RemoteRefusal("RESOURCE_UNAVAILABLE");
  // A handle of an earlier issue of this analysis, a released analysis and
  // an expired one all call for a fresh analysis.
  if (handle->second != request.transfer_handle || analysis.released || now_ms >= analysis.ticket_expires_ms) {
    throw RemoteRefusal("TICKET_EXPIRED");
  }
  // The media must still be findable in the library at exchange time, not just when the analysis
  // was made.
  if (!library_.find(candidate->media_name)) throw RemoteRefusal("RESOURCE_UNAVAILABLE");

  const std::string direct_url = options_.media_base_url + "/" + candidate->media_name;
  // Without a failure reason the client gets the direct URL, and nothing is recorded.
  if (!request.failure_reason) {
    return GrantView{.target_url = direct_url, .expires_ms = now_ms + options_.transfer_grant_lifetime_ms};
  }
  // With a failure reason the client gets a relay grant instead. source_binding is the SHA-256 hex
  // of the direct URL it replaces.
  GrantView grant{.target_url = options_.relay_url,
                  .expires_ms = now_ms + options_.relay_grant_lifetime_ms,
                  .relay_token = random_token("rt_"),
                  .source_binding = sha256_hex(direct_url)};
  // The relay token ties the relay to the session, the account and the media name. Only restore
  // removes relay tokens.
  relay_tokens_[grant.relay_token] = RelayToken{.session_token = *request.session_token,
                                                .email = account.spec.email,
                                                .pass = {candidate->media_name, grant.source_binding},
                                                .expires_ms = grant.expires_ms};
  return grant;
}

// The checks run in order: token, session still live, account present and not disabled, token
// expiry, media still present. Revoking or expiring the session therefore ends its relay tokens.
// The token is not used up, so it can be opened again until it expires.
RelayPass StandinModel::open_relay(const std::string& relay_token, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  const auto found = relay_tokens_.find(relay_token);
  if (found == relay_tokens_.end()) throw RemoteRefusal("AUTH_REQUIRED");
  const RelayToken& token = found->second;
  const auto session = sessions_.find(token.session_token);
  if (session == sessions_.end() || session->second.revoked || now_ms >= session->second.expires_ms) {
    throw RemoteRefusal("AUTH_REQUIRED");
  }
  const Account* account = find_account(token.email);
  if (!account) throw RemoteRefusal("AUTH_REQUIRED");
  if (account->spec.disabled) throw RemoteRefusal("ACCOUNT_DISABLED");
  if (now_ms >= token.expires_ms) throw RemoteRefusal("RELAY_TOKEN_EXPIRED");
  if (!library_.find(token.pass.media_name)) throw RemoteRefusal("RESOURCE_UNAVAILABLE");
  return token.pass;
}

// ---- controls -----------------------------------------------------------------

void StandinModel::add_account(AccountSpec account) {
  // An existing account with the same email is replaced, with its counters and day reset. Its day
  // starts at the struct default, and the next roll_day zeroes daily_used anyway.
  const std::lock_guard lock(mutex_);
  const std::string email = account.email;
  accounts_[email] = Account{.spec = std::move(account)};
}

// The change runs while mutex_ is held, and it can alter every field except the email.
void StandinModel::update_account(const std::string& email, const std::function<void(AccountSpec&)>& change) {
  const std::lock_guard lock(mutex_);
  Account* account = find_account(email);
  if (!account) throw std::invalid_argument("no such account");
  change(account->spec);
  // Restoring the email keeps spec.email equal to the map key.
  account->spec.email = email;
}

// Like bootstrap, this may roll the account's day, so it changes daily_used after a reset.
AccountView StandinModel::account_view(const std::string& email, std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  Account* account = find_account(email);
  if (!account) throw std::invalid_argument("no such account");
  return view_of(*account, now_ms);
}

// The email is not checked against the accounts. Tickets never expire and are never removed.
std::string StandinModel::issue_recovery_ticket(const std::string& material, const std::string& email) {
  const std::lock_guard lock(mutex_);
  std::string ticket = random_token("rv_");
  recovery_tickets_[ticket] = {material, email};
  return ticket;
}

// Revokes every session of the email, including sessions that have already expired.
void StandinModel::revoke_sessions(const std::string& email) {
  const std::lock_guard lock(mutex_);
  for (auto& [token, session] : sessions_) {
    if (session.email == email) session.revoked = true;
  }
}

std::vector<AccountSpec> StandinModel::accounts() const {
  const std::lock_guard lock(mutex_);
  std::vector<AccountSpec> out;
  for (const auto& [email, account] : accounts_) out.push_back(account.spec);
  return out;
}

// If the demo account has since been replaced under another email, or dropped by restore, this
// returns a default-constructed spec.
AccountSpec StandinModel::demo_account() const {
  const std::lock_guard lock(mutex_);
  const auto found = accounts_.find(demo_email_);
  return found == accounts_.end() ? AccountSpec{} : found->second.spec;
}

// ---- lasting state --------------------------------------------------------------

Json StandinModel::snapshot() const {
  // Relay tokens are left out of the snapshot, and restore clears them.
  const std::lock_guard lock(mutex_);
  Json accounts = Json::array();
  for (const auto& [email, account] : accounts_) {
    accounts.push_back({{"spec", account_spec_json(account.spec)},
                        {"day", account.day},
                        {"daily_used", account.daily_used},
                        {"lifetime_used", account.lifetime_used}});
  }
  Json sessions = Json::array();
  for (const auto& [token, session] : sessions_) {
    sessions.push_back(
        {{"token", token}, {"email", session.email}, {"expires_ms", session.expires_ms}, {"revoked", session.revoked}});
  }
  Json analyses = Json::array();
  for (const auto& [request_id, analysis] : analyses_) {
    analyses.push_back({{"request_id", request_id},
                        {"email", analysis.email},
                        {"machine_digest", analysis.machine_digest},
                        {"receipt", analysis.receipt},
                        {"publication", publication_json(analysis.publication)},
                        {"handles", analysis.handles},
                        {"ticket_expires_ms", analysis.ticket_expires_ms},
                        {"pool", static_cast<int>(analysis.pool)},
                        {"charged_day", analysis.charged_day},
                        {"released", analysis.released}});
  }
  Json tickets = Json::array();
  for (const auto& [ticket, owner] : recovery_tickets_) {
    tickets.push_back({{"ticket", ticket}, {"material", owner.first}, {"email", owner.second}});
  }
  return Json{{"demo_email", demo_email_},
              {"accounts", std::move(accounts)},
              {"sessions", std::move(sessions)},
              {"analyses", std::move(analyses)},
              {"recovery_tickets", std::move(tickets)}};
}

// Everything is parsed into locals before the lock is taken. A malformed snapshot throws from
// at(), get() or the pool check, and leaves the model unchanged.
void StandinModel::restore(const Json& snapshot) {
  std::map<std::string, Account> accounts;
  for (const Json& entry : snapshot.at("accounts")) {
    AccountSpec spec = account_spec_from_json(entry.at("spec"));
    const std::string email = spec.email;
    accounts[email] = Account{.spec = std::move(spec),
                              .day = entry.at("day").get<std::int64_t>(),
                              .daily_used = entry.at("daily_used").get<std::int64_t>(),
                              .lifetime_used = entry.at("lifetime_used").get<std::int64_t>()};
  }
  std::map<std::string, Session> sessions;
  for (const Json& entry : snapshot.at("sessions")) {
    sessions[entry.at("token").get<std::string>()] = Session{.email = entry.at("email").get<std::string>(),
                                                             .expires_ms = entry.at("expires_ms").get<std::int64_t>(),
                                                             .revoked = entry.at("revoked").get<bool>()};
  }
  std::map<std::string, Analysis> analyses;
  for (const Json& entry : snapshot.at("analyses")) {
    const int pool = entry.at("pool").get<int>();
    // Valid pools are taken to be the values from NONE through LIFETIME.
    if (pool < static_cast<int>(Pool::NONE) || pool > static_cast<int>(Pool::LIFETIME)) {
      throw std::invalid_argument("unknown quota pool");
    }
    analyses[entry.at("request_id").get<std::string>()] =
        Analysis{.email = entry.at("email").get<std::string>(),
                 .machine_digest = entry.at("machine_digest").get<std::string>(),
                 .receipt = entry.at("receipt").get<std::string>(),
                 .publication = publication_from_json(entry.at("publication")),
                 .handles = entry.at("handles").get<std::map<std::string, std::string>>(),
                 .ticket_expires_ms = entry.at("ticket_expires_ms").get<std::int64_t>(),
                 .pool = static_cast<Pool>(pool),
                 .charged_day = entry.at("charged_day").get<std::int64_t>(),
                 .released = entry.at("released").get<bool>()};
  }
  std::map<std::string, std::pair<std::string, std::string>> tickets;
  for (const Json& entry : snapshot.at("recovery_tickets")) {
    tickets[entry.at("ticket").get<std::string>()] = {entry.at("material").get<std::string>(),
                                                      entry.at("email").get<std::string>()};
  }
  const std::string demo_email = snapshot.at("demo_email").get<std::string>();

  const std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
  sessions_ = std::move(sessions);
  analyses_ = std::move(analyses);
  recovery_tickets_ = std::move(tickets);
  // Relay tokens are not in the snapshot, so none survive a restore.
  relay_tokens_.clear();
  demo_email_ = demo_email;
}

}  // namespace kovra::devsupport::standin
