// kovra-road, run as a child process against a stand-in service that runs
// in this process: what the task service publishes through it, what it
// reports live and what it never reveals. The road runs without the
// program's AI-stage pauses and request gaps (--no-pauses), so no test waits
// for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/domain/errors.h"
#include "app/platform/tool_runner.h"
#include "app/transfers/file_finalizer.h"
#include "devsupport/standin/standin_service.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
namespace standin = devsupport::standin;

// SetUp asserts that the built road binary exists at this path.
const fs::path ROAD = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "road" / "kovra-road";
// The account whose sign-in line the road prints and whose quota the refund test reads back.
constexpr const char* DEMO_EMAIL = "demo@kovra.test";
// More than one piece of the engine, so progress is reported more than once.
constexpr std::uint64_t VIDEO_BYTES = 300 * 1024;

// Reads the whole file as bytes, so published videos compare exactly. A missing file yields an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

standin::StandinOptions standin_options() {
  standin::StandinOptions options;
  options.pki = &testing::test_pki();
  options.keys = {{"standin-road-test", testing::shared_rsa_key(0)}};
  options.catalogue.video_bytes = VIDEO_BYTES;
  return options;
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ROAD)) << ROAD;
    // The service's connection details go into the file as one JSON line, and the road reads that
    // file through --standin.
    std::ofstream(standin_file_) << service_.connection_info().dump() << "\n";
  }

  platform::ToolRun road_raw(const std::vector<std::string>& arguments) {
    return platform::run_tool(ROAD, arguments, {}, testing::WAIT_LIMIT);
  }

  // Runs the road over `links`; the output is kept in output_.
  int road(const std::vector<std::string>& links) {
    std::vector<std::string> arguments{"--standin", standin_file_.string(), "--output", downloads_.string(),
                                       "--no-pauses"};
    arguments.insert(arguments.end(), links.begin(), links.end());
    const platform::ToolRun run = road_raw(arguments);
    output_ = std::string(run.standard_output.view());
    // Standard error is kept as well, for the secret checks and for failure messages.
    errors_ = run.standard_error;
    return run.exit_status;
  }

  // The bytes of the media file a candidate names.
  std::string media_bytes(const standin::CandidateSpec& candidate) {
    // A missing media name is recorded as a failure but returns an empty string, so the comparison
    // that follows fails rather than crashing.
    const std::optional<standin::MediaItem> item = service_.media().find(candidate.media_name);
    EXPECT_TRUE(item) << candidate.media_name;
    return item ? service_.media().bytes(*item) : std::string();
  }

  // Precondition: the link must be defined in the catalogue.
  standin::Publication publication(const std::string& link) { return *service_.catalogue().publication_for(link); }

  fs::path published_path(const std::string& title) const {
    // Rebuilds the published file's name the way it is expected: the title made safe, with the
    // .mp4 extension.
    return downloads_ / transfers::safe_filename(title, ".mp4");
  }

  // How often `text` appears in the road's report.
  std::size_t count_of(const std::string& text) const {
    std::size_t count = 0;
    // The search resumes past each match, so overlapping occurrences count once. For example, "aa"
    // in "aaa" counts 1.
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++count;
    return count;
  }

  // Exchanges with an empty operation are skipped. The rest keep the order of
  // service_.exchanges().
  std::vector<std::string> operations() const {
    std::vector<std::string> seen;
    for (const standin::ExchangeRecord& record : service_.exchanges()) {
      if (!record.operation.empty()) seen.push_back(record.operation);
    }
    return seen;
  }

  std::string session_token_of_analysis() const {
    for (const standin::ExchangeRecord& record : service_.exchanges()) {
      // Returns the first analyze request's session token, or an empty string when there was no
      // such request.
      if (record.operation == "analyze") return record.body.value("session_token", "");
    }
    return {};
  }

  // Every secret that travelled in a request: session tokens, transfer
  // handles, analysis receipts, and the demo password.
  std::set<std::string> secrets_sent() const {
    // The demo password from the connection details seeds the set. Each object body then adds its
    // string-valued members under the three names.
    std::set<std::string> secrets{service_.connection_info().at("demo_password").get<std::string>()};
    for (const standin::ExchangeRecord& record : service_.exchanges()) {
      if (!record.body.is_object()) continue;
      for (const char* name : {"session_token", "transfer_handle", "analysis_receipt"}) {
        const auto member = record.body.find(name);
        if (member != record.body.end() && member->is_string()) secrets.insert(member->get<std::string>());
      }
    }
    return secrets;
  }

  // Declared first so the paths below are built from a folder that exists. downloads_ itself is
  // not created here, and the usage test checks that it never is.
  testing::TemporaryFolder folder_;
  fs::path standin_file_ = folder_.path() / "standin.json";
  fs::path downloads_ = folder_.path() / "downloads";
  standin::StandinService service_{standin_options()};
  std::string output_;
  std::string errors_;
};

