/*
 * Exercises the port interfaces through a fake backend. It covers the optional credential each
 * gateway call passes, the account refresher that only a cast to AccountRefresher finds, and
 * minimal implementations of the transfer engine and machine identity interfaces. FakeBackend
 * records the last credential pointer it received, so a test can tell a null credential from no
 * call at all.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/ports/analysis_gateway.h"
#include "app/ports/machine_identity.h"
#include "app/ports/transfer_engine.h"

namespace kovra {
namespace {

// A fixed time used for every timestamp the fake returns.
const DateTime NOW(2024, 5, 1, 9, 0, 0, 0, 0);
// A digest of 64 characters, the length of a hex SHA-256 value.
const MachineDigest DIGEST(std::string(64, 'd'));

// A quota with no scope and all counts zero, used wherever the fake needs one.
QuotaSnapshot no_quota() { return QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0}); }

AccountSnapshot anonymous_account() {
  // A signed-out account with no entitlement and empty quotas, returned by both bootstrap and the
  // refresher.
  return AccountSnapshot({.server_time = NOW,
                          .signed_in = false,
                          .display_email = "",
                          .entitlement = EntitlementSnapshot(EntitlementMode::NONE, false),
                          .quota = no_quota(),
                          .permanent_quota = no_quota(),
                          .links = FirstPartyLinks({"u", "p", "r"})});
}

// Records which credential each call received.
class FakeBackend : public BackendGateway {
 public:
  // Ignores its arguments and takes no credential, so it leaves last_credential as it was.
  LoginSession login(const std::string&, const std::string&, const std::string&) override {
    return LoginSession(SessionCredential("fresh-token"), NOW);
  }
  void logout(const SessionCredential&) override {}
  WebSessionTicket web_session_ticket(const SessionCredential&) override { return WebSessionTicket(std::string(16, 't')); }
  // Records the pointer as given, null included, before answering.
  AccountSnapshot bootstrap(const MachineDigest&, const std::string&, const SessionCredential* credential) override {
    last_credential = credential;
    return anonymous_account();
  }
  AnalysisResult analyze(const std::string& request_id, const MachineDigest&, const std::string&, const std::string&,
                         const SessionCredential* credential) override {
    last_credential = credential;
    return AnalysisResult({.request_id = request_id,
                           .analysis_receipt = AnalysisReceipt("receipt"),
                           .kind = MediaKind::IMAGE,
                           .videos = {},
                           .images = {ImageCandidate({.candidate_id = "i", .transfer_handle = TransferTicket("h"),
                                                      .ordinal = 0, .size_bytes = 1})},
                           .ticket_expires_at = NOW,
                           .quota = no_quota(),
                           .display_quota = no_quota(),
                           .permanent_quota = no_quota()});
  }
  // Forwards to analyze with an empty URL, so a resume records its credential the same way.
  AnalysisResult resume(const std::string& request_id, const MachineDigest& digest, const TransferTicket&,
                        const std::string& version, const SessionCredential* credential) override {
    return analyze(request_id, digest, "", version, credential);
  }
  TransferGrant exchange_transfer(const std::string&, const std::string&, const TransferTicket&, const MachineDigest&,
                                  const SessionCredential* credential) override {
    last_credential = credential;
    return TransferGrant("https://cdn.example/v", NOW);
  }
  AnalysisRelease release(const std::string&, const MachineDigest&, const AnalysisReceipt&,
                          const SessionCredential* credential) override {
    last_credential = credential;
    return AnalysisRelease({.released = true, .quota = no_quota(), .display_quota = no_quota(), .permanent_quota = no_quota()});
  }
  RelayGrant exchange_relay(const std::string&, const std::string&, const TransferTicket&, const MachineDigest&,
                            MediaFailureReason, const SessionCredential* credential) override {
    last_credential = credential;
    return RelayGrant({.target_url = std::string(RELAY_TARGET_URL),
                       .expires_at = NOW,
                       .relay_token = RelayToken("relay"),
                       .source_binding = std::string(64, 'b')});
  }

  // Unset until a call that takes a credential arrives.
  std::optional<const SessionCredential*> last_credential;
};

// Adds the AccountRefresher interface to the fake, so a cast from any of its gateways finds it.
class RefreshingBackend : public FakeBackend, public AccountRefresher {
 public:
  AccountSnapshot refresh_account() override { return anonymous_account(); }
};

TEST(Ports, OptionalCredentialIsNoneWhenLeftOut) {
  FakeBackend backend;
  AnalysisGateway& analysis = backend;
  // The call leaves out the credential, and the override receives nullptr, so last_credential
  // holds a null pointer rather than staying empty.
  analysis.analyze("0f8fad5b-d9cb-469f-a165-70867728950e", DIGEST, "https://v.example/x", "V2.3");
  EXPECT_EQ(backend.last_credential, std::optional<const SessionCredential*>(nullptr));

  const SessionCredential credential("token");
  analysis.release("r", DIGEST, AnalysisReceipt("receipt"), &credential);
  // A given credential arrives at the same address.
  EXPECT_EQ(backend.last_credential, &credential);

  AccountGateway& account = backend;
  // Cleared so that the next check proves bootstrap itself stored the null.
  backend.last_credential.reset();
  account.bootstrap(DIGEST, "V2.3");
  EXPECT_EQ(backend.last_credential, std::optional<const SessionCredential*>(nullptr));
}

TEST(Ports, AccountRefreshIsFoundOnlyWhereOffered) {
  FakeBackend plain;
  RefreshingBackend refreshing;
  AnalysisGateway& plain_gateway = plain;
  AnalysisGateway& refreshing_gateway = refreshing;
  // A backend that does not inherit AccountRefresher yields nullptr from the cast.
  EXPECT_EQ(dynamic_cast<AccountRefresher*>(&plain_gateway), nullptr);
  AccountRefresher* refresher = dynamic_cast<AccountRefresher*>(&refreshing_gateway);
  ASSERT_NE(refresher, nullptr);
  // The refreshed account is the anonymous one, so it is not signed in.
  EXPECT_FALSE(refresher->refresh_account().signed_in());
}

TEST(Ports, TransferEngineAndMachineIdentityServeThroughTheirInterfaces) {
  struct Command {
    int size;
  };
  struct Doubler : TransferEngine<Command, int> {
    // Returns twice the command's size: 21 gives 42.
    int transfer(const Command& command) override { return command.size * 2; }
  } doubler;
  TransferEngine<Command, int>& engine = doubler;
  EXPECT_EQ(engine.transfer({21}), 42);

  struct FixedIdentity : MachineIdentityProvider {
    // Answers with the fixed DIGEST.
    MachineDigest product_digest() override { return DIGEST; }
  } identity;
  MachineIdentityProvider& provider = identity;
  EXPECT_EQ(provider.product_digest(), DIGEST);
}

}  // namespace
}  // namespace kovra
