// The transfer engine against the stand-in service: grants obtained through
// the account session, downloads over TLS from the stand-in's media route and
// its relay endpoint, and the relay's refusals as the failures the download
// orchestration acts on. The engine admits loopback addresses and trusts the
// stand-in's CA, as a development build may; nothing else is relaxed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/platform/crypto.h"
#include "app/services/account/session_service.h"
#include "app/storage/credential_store.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/http_transfer.h"
#include "tests/integration/standin_backend.h"
#include "tests/support/file_contents.h"
#include "tests/support/temporary_folder.h"

namespace kovra::integration {
namespace {

using testing::read_file;

using standin::MediaFault;
using standin::MediaRoute;
using transfers::HttpTransfer;
using transfers::HttpTransferOptions;
using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;
using transfers::TransferResult;

// This is the relay grant lifetime in milliseconds (120 s). The expiry case advances the backend
// clock by this much, after which the relay answers 410 and the failure reports the token as
// expired.
constexpr std::int64_t RELAY_GRANT_LIFETIME_MS = 120 * 1000;

// SHA-256 in lower-case hex: how the download derives bindings, fingerprints and stems.
std::string binding_of(const std::string& url) {
  // sha256 hashes the url's bytes, and lower_hex turns the 32-byte digest into 64 lower-case hex
  // characters.
  const Bytes digest = crypto::sha256(url);
  return text::lower_hex(digest.data(), digest.size());
}

class TransferAgainstStandin : public SharedStandin {
 protected:
  // A signed-in session of an account of its own, with one analysed video.
  struct Scene {
    // The initialisers run in declaration order (email, session, analysis), and analysis signs in
    // with the session and email, so those two must stay declared before it.
    explicit Scene(StandinBackend& backend)
        : email(backend.new_account()),
          session(backend.client(), std::make_shared<MemoryCredentialStore>(), machine_digest(), CLIENT_VERSION,
                  backend.service().web_host()),
          analysis(sign_in_and_analyze(session, email)) {}

    // This returns the first video candidate of the analysis; at() throws if the analysis found no
    // video.
    const VideoCandidate& original() const { return analysis.videos().at(0); }
    // This exchanges the candidate's transfer handle for a direct grant, whose target URL the
    // direct command downloads as is.
    TransferGrant direct_grant() {
      return session.exchange_transfer(analysis.request_id(), original().candidate_id(), original().transfer_handle());
    }
    // This asks for a relay grant for the same candidate and names FORBIDDEN as the media failure
    // behind the request. The grant's token and source binding are what relay_command copies into
    // the command.
    RelayGrant relay_grant() {
      return session.exchange_relay(analysis.request_id(), original().candidate_id(), original().transfer_handle(),
                                    MediaFailureReason::FORBIDDEN);
    }

    std::string email;
    SessionService session;
    AnalysisResult analysis;

   private:
    // The method is static so it can run inside the member initialiser list. It signs in with the
    // shared password, then analyses VIDEO_LINK under a fresh uuid4 request id.
    static AnalysisResult sign_in_and_analyze(SessionService& session, const std::string& email) {
      session.login(email, ACCOUNT_PASSWORD);
      return session.analyze(text::new_uuid4(), machine_digest(), VIDEO_LINK, CLIENT_VERSION, nullptr);
    }
  };

  HttpTransferOptions engine_options() const {
    return standin_transfer_options(service().ca_file(), backend().settings().relay_target_url(), 64 * 1024);
  }

  TransferCommand direct_command(const Scene& scene, const TransferGrant& grant) const {
    // The source is the grant's own URL and the expected size comes from the analysed candidate.
    // The checkpoint stem names the partial file, as the relay test's "task_relay.mp4.part" shows.
    return TransferCommand{.source_url = grant.target_url(),
                           .output_dir = output_.path(),
                           .filename_stem = "integration video",
                           .kind = "video",
                           .expected_size = scene.original().size_bytes(),
                           .checkpoint_stem = "task_direct"};
  }

  TransferCommand relay_command(const Scene& scene, const RelayGrant& grant) const {
    // A relay command always fetches the configured relay URL rather than any URL from the grant.
    // The candidate is tied to the request only by the delivery mode, relay token and source
    // binding set below.
    TransferCommand command{.source_url = backend().settings().relay_target_url(),
                            .output_dir = output_.path(),
                            .filename_stem = "integration video",
                            .kind = "video",
                            .expected_size = scene.original().size_bytes(),
                            .checkpoint_stem = "task_relay"};
    command.delivery_mode = std::string(transfers::DELIVERY_RELAY_ORIGINAL);
    command.relay_token = grant.relay_token();
    command.source_binding = grant.source_binding();
    return command;
  }

