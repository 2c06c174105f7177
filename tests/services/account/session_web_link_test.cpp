// Signed-in web pages through the session service: one fresh ticket per call,
// for the current session only.

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "tests/services/account/session_test_support.h"

namespace kovra::testing {
namespace {

using SessionWebLinkTest = SessionServiceTest;

const std::string DASHBOARD = "https://www.kovra.test/user/dashboard";
const std::string CLIENT_SESSION = "https://www.kovra.test/client-session.html#next=";
const std::string ENCODED_DASHBOARD = "https%3A%2F%2Fwww.kovra.test%2Fuser%2Fdashboard";

TEST_F(SessionWebLinkTest, EachCallFetchesItsOwnTicketForTheCurrentSession) {
  service_.login("user@example.com", "pw");
  EXPECT_EQ(service_.create_web_session_url(DASHBOARD),
            CLIENT_SESSION + ENCODED_DASHBOARD + "&client_ticket=ticket-1-xxxxxxx");
  EXPECT_EQ(service_.create_web_session_url("https://www.kovra.test:443/user/dashboard"),
            CLIENT_SESSION + ENCODED_DASHBOARD + "&client_ticket=ticket-2-xxxxxxx");
  const auto tickets = backend_->calls(BackendOp::WEB_SESSION_TICKET);
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[1].token, "token-1");
}

TEST_F(SessionWebLinkTest, TheTargetIsJudgedFirstAndNobodySignedInNeedsNoExchange) {
  EXPECT_EQ(error_code([&] { service_.create_web_session_url("https://evil.example/user/dashboard"); }),
            ErrorCode::PROTOCOL_ERROR);
  EXPECT_EQ(error_code([&] { service_.create_web_session_url(DASHBOARD); }), ErrorCode::AUTH_REQUIRED);
  EXPECT_TRUE(backend_->calls().empty());

  service_.login("user@example.com", "pw");
  EXPECT_EQ(error_code([&] { service_.create_web_session_url(DASHBOARD + "/"); }), ErrorCode::PROTOCOL_ERROR);
  EXPECT_TRUE(backend_->calls(BackendOp::WEB_SESSION_TICKET).empty());
}

TEST_F(SessionWebLinkTest, ARejectionEndsTheSessionOnlyForInvalidatingCodes) {
  struct Case {
    ErrorCode rejection;
    bool ends_session;
  };
  for (const Case& c : {Case{ErrorCode::AUTH_REQUIRED, true}, Case{ErrorCode::ACCOUNT_DISABLED, true},
                        Case{ErrorCode::NETWORK_UNSTABLE, false}}) {
    SCOPED_TRACE(to_text(c.rejection));
    auto backend = std::make_shared<ScriptedBackend>();
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
    service.login("user@example.com", "pw");
    backend->script(BackendOp::WEB_SESSION_TICKET, raising(c.rejection));

    EXPECT_EQ(error_code([&] { service.create_web_session_url(DASHBOARD); }), c.rejection);
    EXPECT_EQ(error_code([&] { service.create_web_session_url(DASHBOARD); }),
              c.ends_session ? std::optional(ErrorCode::AUTH_REQUIRED) : std::nullopt);
  }
}

TEST_F(SessionWebLinkTest, ATicketForASessionThatChangedMeanwhileIsDropped) {
  for (const bool sign_out : {true, false}) {
    SCOPED_TRACE(sign_out ? "sign-out meanwhile" : "sign-in to another session meanwhile");
    auto backend = std::make_shared<ScriptedBackend>();
    auto store = std::make_shared<ScriptedCredentialStore>();
    SessionService service(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, TEST_WEB_HOST);
    service.login("user@example.com", "pw");

    const auto gate = backend->hold(BackendOp::WEB_SESSION_TICKET);
    Background<std::string> link(*backend, [&] { return service.create_web_session_url(DASHBOARD); });
    gate->wait_until_arrived();
    if (sign_out) {
      service.logout();
    } else {
      service.login("user@example.com", "pw");
    }
    gate->open();
    EXPECT_EQ(link.error(), ErrorCode::AUTH_REQUIRED);
  }
}

TEST_F(SessionWebLinkTest, ALateRejectionOfAnOlderSessionLeavesTheNewerOne) {
  service_.login("user@example.com", "pw");
  const auto gate = backend_->hold(BackendOp::WEB_SESSION_TICKET, raising(ErrorCode::ACCOUNT_DISABLED));
  auto link = in_background<std::string>([&] { return service_.create_web_session_url(DASHBOARD); });
  gate->wait_until_arrived();
  service_.login("user@example.com", "pw");
  gate->open();
  EXPECT_EQ(link->error(), ErrorCode::ACCOUNT_DISABLED);
  EXPECT_EQ(sent_token(), "token-2");
}

TEST(SessionWebHostTest, TheServiceWebHostServesUnlessADevelopmentHostIsGiven) {
  auto backend = std::make_shared<ScriptedBackend>();
  auto store = std::make_shared<MemoryCredentialStore>();
  SessionService production(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION);
  production.login("user@example.com", "pw");
  const std::string page = std::string("https://") + build::WEB_HOST + "/user/invite";
  EXPECT_EQ(production.create_web_session_url(page).rfind(std::string("https://") + build::WEB_HOST + "/", 0), 0u);
  EXPECT_THROW(production.create_web_session_url("https://www.kovra.test/user/invite"), ProtocolError);

  for (const std::string host : {"", "WWW.KOVRA.TEST", "www.kovra.test:8443", "www.kovra.test/", ".kovra.test"}) {
    EXPECT_THROW(SessionService(backend, store, MachineDigest(SERVICE_DIGEST), SERVICE_VERSION, host),
                 ConfigurationError)
        << host;
  }
}

}  // namespace
}  // namespace kovra::testing
