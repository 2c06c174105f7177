// A stand-in that keeps its state: stopped and started again over the same
// folder, it still knows the client's session, the analyses it charged and
// the media they name, so that a client coming back after a restart resumes
// its downloads where they stopped.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/devsupport/standin_fixture.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

constexpr const char* VIDEO_LINK = "https://v.douyin.com/kept-state/";
constexpr const char* OTHER_LINK = "https://v.douyin.com/another-one/";

class StandinKeptState : public ::testing::Test {
 protected:
  standin::StandinOptions options() const { return {.state_dir = folder_.path() / "standin", .keep_state = true}; }

  testing::TemporaryFolder folder_;
};

TEST_F(StandinKeptState, ASessionAnAnalysisAndItsMediaOutliveARestart) {
  std::string token;
  const std::string request_id = text::new_uuid4();
  std::string first_half;
  std::string etag;
  std::string ticket;
  std::string first_url;
  std::int64_t other_size = 0;
  {
    StandinHarness first(options());
    token = first.login();
    const AnalysisResult analysis = first.analyze(token, VIDEO_LINK, request_id);
    first_url = first.exchange_transfer(token, analysis, analysis.videos()[0]).target_url();
    const RawAnswer part = first.get(first_url, HttpHeaders{{"Range", "bytes=0-999"}});
    ASSERT_EQ(part.status, 206);
    first_half = part.body;
    etag = part.header("ETag");
    ticket = first.service().model().issue_recovery_ticket(OTHER_LINK, DEMO_EMAIL);
    first.service().save_state();
    other_size = first.analyze(token, OTHER_LINK).videos()[0].size_bytes();
  }

  // Larger generated videos from now on: what was analysed keeps its size.
  standin::StandinOptions bigger = options();
  bigger.catalogue.video_bytes = 3 * TEST_VIDEO_BYTES;
  StandinHarness second(std::move(bigger));
  const AccountSnapshot account = second.bootstrap(token);
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.display_email(), DEMO_EMAIL);
  EXPECT_EQ(account.quota().used(), 2);

  // The same request again is not charged again, and its download goes on
  // from byte 1000 against the same entity at the same address (the port
  // too: the client binds a partial file to the address it came from).
  const AnalysisResult again = second.analyze(token, VIDEO_LINK, request_id);
  EXPECT_EQ(again.display_quota().used(), 2);
  EXPECT_EQ(again.videos()[0].size_bytes(), static_cast<std::int64_t>(TEST_VIDEO_BYTES));
  const std::string url = second.exchange_transfer(token, again, again.videos()[0]).target_url();
  EXPECT_EQ(url, first_url);
  const RawAnswer rest = second.get(url, HttpHeaders{{"Range", "bytes=1000-"}, {"If-Range", etag}});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.body.size(), TEST_VIDEO_BYTES - 1000);
  EXPECT_EQ(second.get(url).body.substr(0, 1000), first_half);

  // A recovery ticket of the first run still resumes; a new link gets the new size.
  const Json resume = {{"analysis_request_id", text::new_uuid4()}, {"machine_digest", MACHINE_DIGEST},
                       {"recovery_ticket", ticket},                {"client_version", CLIENT_VERSION},
                       {"scheduling_version", 2},                  {"schema_version", 3},
                       {"session_token", token}};
  EXPECT_FALSE(second.call("resume", resume).error());
  EXPECT_EQ(second.analyze(token, OTHER_LINK).videos()[0].size_bytes(), other_size);
  EXPECT_EQ(second.analyze(token, "https://v.douyin.com/new-one/").videos()[0].size_bytes(),
            static_cast<std::int64_t>(3 * TEST_VIDEO_BYTES));
}

TEST_F(StandinKeptState, ASignOutAndAccountChangesStayAsTheyWere) {
  std::string signed_out;
  {
    StandinHarness first(options());
    signed_out = first.login();
    first.call("logout", {{"session_token", signed_out}});
    first.service().model().update_account(FREE_EMAIL, [](standin::AccountSpec& account) { account.disabled = true; });
    first.service().save_state();
  }
  StandinHarness second(options());
  EXPECT_EQ(second.call("bootstrap", StandinHarness::bootstrap_body(signed_out)).error()->at("code"), "AUTH_REQUIRED");
  EXPECT_EQ(second.call("login", StandinHarness::login_body(FREE_EMAIL, FREE_PASSWORD)).error()->at("code"),
            "ACCOUNT_DISABLED");
}

TEST_F(StandinKeptState, AnotherProgramOnTheEarlierPortOnlyMovesTheService) {
  std::uint16_t earlier = 0;
  std::string token;
  {
    StandinHarness first(options());
    earlier = first.service().port();
    token = first.login();
  }
  devsupport::TlsTestServer squatter(
      {.certificate_file = testing::test_pki().localhost().certificate,
       .private_key_file = testing::test_pki().localhost().private_key,
       .port = earlier},
      [](const devsupport::ServerRequest&) { return devsupport::ServerResponse{}; });
  StandinHarness second(options());
  EXPECT_NE(second.service().port(), earlier);
  EXPECT_TRUE(second.bootstrap(token).signed_in());
}

TEST_F(StandinKeptState, ItsKeysAreReadBackAndAKeyFileWithoutAKeyStopsTheStart) {
  std::string key_id;
  {
    StandinHarness first(options());
    key_id = first.service().key_id();
  }
  // Without keys of its own, a service over the folder serves the kept ones.
  { EXPECT_EQ(standin::StandinService(options()).key_id(), key_id); }

  const fs::path key_file = folder_.path() / "standin" / (key_id + "_private.pem");
  ASSERT_TRUE(fs::is_regular_file(key_file));
  std::ofstream(key_file, std::ios::trunc) << "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
  try {
    standin::StandinService damaged(options());
    FAIL() << "a state whose key file holds no key was taken up";
  } catch (const standin::StandinStateError& error) {
    EXPECT_NE(std::string(error.what()).find("no private key"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("start afresh"), std::string::npos) << error.what();
  }
}

TEST_F(StandinKeptState, AServiceWithoutKeepStateLeavesNoStateBehind) {
  standin::StandinOptions plain = options();
  plain.keep_state = false;
  { StandinHarness harness(plain); }
  EXPECT_FALSE(fs::exists(folder_.path() / "standin" / standin::STATE_FILE_NAME));
}

}  // namespace
}  // namespace kovra
