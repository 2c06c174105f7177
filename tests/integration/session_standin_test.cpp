// The account session end to end: the session service over the real API
// client and the stand-in service, with the session kept in a real session
// file sealed by the Linux protector (its key store replaced by a fixed key).
// Each "run" builds the client, the store and the service anew, as a start of
// the program does, so a session that carries over to the next run can only
// have come from the file.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/services/account/session_service.h"
#include "app/storage/credential_store.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/integration/standin_backend.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"

namespace kovra::integration {
namespace {

using testing::read_file;

// The seed of the key each run's key store holds unless a test passes another; a run started with
// KEY_SEED + 1 holds a different key from the one that sealed the file.
constexpr std::uint8_t KEY_SEED = 41;

// One start of the program: a new client, a new store over the session file
// and a new session service; the key store holds the key of `key_seed`.
struct ProgramRun {
  // Members are built in declaration order, so `client` and `store` already exist when `session`
  // takes them; moving `session` above them would hand it empty pointers.
  ProgramRun(StandinBackend& backend, const std::filesystem::path& session_file, std::uint8_t key_seed = KEY_SEED)
      : client(backend.client()),
        store(std::make_shared<DpapiCredentialStore>(
            session_file,
            std::make_shared<SecretServiceProtector>(
                SESSION_CREDENTIAL_LABEL, std::make_shared<testing::FakeKeyLoader>(testing::test_key(key_seed))))),
        session(client, store, machine_digest(), CLIENT_VERSION, backend.service().web_host()) {}

  std::shared_ptr<KovraApiClient> client;
  std::shared_ptr<DpapiCredentialStore> store;
  // Declared last on purpose: it must be built after the client and store it uses.
  SessionService session;
};

class SessionAgainstStandin : public SharedStandin {
 protected:
  // Every call builds a fresh client, store and service over the one shared backend and the same
  // session file, so anything a second run knows came from that file.
  std::unique_ptr<ProgramRun> start(std::uint8_t key_seed = KEY_SEED) {
    return std::make_unique<ProgramRun>(backend(), session_file_, key_seed);
  }

  // The session token the service last saw in a request.
  std::string last_token_sent() const {
    // Works on a copy of the exchange log, walking it from newest to oldest; the first object body
    // carrying `session_token` wins, and "" means no request so far has carried one.
    const auto exchanges = service().exchanges();
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
      if (it->body.is_object() && it->body.contains("session_token")) return it->body.at("session_token");
    }
    return "";
  }