TEST_F(RoadTest, PublishesTheOriginalUnderItsTitleByteForByteAndSignsOut) {
  // The original is not the first candidate here: the road must look for it.
  const std::string link = "https://v.douyin.com/RoadOrig1/";
  // Takes a copy of the link's publication, moves the original to index 1, gives it a title with a
  // slash and other punctuation for safe_filename to handle, and stores it back with define.
  standin::Publication defined = publication(link);
  ASSERT_EQ(defined.videos.size(), 3u);
  ASSERT_TRUE(defined.videos[0].is_original);
  std::swap(defined.videos[0], defined.videos[1]);
  defined.title = "演示/作品: 原画?";
  service_.catalogue().define(link, defined);

  ASSERT_EQ(road({link}), 0) << output_ << errors_;

  const fs::path published = published_path(defined.title);
  ASSERT_TRUE(fs::is_regular_file(published)) << output_;
  // Compared with == so that a mismatch prints only the message, not both byte strings.
  EXPECT_TRUE(read_file(published) == media_bytes(defined.videos[1])) << "not the original's bytes";
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), fs::directory_iterator()), 1) << "no partial is left";

  // The sign-in line shows the quota at 20/20 and the closing line at 19/20, so the one published
  // video used one unit.
  EXPECT_NE(output_.find(std::string("登录成功：") + DEMO_EMAIL + " · 今日额度 20/20"), std::string::npos) << output_;
  EXPECT_NE(output_.find("[1/1] 已保存：" + published.string()), std::string::npos) << output_;
  // The task's stages, live, and the video chosen.
  for (const char* line : {"[1/1] AI正在识别素材", "[1/1] 正在下载资源", "[1/1] 已选用：", "[1/1] 下载 94%"}) {
    EXPECT_NE(output_.find(line), std::string::npos) << line << "\n" << output_;
  }
  EXPECT_NE(output_.find("剩余额度：今日额度 19/20"), std::string::npos) << output_;
  EXPECT_NE(output_.find("已退出登录"), std::string::npos) << output_;
  const std::vector<std::string> seen = operations();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "release"), 0) << "a published video keeps its analysis";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "logout"), 1);
  // The session the road worked with is over at the service.
  const std::string token = session_token_of_analysis();
  ASSERT_FALSE(token.empty());
  // Bootstrapping with the road's token must now throw RemoteRefusal with AUTH_REQUIRED. A normal
  // return is reported as a failure.
  try {
    service_.model().bootstrap(token, service_.now_ms());
    ADD_FAILURE() << "the session is still open";
  } catch (const standin::RemoteRefusal& refusal) {
    EXPECT_EQ(refusal.code(), "AUTH_REQUIRED");
  }

  for (const std::string& secret : secrets_sent()) {
    EXPECT_EQ(output_.find(secret), std::string::npos) << "a secret was printed";
    EXPECT_EQ(errors_.find(secret), std::string::npos) << "a secret was printed";
  }
  EXPECT_EQ(output_.find("/media/"), std::string::npos) << "the grant's address was printed";
}

TEST_F(RoadTest, GoesOnAfterARefusedLinkAndExitsWith1) {
  // The refused link comes first, which shows the road carries on to the next link while the
  // overall status becomes 1.
  const std::string refused = "https://v.douyin.com/unsupported-road/";
  const std::string good = "https://v.douyin.com/RoadNext2/";

  EXPECT_EQ(road({refused, good}), 1) << output_ << errors_;

  const auto failure = output_.find("[1/2] 失败：");
  ASSERT_NE(failure, std::string::npos) << output_;
  // The failure line must end with the error code: the code's position equals the end of that line
  // minus the code's byte length.
  EXPECT_EQ(output_.find("（MATERIAL_UNSUPPORTED）"), output_.find('\n', failure) - std::string("（MATERIAL_UNSUPPORTED）").size())
      << output_;
  const standin::Publication next = publication(good);
  // The second link is still published, byte for byte.
  EXPECT_TRUE(read_file(published_path(next.title)) == media_bytes(next.videos[0])) << "not the original's bytes";
  EXPECT_NE(output_.find("完成：1/2 个链接已下载"), std::string::npos) << output_;
}

