/*
 * Tests the pinned request path. pin_public_url turns an HTTPS URL into a Host header and one
 * resolved address picked by attempt number. open_final sends a request through an HttpClient and
 * follows redirects hop by hop, resolving and pinning each hop again. It also stores a SHA-256 of
 * the final URL in the response's extensions. RedirectTest scripts an in-process transport by
 * exact URL, keeps every request sent, and builds a new client on each open call, so answers and
 * max_redirects set before a call take effect. Failures are caught with failure_of and checked by
 * kind and preserve_partial.
 */
#include "app/transfers/pinned_request.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "app/transfers/transfer_failure.h"
#include "tests/transfers/failure_of.h"
#include "tests/transfers/media_host.h"

namespace kovra::transfers {
namespace {

using testing::failure_of;
using testing::MediaHost;
using testing::sha256_hex;

// Resolves a fixed table and counts lookups.
struct FakeResolver {
  // table.at throws std::out_of_range for a host missing from the table, so a test that reaches an
  // unlisted name fails loudly.
  std::map<std::string, std::vector<std::string>> table{{"media.example.com", {"93.184.216.34"}},
                                                        {"cdn.example.net", {"8.8.4.4"}}};
  // Held through a shared_ptr so every copy of the resolver lambda counts into the one counter the
  // test reads.
  std::shared_ptr<int> lookups = std::make_shared<int>(0);
  Resolver resolver() const {
    // The table is copied when the resolver is made. An entry added afterwards is seen only by a
    // resolver made later, which is why each call site asks names.resolver() anew.
    return [table = table, lookups = lookups](const std::string& host) {
      ++*lookups;
      return table.at(host);
    };
  }
};

TEST(PinTest, BuildsTheHostHeaderAndPicksTheAddressInTurn) {
  FakeResolver names;
  names.table["three.example.com"] = {"8.8.8.8", "8.8.4.4", "2606:4700::6810:1"};
  const AddressPolicy policy;
  // The default port 443 is left out of the Host header and any other port is kept. The name is
  // lowercased and its trailing dot is removed.
  EXPECT_EQ(pin_public_url("https://media.example.com:443/v", 0, names.resolver(), policy).host_header,
            "media.example.com");
  EXPECT_EQ(pin_public_url("https://media.example.com:8443/v", 0, names.resolver(), policy).host_header,
            "media.example.com:8443");
  EXPECT_EQ(pin_public_url("https://MEDIA.Example.com./v", 0, names.resolver(), policy).host_header,
            "media.example.com");
  // An IPv6 literal is used as is, without a lookup; the Host header keeps the brackets and the
  // port.
  const PinnedTarget literal = pin_public_url("https://[2606:4700::6810:1]:8443/v", 0, names.resolver(), policy);
  EXPECT_EQ(literal.host_header, "[2606:4700::6810:1]:8443");
  EXPECT_EQ(literal.selected.text(), "2606:4700::6810:1");

  // The attempt number indexes the answers modulo their count: attempt 3 of 3 wraps to the first.
  // Attempt -1 picks the last, as a floored modulo would give (-1 mod 3 = 2).
  const char* expected[] = {"8.8.8.8", "8.8.4.4", "2606:4700::6810:1", "8.8.8.8"};
  for (int attempt = 0; attempt < 4; ++attempt) {
    EXPECT_EQ(pin_public_url("https://three.example.com/v", attempt, names.resolver(), policy).selected.text(),
              expected[attempt]);
  }
  EXPECT_EQ(pin_public_url("https://three.example.com/v", -1, names.resolver(), policy).selected.text(),
            "2606:4700::6810:1");

  // One private address among the answers makes the whole pin UNSAFE, even though attempt 0 would
  // have picked the public one.
  names.table["mixed.example.com"] = {"8.8.8.8", "192.168.1.20"};
  const auto failure = failure_of([&] { pin_public_url("https://mixed.example.com/v", 0, names.resolver(), policy); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
}

// open_final over an in-process host whose answers a test scripts per URL.
class RedirectTest : public ::testing::Test {
 protected:
  // Keyed by the exact URL the transport receives, so after percent-encoding. A URL without an
  // entry gets a bare 200.
  std::map<std::string, InProcessAnswer> answers;
  std::vector<HttpRequest> sent;
  FakeResolver names;
  std::int64_t max_redirects = 4;

  // Each call replaces the client, so the transport lambda always sees the current answers and
  // sent.
  HttpResponse open(const std::string& url, std::string_view mode = DELIVERY_DIRECT) {
    client_.emplace(HttpClientOptions{.transport = InProcessTransport([this](const HttpRequest& request) {
                                        sent.push_back(request);
                                        const auto found = answers.find(request.url);
                                        return found == answers.end() ? InProcessAnswer{.status = 200} : found->second;
                                      })});
    TransferCommand command = testing::video_command("/unused", url);
    command.delivery_mode = std::string(mode);
    // in_process is set because the scripted answers come from no real connection; PeerCheckTest
    // shows that such an answer passes only with this flag.
    const RequestRoad road{.resolver = names.resolver(),
                           .max_redirects = max_redirects,
                           .in_process = true,
                           .pause_step = [](const ControlEvent*) {}};
    return open_final(*client_, url, HttpHeaders{{"Accept", "*/*"}}, command, road);
  }

  static InProcessAnswer redirect(int status, std::string location) {
    return InProcessAnswer{.status = status, .headers = {{"Location", std::move(location)}}};
  }

 private:
  std::optional<HttpClient> client_;
};

// The URL keeps its mixed-case host while the Host header is lowercased. Referer carries only the
// origin with a trailing slash. Accept is carried over to the second hop and Connection is close.
TEST_F(RedirectTest, FollowsARelativeRedirectWithAFreshPinAndBindsTheFinalUrl) {
  answers["https://Media.Example.com:8443/a/b?sig=1"] = redirect(302, "/c/d.mp4?x=2");
  HttpResponse response = open("https://Media.Example.com:8443/a/b?sig=1");
  EXPECT_EQ(response.status(), 200);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(*names.lookups, 2);  // every hop is resolved again
  const HttpRequest& second = sent[1];
  EXPECT_EQ(second.url, "https://Media.Example.com:8443/c/d.mp4?x=2");
  EXPECT_EQ(second.pinned_address, "93.184.216.34");
  EXPECT_EQ(second.headers.get("Host"), "media.example.com:8443");
  EXPECT_EQ(second.headers.get("Referer"), "https://Media.Example.com:8443/");
  EXPECT_EQ(second.headers.get("Connection"), "close");
  EXPECT_EQ(second.headers.get("Accept"), "*/*");
  // The binding names the final URL, not the first one.
  EXPECT_EQ(response.extensions().at(std::string(FINAL_URI_BINDING_KEY)),
            sha256_hex("https://Media.Example.com:8443/c/d.mp4?x=2"));
}

// The second host is resolved and pinned to its own address, not to the first host's.
TEST_F(RedirectTest, FollowsAnAbsoluteRedirectToAnotherPublicHost) {
  answers["https://media.example.com/v"] = redirect(307, "https://cdn.example.net/w");
  HttpResponse response = open("https://media.example.com/v");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].pinned_address, "8.8.4.4");
  EXPECT_EQ(sent[1].headers.get("Host"), "cdn.example.net");
  EXPECT_EQ(response.extensions().at(std::string(FINAL_URI_BINDING_KEY)), sha256_hex("https://cdn.example.net/w"));
}

// The wire URL is percent-encoded UTF-8, while the binding hashes the URL text exactly as the
// caller gave it.
TEST_F(RedirectTest, SendsNonAsciiPathsPercentEncodedAndBindsTheTextAsGiven) {
  HttpResponse response = open("https://media.example.com/vidéo.mp4?t=é");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://media.example.com/vid%C3%A9o.mp4?t=%C3%A9");
  EXPECT_EQ(response.extensions().at(std::string(FINAL_URI_BINDING_KEY)),
            sha256_hex("https://media.example.com/vidéo.mp4?t=é"));
}

// Each target is refused after the one request that produced the redirect, so sent stays at 1, and
// none keeps the partial. An empty Location is UNAVAILABLE rather than UNSAFE.
TEST_F(RedirectTest, RefusesUnsafeTargetsBeforeRequestingThem) {
  const struct {
    int status;
    const char* location;
    TransferFailureKind kind;
  } cases[] = {
      {302, "http://media.example.com/v", TransferFailureKind::UNSAFE},
      {301, "https://media.example.com/v#part", TransferFailureKind::UNSAFE},
      {303, "https://user@media.example.com/v", TransferFailureKind::UNSAFE},
      {308, "https://localhost/v", TransferFailureKind::UNSAFE},
      {302, "https://10.0.0.5/v", TransferFailureKind::UNSAFE},
      {301, "", TransferFailureKind::UNAVAILABLE},
  };
  for (const auto& c : cases) {
    sent.clear();
    answers["https://media.example.com/start"] = redirect(c.status, c.location);
    const auto failure = failure_of([&] { open("https://media.example.com/start"); });
    ASSERT_TRUE(failure) << c.location;
    EXPECT_EQ(failure->kind, c.kind) << c.location;
    EXPECT_FALSE(failure->preserve_partial);
    EXPECT_EQ(sent.size(), 1u) << c.location;
  }
  // A redirect status with no Location header at all is also UNAVAILABLE.
  answers["https://media.example.com/start"] = InProcessAnswer{.status = 301};
  EXPECT_EQ(failure_of([&] { open("https://media.example.com/start"); })->kind, TransferFailureKind::UNAVAILABLE);
  // A target the URL parser cannot split is a value error of its own.
  answers["https://media.example.com/start"] = redirect(302, "https://[::1/x");
  // A Location that cannot be parsed escapes as InvalidValue rather than as a TransferFailure.
  EXPECT_THROW(open("https://media.example.com/start"), InvalidValue);
}

// The chain runs /0 → /1 → … → /5, and /5 is unscripted, so it answers 200. From /1 that makes
// four redirects and five requests, within the limit of 4. From /0 the fifth redirect is refused
// after five requests. With a limit of 0 the first redirect from /4 is refused after one request.
TEST_F(RedirectTest, FollowsAtMostTheRedirectLimit) {
  for (int hop = 0; hop < 5; ++hop) {
    answers["https://media.example.com/" + std::to_string(hop)] = redirect(302, "/" + std::to_string(hop + 1));
  }
  EXPECT_EQ(open("https://media.example.com/1").status(), 200);  // four redirects
  EXPECT_EQ(sent.size(), 5u);

  sent.clear();
  const auto failure = failure_of([&] { open("https://media.example.com/0"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
  EXPECT_EQ(sent.size(), 5u);

  max_redirects = 0;
  sent.clear();
  EXPECT_TRUE(failure_of([&] { open("https://media.example.com/4"); }));
  EXPECT_EQ(sent.size(), 1u);
}

// A relay request treats any redirect as UNSAFE after a single request, but unlike the direct
// refusals it keeps the partial.
TEST_F(RedirectTest, ARelayRequestFollowsNoRedirect) {
  answers["https://media.example.com/relay"] = redirect(307, "https://media.example.com/elsewhere");
  const auto failure = failure_of([&] { open("https://media.example.com/relay", DELIVERY_RELAY_ORIGINAL); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(sent.size(), 1u);
}

// With or without a Location, these statuses come back to the caller unchanged. The binding then
// names the requested URL. In these tests only 301, 302, 303, 307 and 308 are followed.
TEST_F(RedirectTest, OtherStatusesAreFinalAnswers) {
  for (int status : {300, 304, 305, 404}) {
    answers["https://media.example.com/v"] = redirect(status, "/elsewhere");
    HttpResponse response = open("https://media.example.com/v");
    EXPECT_EQ(response.status(), status);
    EXPECT_EQ(response.extensions().at(std::string(FINAL_URI_BINDING_KEY)), sha256_hex("https://media.example.com/v"));
  }
}

// The connected peer must equal the pinned address exactly. The IPv4-mapped IPv6 form of the same
// address is refused, and so is a peer text that does not parse.
TEST_F(RedirectTest, RefusesAnAnswerFromAnotherPeer) {
  answers["https://media.example.com/v"] = InProcessAnswer{.peer = PeerAddress{"8.8.8.8", 443}};
  EXPECT_EQ(failure_of([&] { open("https://media.example.com/v"); })->kind, TransferFailureKind::UNSAFE);
  answers["https://media.example.com/v"] = InProcessAnswer{.peer = PeerAddress{"::ffff:93.184.216.34", 443}};
  EXPECT_TRUE(failure_of([&] { open("https://media.example.com/v"); }));
  answers["https://media.example.com/v"] = InProcessAnswer{.peer = PeerAddress{"not-an-address", 443}};
  EXPECT_TRUE(failure_of([&] { open("https://media.example.com/v"); }));
  answers["https://media.example.com/v"] = InProcessAnswer{.peer = PeerAddress{"93.184.216.34", 443}};
  EXPECT_EQ(open("https://media.example.com/v").status(), 200);
}

// The answer has a body but no peer. validate_connected_peer lets it through when the in-process
// flag is true; otherwise it throws and closes the response.
TEST(PeerCheckTest, AnAnswerWithoutAConnectionPassesOnlyFromTheInProcessTransport) {
  HttpClient client(HttpClientOptions{.transport = InProcessTransport([](const HttpRequest&) {
                                        return InProcessAnswer{.body_source = [] { return Bytes(10, 'x'); }};
                                      })});
  const IpAddress expected = *IpAddress::parse("93.184.216.34");
  HttpResponse in_process = client.send(HttpRequest{.url = "https://media.example.com/"});
  EXPECT_NO_THROW(validate_connected_peer(in_process, expected, true, {}));
  HttpResponse unconnected = client.send(HttpRequest{.url = "https://media.example.com/"});
  EXPECT_THROW(validate_connected_peer(unconnected, expected, false, {}), TransferFailure);
  EXPECT_TRUE(unconnected.closed());
}

}  // namespace
}  // namespace kovra::transfers
