// The media files the stand-in serves itself, at /media/<name> and through
// the relay endpoint: byte ranges, entity tags, media types and signatures
// as the transfer engine relies on them, and the relay's own refusals.

#include <gtest/gtest.h>

#include <fstream>

#include "app/platform/http_errors.h"
#include "app/transfers/media_signature.h"
#include "devsupport/standin/standin_text.h"
#include "tests/devsupport/standin_fixture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

using standin::MediaFault;
using standin::MediaRoute;

// Used for the scene's analysis and for the other-server test.
constexpr const char* VIDEO_LINK = "https://v.douyin.com/media-test/";

// A signed-in account with one analysed video and the direct grant of its
// original rendition.
struct MediaScene {
  // Members initialize in declaration order, and each initializer uses the one before it: harness,
  // then token, analysis, grant_url and item. item is looked up by the grant URL's last path
  // segment and dereferenced, so the grant must name an item the service holds.
  MediaScene()
      : token(harness.login()),
        analysis(harness.analyze(token, VIDEO_LINK)),
        grant_url(harness.exchange_transfer(token, analysis, original()).target_url()),
        item(*harness.service().media().find(grant_url.substr(grant_url.rfind('/') + 1))) {}

  // The first video is the one the scene's direct grant was made for.
  const VideoCandidate& original() const { return analysis.videos()[0]; }
  // Reads the expected bytes straight from the service's store, for comparison with what came over
  // HTTP.
  std::string bytes(std::uint64_t first, std::uint64_t count) const {
    return harness.service().media().read(item, first, count);
  }
  RawAnswer get(HttpHeaders headers = {}, std::string method = "GET") {
    return harness.get(grant_url, std::move(headers), std::move(method));
  }
  // Runs a new relay exchange on each call and returns that exchange's token.
  std::string relay_token() { return harness.exchange_relay(token, analysis, original()).relay_token().reveal(); }
  RawAnswer relay(const std::string& relay_token, HttpHeaders headers = {}) {
    // An empty token sends no Authorization header at all; the relay answers that case with 400
    // INVALID_REQUEST.
    if (!relay_token.empty()) headers.add("Authorization", "Bearer " + relay_token);
    return harness.get(harness.service().relay_url(), std::move(headers));
  }

  // mutable so the const bytes() can reach the service through the harness.
  mutable StandinHarness harness;
  std::string token;
  AnalysisResult analysis;
  std::string grant_url;
  standin::MediaItem item;
};

class StandinMedia : public ::testing::Test, protected MediaScene {};

TEST_F(StandinMedia, AWholeFileIsAnMp4WithAStrongEntityTag) {
  const RawAnswer answer = get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(TEST_VIDEO_BYTES));
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(answer.header("ETag").starts_with("\"") && answer.header("ETag").ends_with("\""));
  // Bytes 4 to 11 of an MP4 file are the first box's type and brand.
  EXPECT_EQ(answer.body.substr(4, 8), "ftypisom");
  EXPECT_TRUE(transfers::validate_media_prefix(answer.body.substr(0, 512), "video"));
  EXPECT_EQ(answer.body, bytes(0, TEST_VIDEO_BYTES));
}

// ETag and Last-Modified come from two plain GETs. Every case checks status, Content-Range, length
// and body against the service's store, and checks that the ETag never changes. With 49152 bytes,
// bytes=-10 gives 49142-49151/49152. bytes=5-99999999 is cut to 5-49151, 49147 bytes. bytes=49152-
// gives 416 with an empty body.
TEST_F(StandinMedia, RangesAnswerAsTheTransferEngineExpects) {
  const std::string size = std::to_string(TEST_VIDEO_BYTES);
  const std::string etag = get().header("ETag");
  const std::string modified = get().header("Last-Modified");
  struct Case {
    const char* name;
    HttpHeaders headers;
    int status;
    std::string content_range;
    std::uint64_t first;
    std::uint64_t count;
  };
  const std::vector<Case> cases{
      {"a closed range", {{"Range", "bytes=100-199"}}, 206, "bytes 100-199/" + size, 100, 100},
      {"an open range",
       {{"Range", "bytes=1000-"}},
       206,
       "bytes 1000-" + std::to_string(TEST_VIDEO_BYTES - 1) + "/" + size,
       1000,
       TEST_VIDEO_BYTES - 1000},
      {"a suffix range",
       {{"Range", "bytes=-10"}},
       206,
       "bytes " + std::to_string(TEST_VIDEO_BYTES - 10) + "-" + std::to_string(TEST_VIDEO_BYTES - 1) + "/" + size,
       TEST_VIDEO_BYTES - 10,
       10},
      {"a range past the end is cut",
       {{"Range", "bytes=5-99999999"}},
       206,
       "bytes 5-" + std::to_string(TEST_VIDEO_BYTES - 1) + "/" + size,
       5,
       TEST_VIDEO_BYTES - 5},
      {"If-Range with the entity tag",
       {{"Range", "bytes=100-199"}, {"If-Range", etag}},
       206,
       "bytes 100-199/" + size,
       100,
       100},
      {"If-Range with the modification date",
       {{"Range", "bytes=100-199"}, {"If-Range", modified}},
       206,
       "bytes 100-199/" + size,
       100,
       100},
      {"If-Range with another tag",
       {{"Range", "bytes=100-199"}, {"If-Range", "\"other\""}},
       200,
       "",
       0,
       TEST_VIDEO_BYTES},
      {"two ranges are served whole", {{"Range", "bytes=0-1,5-6"}}, 200, "", 0, TEST_VIDEO_BYTES},
      {"a range at the end", {{"Range", "bytes=" + size + "-"}}, 416, "bytes */" + size, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with status 200 expect an empty Content-Range and the whole file from offset 0. A
    // mismatching If-Range, or more than one range, falls back to the full answer rather than a
    // multipart one.
    const RawAnswer answer = get(c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.count));
    EXPECT_EQ(answer.header("ETag"), etag);
    EXPECT_EQ(answer.body, bytes(c.first, c.count));
  }
}