TEST_F(RoadTest, ARefusedMediaRouteIsRecoveredThroughTheRelay) {
  const std::string link = "https://v.douyin.com/RoadRelay3/";
  // Every media-route download gets a 403 page, so the road can succeed only through the relay
  // route.
  service_.faults().arm_media(standin::MediaFault::status_page(403), standin::MediaRoute::MEDIA,
                              standin::FaultPlan::ALWAYS);

  ASSERT_EQ(road({link}), 0) << output_ << errors_;

  // Two refreshed analyses, then the relay, each announced.
  EXPECT_EQ(count_of("[1/1] 下载授权已失效，正在重新解析"), 2u) << output_;
  // Only one relay recovery is announced, after the two refreshed analyses have failed on the
  // media route.
  EXPECT_EQ(count_of("[1/1] 正在恢复原画下载"), 1u) << output_;
  const standin::Publication defined = publication(link);
  EXPECT_TRUE(read_file(published_path(defined.title)) == media_bytes(defined.videos[0])) << "not the original's bytes";
  EXPECT_EQ(output_.find("/media/"), std::string::npos) << "a grant's address was printed";
}

TEST_F(RoadTest, AFailedDownloadTriesEveryCandidateThenGivesItsAnalysisBack) {
  // Both routes always fail, with a 404 on media and a 424 RESOURCE_UNAVAILABLE error on the
  // relay, so no candidate can be delivered.
  service_.faults().arm_media(standin::MediaFault::status_page(404), standin::MediaRoute::MEDIA,
                              standin::FaultPlan::ALWAYS);
  service_.faults().arm_media(standin::MediaFault::relay_error(424, "RESOURCE_UNAVAILABLE"),
                              standin::MediaRoute::RELAY, standin::FaultPlan::ALWAYS);

  EXPECT_EQ(road({"https://v.douyin.com/RoadGone4/"}), 1) << output_ << errors_;

  EXPECT_EQ(count_of("[1/1] 正在恢复原画下载"), 1u) << output_;
  // With every route failing, each remaining candidate is tried once after the first.
  EXPECT_EQ(count_of("[1/1] 正在尝试其他可用资源"), 2u) << "three candidates" << output_;
  EXPECT_NE(output_.find("[1/1] 失败：" + user_message(ErrorCode::DOWNLOAD_DELIVERY_FAILED) +
                         "（DOWNLOAD_DELIVERY_FAILED）"),
            std::string::npos)
      << output_;
  const std::vector<std::string> seen = operations();
  // Exactly one release: once every candidate has failed, the analysis is handed back once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "release"), 1);
  const auto account = service_.model().account_view(DEMO_EMAIL, service_.now_ms());
  // remaining equal to limit shows that the analysis used was given back.
  EXPECT_EQ(account.daily.remaining, account.daily.limit) << "the analysis was refunded";
  EXPECT_FALSE(fs::exists(published_path(publication("https://v.douyin.com/RoadGone4/").title)));
}

TEST_F(RoadTest, BadUsageExitsWith2AndReachesNoService) {
  const std::string file = standin_file_.string();
  const std::string link = "https://v.douyin.com/RoadUsage/";
  const std::vector<std::vector<std::string>> cases{
      {},
      {link},                                        // no stand-in file
      {"--standin", file},                           // no link
      {"--standin"},                                 // an option without its value
      {"--standin", file, "--output"},               //
      {"--standin", file, "--colour", "red", link},  // an unknown option
      {"--standin", file, "--standin", file, link},  // given twice
      {"--standin", file, "  ", link},               // an empty link
      {"--standin", (folder_.path() / "missing.json").string(), link},
      {"--standin", folder_.path().string(), link},  // a folder, not the file
  };
  for (const auto& arguments : cases) {
    const platform::ToolRun run = road_raw(arguments);
    EXPECT_EQ(run.exit_status, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(run.standard_error.find("usage: kovra-road"), std::string::npos);
  }
  std::ofstream(standin_file_, std::ios::trunc) << R"({"api_base_url": "https://127.0.0.1:9"})";
  EXPECT_EQ(road_raw({"--standin", file, link}).exit_status, 2) << "a stand-in file without its members";
  // No case reached the service, and none created the downloads folder.
  EXPECT_TRUE(service_.exchanges().empty());
  EXPECT_FALSE(fs::exists(downloads_));
}

}  // namespace
}  // namespace kovra
