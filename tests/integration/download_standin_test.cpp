// The download manager as the program builds it, against the stand-in
// service over TLS: grants through the account session, the HTTP transfer
// engine, refreshed analyses and the relay. Only time is the test's: the
// manager's clock and sleep are hand-moved, so no back-off waits for real.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/services/account/session_service.h"
#include "app/services/downloads/download_manager.h"
#include "app/services/downloads/quality_policy.h"
#include "app/storage/credential_store.h"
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

// The recovery status reported when the manager turns to the relay.
constexpr const char* RELAY_STATUS = "正在恢复原画下载";
// The recovery status reported when the manager gives up a candidate for the next one.
constexpr const char* NEXT_STATUS = "正在尝试其他可用资源";
// Where a scripted cut ends the first answer: a partial of this many bytes.
constexpr std::uint64_t CUT_AFTER = 64 * 1024;

// Each test signs in a new account of its own, with an in-memory credential store, and downloads
// into its own temporary folder.
class DownloadAgainstStandin : public SharedStandin {
 protected:
  // A signed-in account of its own, one analysed link, and a manager over
  // the session's exchanges and a real engine.
  void SetUp() override {
    session_ = std::make_shared<SessionService>(backend().client(), std::make_shared<MemoryCredentialStore>(),
                                                machine_digest(), CLIENT_VERSION, service().web_host());
    session_->login(backend().new_account(), ACCOUNT_PASSWORD);
    // The manager's clock and sleep belong to the fixture: sleep records each wait and moves now_
    // by it. Back-off therefore ends at once, while the manager still sees the time pass.
    manager_ = std::make_unique<DownloadManager>(
        std::make_shared<HttpTransfer>(engine_options()),
        DownloadManagerSettings{.resolver = transfer_resolver(session_),
                                .relay_resolver = relay_resolver(session_),
                                .sleep = [this](double seconds) {
                                  sleeps_.push_back(seconds);
                                  now_ += seconds;
                                },
                                .monotonic = [this] { return now_; }});
  }

  HttpTransferOptions engine_options() const {
    return standin_transfer_options(service().ca_file(), backend().settings().relay_target_url(), 16 * 1024);
  }

  // Keeps the link, which refreshes and media_name_of need later.
  AnalysisResult analyse(const std::string& link) {
    link_ = link;
    return session_->analyze(text::new_uuid4(), machine_digest(), link, CLIENT_VERSION);
  }

  // The options the task worker passes: refreshes analyse the same request again.
  DownloadOptions options(const AnalysisResult& result, const std::string& filename_stem = "下载测试") {
    DownloadOptions options{.output_dir = output_.path(), .task_id = text::new_uuid4(), .filename_stem = filename_stem};
    options.allow_source_refresh = true;
    // Captures the first analysis's request id, so each refresh re-analyses the same request and
    // link.
    options.refresh_analysis = [this, request_id = result.request_id()] {
      return session_->analyze(request_id, machine_digest(), link_, CLIENT_VERSION);
    };
    options.recovery_status = [this](const std::string& status) { statuses_.push_back(status); };
    // Only the first argument, the number of the next attempt, is kept.
    options.retry_scheduled = [this](std::int64_t next, std::int64_t, double) { retries_.push_back(next); };
    return options;
  }

  // Finds which catalogue media a candidate serves, so the downloaded file can be compared with
  // the exact bytes; throws if the link's publication has no such candidate.
  std::string media_name_of(const std::string& candidate_id) {
    const standin::Publication publication = *service().catalogue().publication_for(link_);
    for (const standin::CandidateSpec& video : publication.videos) {
      if (video.candidate_id == candidate_id) return video.media_name;
    }
    throw std::logic_error("no such candidate");
  }

  // An empty operation keeps every exchange from index first on.
  std::vector<standin::ExchangeRecord> requests_since(std::size_t first, const std::string& operation = "") const {
    std::vector<standin::ExchangeRecord> seen;
    const auto all = service().exchanges();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (operation.empty() || all[i].operation == operation) seen.push_back(all[i]);
    }
    return seen;
  }

  // Media fetches are told apart by path prefix rather than by operation.
  std::vector<standin::ExchangeRecord> fetches_since(std::size_t first, const std::string& prefix) const {
    std::vector<standin::ExchangeRecord> seen;
    for (const auto& record : requests_since(first)) {
      if (record.path.starts_with(prefix)) seen.push_back(record);
    }
    return seen;
  }

  // Lists the output folder, to show that only finished files remain there.
  std::vector<std::string> output_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(output_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing::TemporaryFolder output_;
  std::shared_ptr<SessionService> session_;
  std::unique_ptr<DownloadManager> manager_;
  std::string link_;
  double now_ = 5000.0;
  std::vector<double> sleeps_;
  std::vector<std::string> statuses_;
  std::vector<std::int64_t> retries_;
};