TEST_F(StandinMedia, HeadGivesTheHeadersAlone) {
  const RawAnswer answer = get({}, "HEAD");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(TEST_VIDEO_BYTES));
  // Content-Length still reports the full size although no body is sent.
  EXPECT_TRUE(answer.body.empty());
}

TEST_F(StandinMedia, ImagesAreJpegFilesFromStartToEnd) {
  const AnalysisResult pictures = harness.analyze(token, "https://www.douyin.com/note/1/");
  const ImageCandidate& image = pictures.images()[0];
  const OpenedResponse opened =
      harness.call("transfer_exchange", StandinHarness::transfer_body(pictures.request_id(), image.candidate_id(),
                                                                      image.transfer_handle().reveal(), token));
  // The grant's target_url is read from the opened body directly rather than through a grant
  // contract.
  const RawAnswer answer = harness.get(opened.body()->at("target_url").get<std::string>());
  EXPECT_EQ(answer.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(answer.body.size(), static_cast<std::size_t>(image.size_bytes()));
  EXPECT_TRUE(transfers::validate_media_prefix(answer.body.substr(0, 512), "image"));
  EXPECT_FALSE(transfers::validate_media_prefix(answer.body.substr(0, 512), "video"));
  // A JPEG file ends with the FF D9 end-of-image marker.
  EXPECT_EQ(answer.body.substr(answer.body.size() - 2), "\xFF\xD9");
}

// Each arm_media changes exactly one media answer: a 403 page, then overridden headers, then a
// body cut after 1000 bytes, which fails the read. The final plain 200 shows nothing is left
// armed.
TEST_F(StandinMedia, ArmedMediaFaultsChangeOneAnswer) {
  harness.faults().arm_media(MediaFault::status_page(403), MediaRoute::MEDIA);
  EXPECT_EQ(get().status, 403);
  harness.faults().arm_media({.content_type_override = "text/html", .etag_override = "W/\"weak\""}, MediaRoute::MEDIA);
  const RawAnswer spoiled = get();
  EXPECT_EQ(spoiled.header("Content-Type"), "text/html");
  EXPECT_EQ(spoiled.header("ETag"), "W/\"weak\"");
  harness.faults().arm_media({.cut_after_bytes = 1000}, MediaRoute::MEDIA);
  EXPECT_THROW(get(), HttpTransportError);
  EXPECT_EQ(get().status, 200);
}

TEST_F(StandinMedia, TheRelayServesTheSameFileBoundToTheDirectSource) {
  const RelayGrant grant = harness.exchange_relay(token, analysis, original());
  EXPECT_EQ(grant.target_url(), harness.service().relay_url());
  // The binding is the SHA-256 hex of the direct grant URL, so the relay answer can be tied to
  // that source.
  EXPECT_EQ(grant.source_binding(), standin::sha256_hex(grant_url));

  const RawAnswer whole = relay(grant.relay_token().reveal());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("X-Kovra-Relay-Resource-Binding"), grant.source_binding());
  // The relay's ETag must equal the direct route's, since it serves the same file.
  EXPECT_EQ(whole.header("ETag"), get().header("ETag"));
  EXPECT_EQ(whole.body, bytes(0, TEST_VIDEO_BYTES));

  const RawAnswer part = relay(grant.relay_token().reveal(), {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes(10, 10));
  EXPECT_EQ(part.header("X-Kovra-Relay-Resource-Binding"), grant.source_binding());
}

TEST(StandinRelay, TheRelayRefusesWithItsOwnErrorBodies) {
  struct Case {
    const char* name;
    // Each case builds a fresh scene, runs its token function to change that scene's state, and
    // sends the returned token to the relay.
    std::function<std::string(MediaScene&)> token;  // sets the scene, gives the token to send
    int status;
    const char* code;
  };
  const std::vector<Case> cases{
      {"no bearer token", [](MediaScene&) { return std::string(); }, 400, "INVALID_REQUEST"},
      {"an unknown token", [](MediaScene&) { return std::string("rt_unknown"); }, 401, "AUTH_REQUIRED"},
      {"the session ended",
       [](MediaScene& scene) {
         const std::string token = scene.relay_token();
         // The relay token was issued before logout, so only the ended session can explain the
         // refusal.
         scene.harness.call("logout", {{"session_token", scene.token}});
         return token;
       },
       401, "AUTH_REQUIRED"},
      {"the account was disabled",
       [](MediaScene& scene) {
         const std::string token = scene.relay_token();
         scene.harness.service().model().update_account(DEMO_EMAIL,
                                                        [](standin::AccountSpec& account) { account.disabled = true; });
         return token;
       },
       403, "ACCOUNT_DISABLED"},
      {"the token expired",
       [](MediaScene& scene) {
         const std::string token = scene.relay_token();
         // Moving the shared clock two minutes is enough for the relay to report the token
         // expired.
         scene.harness.advance(120000);
         return token;
       },
       410, "RELAY_TOKEN_EXPIRED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaScene scene;
    const RawAnswer answer = scene.relay(c.token(scene));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    // The error body must match the compact dump byte for byte: only the code, nothing more.
    EXPECT_EQ(answer.body, Json({{"code", c.code}}).dump());
  }
}

// A relay fault is taken by the relay route only; the direct media GET in between still gets 200.
// The binding override removes the header from one relay answer, and the next relay answer carries
// it again.
TEST_F(StandinMedia, ArmedRelayFaultsChangeTheRelayAnswerOnly) {
  const std::string pass = relay_token();
  harness.faults().arm_media(MediaFault::relay_error(429, "ANALYSIS_BUSY"), MediaRoute::RELAY);
  EXPECT_EQ(get().status, 200);  // the media route is not the relay
  const RawAnswer busy = relay(pass);
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.body, R"({"code":"ANALYSIS_BUSY"})");
  harness.faults().arm_media({.binding_override = ""}, MediaRoute::RELAY);
  EXPECT_FALSE(relay(pass).headers.contains("X-Kovra-Relay-Resource-Binding"));
  EXPECT_TRUE(relay(pass).headers.contains("X-Kovra-Relay-Resource-Binding"));
}

TEST(StandinMediaFolder, FilesOfTheMediaFolderAreServedAndBecomeTheRenditions) {
  testing::TemporaryFolder folder;
  const std::string clip(5000, 'x');
  {
    std::ofstream out(folder.path() / "clip.mp4", std::ios::binary);
    // The explicit length 12 is needed because the literal starts with NUL bytes; without it the
    // string would stop at the first one.
    out << std::string(
               "\0\0\0\x18"
               "ftypmp42",
               12)
        << clip;
  }
  // With a media folder, that folder's files become the renditions; here its single file gives the
  // only video.
  StandinHarness harness({.media_folder = folder.path()});
  const std::string token = harness.login();
  const AnalysisResult analysis = harness.analyze(token, "https://v.douyin.com/folder/");
  ASSERT_EQ(analysis.videos().size(), 1u);
  // 12 header bytes plus 5000 'x' bytes make 5012.
  EXPECT_EQ(analysis.videos()[0].size_bytes(), 5012);
  const std::string url = harness.exchange_transfer(token, analysis, analysis.videos()[0]).target_url();
  EXPECT_EQ(url, harness.service().media_base_url() + "/clip.mp4");
  const RawAnswer part = harness.get(url, {{"Range", "bytes=4-11"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "ftypmp42");
  // A name starting with ".." is not served.
  EXPECT_EQ(harness.get(harness.service().media_base_url() + "/..clip.mp4").status, 404);
}

TEST(StandinMediaElsewhere, GrantsPointAtAnotherMediaServerThatHoldsTheSameFiles) {
  testing::TemporaryFolder root;
  testing::NginxServer nginx(testing::localhost_nginx_options(root.path()));
  const std::string nginx_base = "https://localhost:" + std::to_string(nginx.port());
  // Grants are issued on the other server's base URL, while the service still keeps the items'
  // bytes.
  StandinHarness harness({.media_base_url = nginx_base});
  const std::string token = harness.login();
  const AnalysisResult analysis = harness.analyze(token, VIDEO_LINK);
  const std::string url = harness.exchange_transfer(token, analysis, analysis.videos()[2]).target_url();
  ASSERT_TRUE(url.starts_with(nginx_base + "/"));
  // The media name is whatever follows the base URL and its slash. The item is then written into
  // the other server's root, so both hold the same bytes.
  const standin::MediaItem item = *harness.service().media().find(url.substr(nginx_base.size() + 1));
  harness.service().media().write_to(item, root.path());

  HttpClient client(testing::test_client_options());
  HttpRequest request{.url = url};
  request.headers.add("Range", "bytes=0-99");
  // Fetched with the plain test client options, not the harness clients. The first 100 bytes must
  // match the service's store.
  const Bytes body = client.send(std::move(request)).read_all(1 << 20);
  EXPECT_EQ(to_string(body), harness.service().media().read(item, 0, 100));
}

}  // namespace
}  // namespace kovra