  // This runs one transfer and returns the TransferFailure it throws, or nullopt when the transfer
  // completes; any other exception still propagates to the test.
  std::optional<TransferFailure> failure_of(const TransferCommand& command) const {
    try {
      HttpTransfer(engine_options()).transfer(command);
    } catch (const TransferFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  // Every file the output folder holds, by name.
  std::vector<std::string> output_files() const {
    std::vector<std::string> names;
    // The listing is non-recursive, and sorting makes comparisons against an expected vector
    // independent of directory order.
    for (const auto& entry : std::filesystem::directory_iterator(output_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TemporaryFolder output_;
};

TEST_F(TransferAgainstStandin, ADirectGrantDownloadsToAByteIdenticalFile) {
  Scene scene(backend());
  const TransferGrant grant = scene.direct_grant();
  const TransferResult result = HttpTransfer(engine_options()).transfer(direct_command(scene, grant));

  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(result.bytes_written, static_cast<std::int64_t>(VIDEO_BYTES));
  EXPECT_EQ(result.path.parent_path(), output_.path());
  EXPECT_EQ(read_file(result.path), backend().media_bytes(grant.target_url()));
  // Published alone: no partial and no record stay behind.
  EXPECT_EQ(output_files(), std::vector<std::string>{result.path.filename().string()});
  // The last recorded exchange is the download itself. Its path joined to the loopback origin and
  // port must rebuild the grant URL exactly.
  const standin::ExchangeRecord fetched = service().exchanges().back();
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(service().port()) + fetched.path, grant.target_url());
}

TEST_F(TransferAgainstStandin, APictureOfAPictureSetDownloadsAsAnImage) {
  Scene scene(backend());
  // A second analysis in the same signed-in session, this time of a note link, yields image
  // candidates.
  const AnalysisResult pictures = scene.session.analyze(
      text::new_uuid4(), machine_digest(), "https://www.douyin.com/note/7300000000000000042", CLIENT_VERSION);
  ASSERT_FALSE(pictures.images().empty());
  const ImageCandidate& picture = pictures.images()[0];
  const TransferGrant grant =
      scene.session.exchange_transfer(pictures.request_id(), picture.candidate_id(), picture.transfer_handle());

  const TransferResult result = HttpTransfer(engine_options())
                                    .transfer(TransferCommand{.source_url = grant.target_url(),
                                                              .output_dir = output_.path(),
                                                              .filename_stem = "integration picture",
                                                              .kind = "image",
                                                              .expected_size = picture.size_bytes(),
                                                              .checkpoint_stem = "task_picture"});
  // A command of kind "image" publishes the file with a .jpg extension.
  EXPECT_EQ(result.path.extension(), ".jpg");
  EXPECT_EQ(read_file(result.path), backend().media_bytes(grant.target_url()));
}

TEST_F(TransferAgainstStandin, ADirectDownloadCutOffMidwayResumesFromItsPartial) {
  Scene scene(backend());
  const TransferGrant grant = scene.direct_grant();
  // The fault is armed on the media route only, so the stream breaks after 70000 bytes while the
  // relay route stays untouched.
  backend().faults().arm_media(MediaFault{.cut_after_bytes = 70000}, MediaRoute::MEDIA);

  const auto cut = failure_of(direct_command(scene, grant));
  ASSERT_TRUE(cut.has_value());
  // A cut mid-stream is classified as transient with a network reason, and it keeps the partial so
  // that a later run can continue from it.
  EXPECT_EQ(cut->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(cut->preserve_partial);
  EXPECT_EQ(cut->media_reason, MediaFailureReason::NETWORK);

  // The identical command run again resumes from the partial, so the final request is a range
  // request answered with 206.
  const TransferResult result = HttpTransfer(engine_options()).transfer(direct_command(scene, grant));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), backend().media_bytes(grant.target_url()));
  EXPECT_EQ(service().exchanges().back().status, 206);
}

TEST_F(TransferAgainstStandin, ARelayGrantDownloadsTheSameMediaThroughTheRelayEndpoint) {
  Scene scene(backend());
  // The expected bytes are taken through the direct grant first, so the relay download is compared
  // against the media the candidate really points at.
  const std::string direct_bytes = backend().media_bytes(scene.direct_grant().target_url());
  const RelayGrant grant = scene.relay_grant();
  // A relay grant's target is the configured relay endpoint itself, the same URL relay_command
  // uses as its source.
  EXPECT_EQ(grant.target_url(), backend().settings().relay_target_url());

  const TransferResult result = HttpTransfer(engine_options()).transfer(relay_command(scene, grant));
  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(read_file(result.path), direct_bytes);
  EXPECT_EQ(output_files(), std::vector<std::string>{result.path.filename().string()});
  const standin::ExchangeRecord fetched = service().exchanges().back();
  EXPECT_EQ(fetched.path, standin::RELAY_PATH);
  // An empty error code on the recorded relay exchange means the relay served the request without
  // refusing it.
  EXPECT_EQ(fetched.error_code, "");
}

TEST_F(TransferAgainstStandin, ACutRelayDownloadKeepsAPartialBoundToTheRelayedResourceAndResumesIt) {
  Scene scene(backend());
  const RelayGrant grant = scene.relay_grant();
  backend().faults().arm_media(MediaFault{.cut_after_bytes = 70000}, MediaRoute::RELAY);

  const auto cut = failure_of(relay_command(scene, grant));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(cut->preserve_partial);
  // The partial is stored under the checkpoint stem plus ".mp4.part", and its checkpoint record is
  // read back from that same path.
  const std::filesystem::path partial = output_.path() / "task_relay.mp4.part";
  ASSERT_TRUE(std::filesystem::exists(partial));
  const transfers::TransferCheckpoint record = transfers::read_checkpoint(partial);
  EXPECT_EQ(record.delivery_mode, transfers::DELIVERY_RELAY_ORIGINAL);
  // For a relay partial, both the source binding and the resource binding equal the grant's source
  // binding, and total is the full video size.
  EXPECT_EQ(record.source_binding, grant.source_binding());
  EXPECT_EQ(record.resource_binding, grant.source_binding());
  EXPECT_EQ(record.total, static_cast<std::int64_t>(VIDEO_BYTES));

  const TransferResult result = HttpTransfer(engine_options()).transfer(relay_command(scene, grant));
  EXPECT_TRUE(result.resumed);
  // The resumed relay file must equal the bytes served by the direct route.
  EXPECT_EQ(read_file(result.path), backend().media_bytes(scene.direct_grant().target_url()));
}

TEST_F(TransferAgainstStandin, ADirectDownloadRefusedMidwayIsFinishedByTheRelayFromTheSamePartial) {
  Scene scene(backend());
  const TransferGrant direct = scene.direct_grant();
  // Stems and bindings as the download names them for task "task-7".
  const std::string task_stem = "task-7_video";
  // The candidate fingerprint is the hex SHA-256 of the candidate id, and the direct checkpoint
  // stem joins the task stem and this fingerprint with "_".
  const std::string fingerprint = binding_of(scene.original().candidate_id());
  TransferCommand direct_command = this->direct_command(scene, direct);
  direct_command.source_binding = binding_of(direct.target_url());
  direct_command.candidate_fingerprint = fingerprint;
  direct_command.checkpoint_stem = task_stem + "_" + fingerprint;
  direct_command.legacy_checkpoint_stem = task_stem;
  backend().faults().arm_media(MediaFault{.cut_after_bytes = 90000}, MediaRoute::MEDIA);
  const auto cut = failure_of(direct_command);
  ASSERT_TRUE(cut.has_value());
  ASSERT_TRUE(cut->preserve_partial);
  // The partial kept after the cut counts as a checkpoint of task "task-7".
  EXPECT_TRUE(HttpTransfer::has_task_checkpoint(output_.path(), "task-7"));

  // The relay vouches for the same source the direct partial is bound to.
  const RelayGrant grant = scene.relay_grant();
  ASSERT_EQ(grant.source_binding(), direct_command.source_binding);
  TransferCommand relay = relay_command(scene, grant);
  relay.candidate_fingerprint = fingerprint;
  // The relay stem hashes the fingerprint, the source binding and ":relay_original" together, so
  // it differs from the direct stem. cross_mode_checkpoint_stem points the relay at the direct
  // partial instead.
  relay.checkpoint_stem =
      task_stem + "_" + binding_of(fingerprint + ":" + direct_command.source_binding + ":relay_original");
  relay.cross_mode_checkpoint_stem = direct_command.checkpoint_stem;

  // The transfer resumes from the direct partial. Afterwards the last exchange is a 206 from the
  // relay path, and neither a task-7 checkpoint nor any file other than the result remains.
  const TransferResult result = HttpTransfer(engine_options()).transfer(relay);
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), backend().media_bytes(direct.target_url()));
  EXPECT_EQ(output_files(), std::vector<std::string>{result.path.filename().string()});
  EXPECT_FALSE(HttpTransfer::has_task_checkpoint(output_.path(), "task-7"));
  const standin::ExchangeRecord fetched = service().exchanges().back();
  EXPECT_EQ(fetched.path, standin::RELAY_PATH);
  EXPECT_EQ(fetched.status, 206);
}

TEST_F(TransferAgainstStandin, RelayRefusalsBecomeTheFailuresTheDownloadActsOn) {
  struct Case {
    const char* name;
    // This runs after the grant is issued and before the download, so the grant itself was
    // obtained while the session, account and relay were still valid.
    std::function<void(Scene&)> after_grant;
    int relay_status;
    TransferFailureKind kind;
    std::optional<ErrorCode> account_error;
    bool token_expired;
    std::optional<MediaFailureReason> media_reason;
  };
  const std::vector<Case> cases{
      {"the token outlived its grant", [](Scene&) { backend().advance(RELAY_GRANT_LIFETIME_MS); }, 410,
       TransferFailureKind::AUTHORIZATION, std::nullopt, true, std::nullopt},
      {"the session was ended elsewhere", [](Scene& scene) { service().model().revoke_sessions(scene.email); }, 401,
       TransferFailureKind::AUTHORIZATION, ErrorCode::AUTH_REQUIRED, false, std::nullopt},
      {"the account was disabled",
       [](Scene& scene) {
         // Once the account is disabled after the grant, the relay answers 403 and the failure
         // carries ACCOUNT_DISABLED.
         service().model().update_account(scene.email, [](standin::AccountSpec& account) { account.disabled = true; });
       },
       403, TransferFailureKind::AUTHORIZATION, ErrorCode::ACCOUNT_DISABLED, false, std::nullopt},
      {"the relay is busy",
       [](Scene&) { backend().faults().arm_media(MediaFault::relay_error(429, "ANALYSIS_BUSY"), MediaRoute::RELAY); },
       429, TransferFailureKind::TRANSIENT, std::nullopt, false, std::nullopt},
      {"a gateway page in front of the relay",
       [](Scene&) { backend().faults().arm_media(MediaFault::status_page(502), MediaRoute::RELAY); }, 502,
       TransferFailureKind::TRANSIENT, std::nullopt, false, std::nullopt},
      {"the resource is gone",
       [](Scene&) {
         // This is the only case in the table that yields a media reason: UNAVAILABLE with failure
         // kind UNAVAILABLE.
         backend().faults().arm_media(MediaFault::relay_error(424, "RESOURCE_UNAVAILABLE"), MediaRoute::RELAY);
       },
       424, TransferFailureKind::UNAVAILABLE, std::nullopt, false, MediaFailureReason::UNAVAILABLE},
      {"a code its status does not carry",
       [](Scene&) {
         // ACCOUNT_DISABLED arrives here with 401 rather than the 403 of the disabled-account case
         // above, and that mismatch is classified UNSAFE instead of AUTHORIZATION.
         backend().faults().arm_media(MediaFault::relay_error(401, "ACCOUNT_DISABLED"), MediaRoute::RELAY);
       },
       401, TransferFailureKind::UNSAFE, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new account, session and grant, so one case's revocation, disabling or
    // clock advance does not leak into the next.
    Scene scene(backend());
    const RelayGrant grant = scene.relay_grant();
    c.after_grant(scene);

    const auto failure = failure_of(relay_command(scene, grant));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(service().exchanges().back().path, standin::RELAY_PATH);
    EXPECT_EQ(service().exchanges().back().status, c.relay_status);
    EXPECT_EQ(failure->kind, c.kind);
    // Every refusal keeps preserve_partial set, and the output folder still stays empty.
    EXPECT_TRUE(failure->preserve_partial);
    EXPECT_EQ(failure->account_error, c.account_error);
    EXPECT_EQ(failure->relay_token_expired, c.token_expired);
    EXPECT_EQ(failure->media_reason, c.media_reason);
    EXPECT_TRUE(output_files().empty());
  }
}

}  // namespace
}  // namespace kovra::integration