TEST_F(DownloadAgainstStandin, AnInterruptedDirectDownloadResumesAfterAFreshGrant) {
  const AnalysisResult result = analyse("https://v.douyin.com/DownloadResume1/");
  const std::size_t first = service().exchanges().size();
  // The cut is armed once, so only the first media answer stops after CUT_AFTER bytes.
  backend().faults().arm_media(MediaFault{.cut_after_bytes = CUT_AFTER}, MediaRoute::MEDIA);

  const DownloadOutcome outcome = manager_->download(result, options(result));

  const std::string best = order_video_candidates(result.videos()).front().candidate_id();
  EXPECT_EQ(outcome.selected_video_id, best);
  ASSERT_EQ(outcome.paths.size(), 1u);
  EXPECT_TRUE(read_file(outcome.paths[0]) == backend().media_bytes(media_name_of(best))) << "not byte-identical";
  EXPECT_EQ(output_files(), std::vector<std::string>{outcome.paths[0].filename().string()}) << "no partial is left";

  // One failure schedules attempt 2 after a single back-off of 1.0 seconds, and the second try
  // first exchanges for a new grant.
  EXPECT_EQ(retries_, std::vector<std::int64_t>{2});
  EXPECT_EQ(sleeps_, std::vector<double>{1.0});
  EXPECT_EQ(requests_since(first, "transfer_exchange").size(), 2u) << "a fresh grant for the second try";
  const auto media = fetches_since(first, "/media/");
  ASSERT_EQ(media.size(), 2u);
  // The second fetch asks for the rest from byte 65536 and gets 206, so the partial is continued
  // rather than restarted.
  EXPECT_EQ(media[1].range, "bytes=" + std::to_string(CUT_AFTER) + "-") << "the partial was continued";
  EXPECT_EQ(media[1].status, 206);
}

TEST_F(DownloadAgainstStandin, ARefusedDirectRouteEndsInTheRelayWhichFinishesThePartial) {
  const AnalysisResult result = analyse("https://v.douyin.com/DownloadRelay2/");
  const std::size_t first = service().exchanges().size();
  // The first answer is cut, and after that every direct media fetch is refused with 403, so
  // refreshing cannot help.
  backend().faults().arm_media(MediaFault{.cut_after_bytes = CUT_AFTER}, MediaRoute::MEDIA);
  backend().faults().arm_media(MediaFault::status_page(403), MediaRoute::MEDIA, standin::FaultPlan::ALWAYS);

  const DownloadOutcome outcome = manager_->download(result, options(result));

  const VideoCandidate best = order_video_candidates(result.videos()).front();
  ASSERT_TRUE(best.is_original());
  EXPECT_EQ(outcome.selected_video_id, best.candidate_id());
  EXPECT_TRUE(read_file(outcome.paths.at(0)) == backend().media_bytes(media_name_of(best.candidate_id())))
      << "not byte-identical";
  EXPECT_EQ(output_files().size(), 1u) << "no partial is left";
  EXPECT_EQ(statuses_, std::vector<std::string>{RELAY_STATUS});
  // Two refreshed analyses fail before the manager turns to the relay, which continues from the
  // direct partial.
  EXPECT_EQ(requests_since(first, "analyze").size(), 2u) << "two refreshes before the relay";
  const auto relayed = fetches_since(first, "/media/downloader/v1/relay");
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].range, "bytes=" + std::to_string(CUT_AFTER) + "-") << "the direct partial was continued";
}

TEST_F(DownloadAgainstStandin, ACandidateWhoseMediaIsGoneGivesWayToTheNext) {
  const AnalysisResult result = analyse("https://v.douyin.com/DownloadGone3/");
  const std::vector<VideoCandidate> ordered = order_video_candidates(result.videos());
  ASSERT_GE(ordered.size(), 2u);
  const std::string gone = media_name_of(ordered[0].candidate_id());
  service().withdraw_media(gone);

  const DownloadOutcome outcome = manager_->download(result, options(result));
  service().restore_media(gone);

  EXPECT_EQ(outcome.selected_video_id, ordered[1].candidate_id());
  // Only the candidate that finished is recorded.
  EXPECT_EQ(outcome.completed_resources,
            (CompletedResources{{ordered[1].candidate_id(), outcome.paths.at(0)}}));
  EXPECT_TRUE(read_file(outcome.paths.at(0)) == backend().media_bytes(media_name_of(ordered[1].candidate_id())));
  // The original was refreshed twice and tried through the relay first.
  EXPECT_EQ(statuses_, (std::vector<std::string>{RELAY_STATUS, NEXT_STATUS}));
  EXPECT_EQ(output_files().size(), 1u);
}

TEST_F(DownloadAgainstStandin, AStemThatNamesAnotherPlacePublishesInsideTheOutputFolder) {
  const AnalysisResult result = analyse("https://v.douyin.com/DownloadStem4/");
  // A path climbing two levels, a name with a NUL inside (the explicit length 5 keeps it), and a
  // bare '..' must each still yield a regular file directly inside the output folder.
  for (const std::string& stem : {std::string("../../x"), std::string("a/b\0c", 5), std::string("..")}) {
    const DownloadOutcome outcome = manager_->download(result, options(result, stem));
    ASSERT_EQ(outcome.paths.size(), 1u);
    EXPECT_EQ(outcome.paths[0].parent_path(), output_.path()) << outcome.paths[0];
    EXPECT_TRUE(std::filesystem::is_regular_file(outcome.paths[0]));
  }
  // Nothing was written where the first stem points, and three downloads left three distinct
  // files, so the stems did not collide.
  EXPECT_FALSE(std::filesystem::exists(output_.path().parent_path().parent_path() / "x.mp4"));
  EXPECT_EQ(output_files().size(), 3u);
}

}  // namespace
}  // namespace kovra::integration