  testing::TemporaryFolder profile_;
  // Declared after `profile_` so the temporary folder exists before this path is built from it;
  // the file sits one folder below that temporary folder.
  const std::filesystem::path session_file_ = profile_.path() / "profile" / std::string(SESSION_FILE_NAME);
};

TEST_F(SessionAgainstStandin, ASessionSignedInOnceIsRestoredByTheNextRunAndEndsWithSignOut) {
  {
    // The first run lives only in this block, so its client, store and service are gone before the
    // file is read and the second run starts.
    const auto first = start();
    EXPECT_FALSE(first->session.restore().signed_in());
    const AccountSnapshot signed_in = first->session.login(DEMO_EMAIL, DEMO_PASSWORD);
    EXPECT_TRUE(signed_in.signed_in());
    EXPECT_EQ(signed_in.display_email(), DEMO_EMAIL);
  }
  // The requests that follow login carry the new token, so the newest one holds the session just
  // opened.
  const std::string token = last_token_sent();
  ASSERT_FALSE(token.empty());
  const std::string sealed = read_file(session_file_);
  EXPECT_TRUE(sealed.starts_with(DpapiCredentialStore::FILE_MAGIC));
  // The file starts with the store's magic and never holds the token in plain text, and only its
  // owner may read or write it.
  EXPECT_EQ(sealed.find(token), std::string::npos);
  EXPECT_EQ(std::filesystem::status(session_file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto second = start();
  const AccountSnapshot restored = second->session.restore();
  EXPECT_TRUE(restored.signed_in());
  EXPECT_EQ(restored.display_email(), DEMO_EMAIL);
  EXPECT_EQ(restored.subject_id(), "10001");
  // The restoring bootstrap sent exactly the token sealed in the file by the first run.
  EXPECT_EQ(last_token_sent(), token);

  const AccountSnapshot refreshed = second->session.refresh_account();
  EXPECT_TRUE(refreshed.signed_in());
  EXPECT_EQ(refreshed.entitlement().mode(), EntitlementMode::SUBSCRIBER);

  const std::string link = second->session.create_web_session_url("https://127.0.0.1/user/dashboard");
  // The target page is percent-encoded into the `next` fragment, and a non-empty `client_ticket`
  // must follow it.
  const std::string prefix =
      "https://127.0.0.1/client-session.html#next=https%3A%2F%2F127.0.0.1%2Fuser%2Fdashboard&client_ticket=";
  ASSERT_TRUE(link.starts_with(prefix));
  EXPECT_GT(link.size(), prefix.size());
  EXPECT_EQ(service().exchanges().back().operation, "web_session");

  // Logout deletes the session file and revokes the token at the service; after that the client's
  // own bootstrap with the old token and a new web link both fail with AUTH_REQUIRED.
  const AccountSnapshot signed_out = second->session.logout();
  EXPECT_FALSE(signed_out.signed_in());
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  // The service revoked the session: the old token no longer opens anything.
  const SessionCredential old(token);
  EXPECT_EQ(outcome([&] { second->client->bootstrap(machine_digest(), CLIENT_VERSION, &old); }), "AUTH_REQUIRED");
  EXPECT_EQ(outcome([&] { second->session.create_web_session_url("https://127.0.0.1/user/dashboard"); }),
            "AUTH_REQUIRED");

  // A fresh start finds no file and so restores nothing.
  EXPECT_FALSE(start()->session.restore().signed_in());
}

TEST_F(SessionAgainstStandin, ARestoredSessionAnalysesExchangesAndGivesTheAnalysisBack) {
  // A fresh account keeps the quota counts of other tests in the shared service out of this one.
  const std::string email = backend().new_account();
  // The login run is a temporary; only the sealed file carries the session into `run`.
  start()->session.login(email, ACCOUNT_PASSWORD);
  const auto run = start();
  ASSERT_TRUE(run->session.restore().signed_in());

  const std::string request_id = text::new_uuid4();
  // The digest, version and credential a caller passes are the session's own business.
  const AnalysisResult analysis =
      run->session.analyze(request_id, MachineDigest(std::string(64, 'f')), VIDEO_LINK, "V0.1", nullptr);
  EXPECT_EQ(analysis.request_id(), request_id);
  ASSERT_FALSE(analysis.videos().empty());
  const standin::ExchangeRecord sent = service().exchanges().back();
  EXPECT_EQ(sent.body.at("machine_digest"), machine_digest().reveal());
  EXPECT_EQ(sent.body.at("client_version"), CLIENT_VERSION);
  // One analysis counts one use against the daily quota.
  EXPECT_EQ(service().model().account_view(email, backend().now_ms()).daily.used, 1);

  const VideoCandidate& original = analysis.videos()[0];
  const TransferGrant grant =
      run->session.exchange_transfer(request_id, original.candidate_id(), original.transfer_handle());
  // The granted target serves exactly as many bytes as the candidate declares.
  EXPECT_EQ(backend().media_bytes(grant.target_url()).size(), static_cast<std::size_t>(original.size_bytes()));

  // Releasing with the analysis receipt gives the use back, so the daily count returns from 1 to 0
  // at the service and in a refreshed account.
  const AnalysisRelease release =
      run->session.release(request_id, machine_digest(), analysis.analysis_receipt(), nullptr);
  EXPECT_TRUE(release.released());
  EXPECT_EQ(service().model().account_view(email, backend().now_ms()).daily.used, 0);
  EXPECT_EQ(run->session.refresh_account().quota().used(), 0);
}

TEST_F(SessionAgainstStandin, ASavedSessionTheServiceHasEndedIsDroppedAtTheNextStart) {
  const std::string email = backend().new_account();
  start()->session.login(email, ACCOUNT_PASSWORD);
  ASSERT_TRUE(std::filesystem::exists(session_file_));
  // Revoking at the service leaves the local file intact; only the next restore can find out.
  service().model().revoke_sessions(email);  // a sign-in elsewhere

  const auto run = start();
  // The rejected restore also deletes the file, and the service then treats this run as signed
  // out.
  EXPECT_FALSE(run->session.restore().signed_in());
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  EXPECT_EQ(outcome([&] { run->session.create_web_session_url("https://127.0.0.1/user/dashboard"); }), "AUTH_REQUIRED");
}

TEST_F(SessionAgainstStandin, AnAccountDisabledMeanwhileEndsTheSessionOnRefresh) {
  const std::string email = backend().new_account();
  const auto run = start();
  run->session.login(email, ACCOUNT_PASSWORD);
  service().model().update_account(email, [](standin::AccountSpec& account) { account.disabled = true; });

  // The refresh that meets the disabled account throws ACCOUNT_DISABLED and deletes the file; the
  // next refresh returns a signed-out snapshot instead of throwing.
  EXPECT_EQ(outcome([&] { run->session.refresh_account(); }), "ACCOUNT_DISABLED");
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  EXPECT_FALSE(run->session.refresh_account().signed_in());
}

TEST_F(SessionAgainstStandin, ASessionFileTheKeyStoreCannotOpenIsDroppedWithoutSendingIt) {
  start()->session.login(backend().new_account(), ACCOUNT_PASSWORD);
  ASSERT_TRUE(std::filesystem::exists(session_file_));

  // The key store now holds another key (the user's key store was reset).
  const auto run = start(KEY_SEED + 1);
  service().clear_exchanges();
  EXPECT_FALSE(run->session.restore().signed_in());
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  const auto exchanges = service().exchanges();
  // A file that cannot be unsealed is deleted, and restore still makes one bootstrap but without
  // any session token.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].operation, "bootstrap");
  EXPECT_FALSE(exchanges[0].body.contains("session_token"));
}

TEST_F(SessionAgainstStandin, EveryAccountLinkTheServiceSendsOpensThroughAClientSessionAddress) {
  const auto run = start();
  const AccountSnapshot account = run->session.login(backend().new_account(), ACCOUNT_PASSWORD);
  // User centre, purchase and renew links all go through the client-session page.
  for (const std::string& page : {account.links().user_center(), account.links().purchase(), account.links().renew()}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(run->session.create_web_session_url(page).starts_with("https://127.0.0.1/client-session.html#next="));
  }
}

TEST_F(SessionAgainstStandin, AStartWhileTheServiceIsUnreachableKeepsTheSavedSessionForTheNextStart) {
  start()->session.login(backend().new_account(), ACCOUNT_PASSWORD);
  // A 503 gateway page for bootstrap makes restore fail with GATEWAY_UNAVAILABLE; the file must
  // survive, and the test expects the following start to restore the session.
  backend().faults().arm_for("bootstrap", standin::ApiFault::gateway_page(503));
  EXPECT_EQ(outcome([&] { start()->session.restore(); }), "GATEWAY_UNAVAILABLE");
  EXPECT_TRUE(std::filesystem::exists(session_file_));
  EXPECT_TRUE(start()->session.restore().signed_in());
}

TEST_F(SessionAgainstStandin, ASignInWhoseAccountCannotBeReadIsRevokedAndNotSaved) {
  const auto run = start();
  // Login succeeds at the service, but the bootstrap that reads the account gets a 504 page; the
  // session then logs the new token out and saves nothing.
  backend().faults().arm_for("bootstrap", standin::ApiFault::gateway_page(504));
  EXPECT_EQ(outcome([&] { run->session.login(backend().new_account(), ACCOUNT_PASSWORD); }), "GATEWAY_TIMEOUT");
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  // The session the service had just opened was ended again.
  const standin::ExchangeRecord revoke = service().exchanges().back();
  EXPECT_EQ(revoke.operation, "logout");
  const SessionCredential opened(revoke.body.at("session_token").get<std::string>());
  // The token taken from that logout request is refused afterwards, so the revoke reached the
  // service.
  EXPECT_EQ(outcome([&] { run->client->bootstrap(machine_digest(), CLIENT_VERSION, &opened); }), "AUTH_REQUIRED");
}

TEST_F(SessionAgainstStandin, ASignOutWhoseRevokeFailsStillSignsOutHere) {
  const auto run = start();
  run->session.login(backend().new_account(), ACCOUNT_PASSWORD);
  const std::string token = last_token_sent();
  // A 502 page on logout: the local sign-out must still happen, with exactly one warning logged.
  backend().faults().arm_for("logout", standin::ApiFault::gateway_page(502));

  testing::LogCapture log;
  EXPECT_FALSE(run->session.logout().signed_in());
  EXPECT_FALSE(std::filesystem::exists(session_file_));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, QtWarningMsg);
  EXPECT_EQ(records[0].message, "Unable to revoke the remote Kovra session; the local session will still be cleared");
  EXPECT_FALSE(run->session.refresh_account().signed_in());
  // The service never heard of the sign-out; only this client forgot the session.
  const SessionCredential kept(token);
  // The token stays valid at the service, since only the local copy was dropped.
  EXPECT_EQ(outcome([&] { run->client->bootstrap(machine_digest(), CLIENT_VERSION, &kept); }), "accepted");
}

}  // namespace
}  // namespace kovra::integration
