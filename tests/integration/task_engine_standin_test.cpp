// The task engine as the program builds it (account session, download
// manager over the HTTP transfer engine, folder recovery store) against the
// stand-in service over TLS: a batch completes, a paused download resumes to
// the same bytes, a cancel leaves no partial file, and a process killed in
// the middle of a download brings its task back at the next start and
// continues from the partial file.
//
// The download's progress is watched through a hook that runs after the
// service's own report, outside its lock, where a test may hold the
// transfer while it pauses or cancels the task. Only the manager's back-off
// time is the test's own; no test waits for a delay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/services/account/session_service.h"
#include "app/services/downloads/download_manager.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/storage/credential_store.h"
#include "app/storage/recovery_store.h"
#include "app/transfers/http_transfer.h"
#include "tests/integration/standin_backend.h"
#include "tests/support/child_test_run.h"
#include "tests/support/eventually.h"
#include "tests/support/file_contents.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra::integration {
namespace {

using testing::read_file;

namespace fs = std::filesystem;
using transfers::HttpTransfer;
using transfers::HttpTransferOptions;

using ProgressHook = std::function<void(std::int64_t downloaded, std::int64_t total)>;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

using testing::eventually;

// The manager's downloads, with `hook` told of every chunk after the
// service's report (outside the service lock).
TaskDownloads hooked_downloads(std::shared_ptr<DownloadManager> manager, ProgressHook hook) {
  TaskDownloads downloads = task_downloads(std::move(manager));
  downloads.download = [inner = downloads.download, hook](const AnalysisResult& result, const DownloadOptions& options) {
    DownloadOptions watched = options;
    watched.progress = [report = options.progress, hook](std::int64_t downloaded, std::int64_t total) {
      report(downloaded, total);
      if (hook) hook(downloaded, total);
    };
    return inner(result, watched);
  };
  return downloads;
}

// The program's engine: session, manager, folder store, task service.
struct Engine {
  std::shared_ptr<SessionService> session;
  std::shared_ptr<DownloadManager> manager;
  std::shared_ptr<RecoveryStore> store;
  std::unique_ptr<FunctionalTaskService> service;
};

// `waited` is told of every wait of the manager (its back-off and its pause
// waits), which take no time of their own.
Engine build_engine(std::shared_ptr<KovraApiClient> client, const std::string& web_host, const std::string& email,
                    const fs::path& ca_file, const std::string& relay_endpoint, const fs::path& recovery_folder,
                    ProgressHook hook, std::function<void()> waited) {
  Engine engine;
  engine.session = std::make_shared<SessionService>(std::move(client), std::make_shared<MemoryCredentialStore>(),
                                                    machine_digest(), CLIENT_VERSION, web_host);
  engine.session->login(email, ACCOUNT_PASSWORD);
  auto back_off = std::make_shared<std::atomic<double>>(5000.0);
  engine.manager = std::make_shared<DownloadManager>(
      std::make_shared<HttpTransfer>(standin_transfer_options(ca_file, relay_endpoint, 16 * 1024)),
      DownloadManagerSettings{.resolver = transfer_resolver(engine.session),
                              .relay_resolver = relay_resolver(engine.session),
                              .sleep =
                                  [back_off, waited](double seconds) {
                                    *back_off = *back_off + seconds;
                                    if (waited) waited();
                                  },
                              .monotonic = [back_off] { return back_off->load(); }});
  engine.store = std::make_shared<DpapiRecoveryStore>(recovery_folder, std::make_shared<testing::ScriptedSealer>());
  TaskServiceOptions options;
  options.batch_request_spacing_seconds = 0.0;
  engine.service = std::make_unique<FunctionalTaskService>(
      TaskServiceCollaborators{.analysis_gateway = engine.session,
                               .downloads = hooked_downloads(engine.manager, std::move(hook)),
                               .machine_digest = machine_digest(),
                               .client_version = CLIENT_VERSION,
                               .recovery_store = engine.store},
      std::move(options));
  return engine;
}

class TaskEngineAgainstStandin : public SharedStandin {
 protected:
  // The engine; signed in with a new account unless `email` names one.
  void build(ProgressHook hook = {}, std::optional<std::string> email = std::nullopt) {
    engine_ = build_engine(backend().client(), service().web_host(), email ? *email : backend().new_account(),
                           service().ca_file(),
                           backend().settings().relay_target_url(), state_.path() / "recovery", std::move(hook),
                           [this] {
                             ++manager_waits_;
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           });
  }

  FunctionalTaskService& tasks() { return *engine_.service; }
  DownloadTask task(const std::string& id) { return *tasks().task(id); }
  bool wait_for(const std::string& id, TaskStatus status) {
    return eventually([&] { return task(id).status == status; }, "the task to reach the status");
  }

  // The stand-in's bytes of the original-quality video behind `link`.
  std::string original_bytes(const std::string& link) {
    const auto publication = service().catalogue().publication_for(link);
    for (const auto& video : publication->videos) {
      if (video.is_original) return backend().media_bytes(video.media_name);
    }
    throw std::logic_error("no original video");
  }

  std::vector<standin::ExchangeRecord> media_requests_since(std::size_t first) {
    std::vector<standin::ExchangeRecord> found;
    const auto all = service().exchanges();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].path.starts_with("/media/")) found.push_back(all[i]);
    }
    return found;
  }

  testing::TemporaryFolder state_;
  testing::TemporaryFolder output_;
  Engine engine_;
  std::atomic<int> manager_waits_{0};
};

TEST_F(TaskEngineAgainstStandin, ABatchOfFiveLinksCompletes) {
  build();
  std::string pasted;
  std::vector<std::string> links;
  for (int i = 1; i <= 5; ++i) {
    links.push_back("https://v.douyin.com/EngineBatch" + std::to_string(i) + "/");
    pasted += "复制打开抖音 " + links.back() + " 看看\n";
  }
  const auto created = tasks().create_tasks(pasted, output_.path(), {.filename_prefix = std::string("批量")});
  ASSERT_EQ(created.size(), 5u);
  tasks().start_all(created);
  for (std::size_t i = 0; i < created.size(); ++i) {
    ASSERT_TRUE(wait_for(created[i].id, TaskStatus::COMPLETED)) << task(created[i].id).error_message;
    const DownloadTask done = task(created[i].id);
    ASSERT_EQ(done.downloaded_files.size(), 1u);
    EXPECT_EQ(read_file(output_.path() / done.downloaded_files[0]), original_bytes(links[i]));
  }
  ASSERT_TRUE(eventually([&] { return tasks().running_task_ids().empty(); }, "every run to end"));
  // Five published files, collision-free, no partial left; every record retired.
  EXPECT_EQ(files_in(output_.path()).size(), 5u);
  EXPECT_TRUE(engine_.store->load_all().empty());
}

TEST_F(TaskEngineAgainstStandin, APausedDownloadResumesToTheSameBytes) {
  testing::Gate halfway;
  std::atomic<bool> held{false};
  build([&](std::int64_t downloaded, std::int64_t total) {
    if (total > 0 && downloaded * 2 >= total && !held.exchange(true)) halfway.pass();
  });
  const std::string link = "https://v.douyin.com/EnginePause/";
  const auto created = tasks().create_tasks(link, output_.path());
  tasks().start_all(created);
  const std::string id = created[0].id;
  halfway.wait_until_arrived();
  tasks().pause(id);
  EXPECT_EQ(task(id).status, TaskStatus::PAUSED);
  halfway.open();
  // The download sits in its pause wait, the task paused.
  ASSERT_TRUE(eventually([&] { return manager_waits_ >= 3; }, "the download to wait in its pause"));
  EXPECT_EQ(task(id).status, TaskStatus::PAUSED);
  const int progress = task(id).progress;
  EXPECT_GE(progress, 69);
  EXPECT_LT(progress, 94);
  tasks().resume(id);
  ASSERT_TRUE(wait_for(id, TaskStatus::COMPLETED)) << task(id).error_message;
  EXPECT_EQ(read_file(output_.path() / task(id).downloaded_files.at(0)), original_bytes(link));
  EXPECT_EQ(files_in(output_.path()).size(), 1u);
}

TEST_F(TaskEngineAgainstStandin, ACancelledDownloadLeavesNoPartialFileAndNoRecord) {
  testing::Gate halfway;
  std::atomic<bool> held{false};
  build([&](std::int64_t downloaded, std::int64_t total) {
    if (total > 0 && downloaded * 2 >= total && !held.exchange(true)) halfway.pass();
  });
  const auto created = tasks().create_tasks("https://v.douyin.com/EngineCancel/", output_.path());
  tasks().start_all(created);
  const std::string id = created[0].id;
  halfway.wait_until_arrived();
  // The partial file and its checkpoint record are on disk.
  EXPECT_FALSE(files_in(output_.path()).empty());
  tasks().cancel(id);
  halfway.open();
  ASSERT_TRUE(eventually([&] { return tasks().running_task_ids().empty(); }, "every run to end"));
  EXPECT_EQ(task(id).status, TaskStatus::CANCELLED);
  EXPECT_TRUE(files_in(output_.path()).empty());
  EXPECT_TRUE(engine_.store->load_all().empty());
}

// ---- a process killed in the middle of a download ------------------------------------------------

constexpr const char* CRASH_SETTINGS = "KOVRA_ENGINE_CRASH_SETTINGS";

// What the child needs to reach the parent's stand-in and its folders, one
// value per line.
struct CrashSettings {
  std::string api_base_url, web_base_url, web_host, key_id, key_file, ca_file, relay, email, clock_ms, recovery,
      output, link;

  std::string encode() const {
    std::string text;
    for (const std::string* value :
         {&api_base_url, &web_base_url, &web_host, &key_id, &key_file, &ca_file, &relay, &email, &clock_ms, &recovery,
          &output, &link}) {
      text += *value + "\n";
    }
    return text;
  }
  static CrashSettings decode(const std::string& text) {
    CrashSettings settings;
    std::istringstream in(text);
    for (std::string* value :
         {&settings.api_base_url, &settings.web_base_url, &settings.web_host, &settings.key_id, &settings.key_file,
          &settings.ca_file, &settings.relay, &settings.email, &settings.clock_ms, &settings.recovery, &settings.output,
          &settings.link}) {
      std::getline(in, *value);
    }
    return settings;
  }
};

// The child: creates and starts one task and is killed (SIGKILL) by its
// own progress hook once half of the video is on disk.
TEST(TaskEngineCrashChild, DISABLED_Run) {
  const char* file = std::getenv(CRASH_SETTINGS);
  ASSERT_NE(file, nullptr);
  const CrashSettings settings = CrashSettings::decode(read_file(file));
  ApiSettings::Options options;
  options.base_url = settings.api_base_url;
  options.web_base_url = settings.web_base_url;
  options.trusted_test_hosts = {"127.0.0.1"};
  options.public_key_paths = KeyPathRing{{settings.key_id, settings.key_file}};
  options.current_key_id = settings.key_id;
  options.ca_bundle_path = settings.ca_file;
  const std::int64_t clock_ms = std::stoll(settings.clock_ms);
  auto client =
      std::make_shared<KovraApiClient>(ApiSettings(options), KovraApiClient::Options{.clock_ms = [clock_ms] { return clock_ms; }});
  Engine engine = build_engine(
      client, settings.web_host, settings.email, settings.ca_file, settings.relay, settings.recovery,
      [](std::int64_t downloaded, std::int64_t total) {
        if (total > 0 && downloaded * 2 >= total) ::raise(SIGKILL);
      },
      {});
  const auto created = engine.service->create_tasks(settings.link, settings.output);
  engine.service->start_all(created);
  eventually([] { return false; }, "the download to reach its middle, where the hook kills this process");
  FAIL() << "the download ended before the child was killed";
}

TEST_F(TaskEngineAgainstStandin, AProcessKilledMidDownloadIsTakenUpAtTheNextStartFromItsPartialFile) {
  const std::string link = "https://v.douyin.com/EngineCrash/";
  const std::string email = backend().new_account();
  const CrashSettings settings{.api_base_url = service().api_base_url(),
                               .web_base_url = service().web_base_url(),
                               .web_host = service().web_host(),
                               .key_id = service().key_id(),
                               .key_file = service().public_key_file().string(),
                               .ca_file = service().ca_file().string(),
                               .relay = backend().settings().relay_target_url(),
                               .email = email,
                               .clock_ms = std::to_string(backend().now_ms()),
                               .recovery = (state_.path() / "recovery").string(),
                               .output = output_.path().string(),
                               .link = link};
  const fs::path settings_file = state_.path() / "crash-settings";
  std::ofstream(settings_file) << settings.encode();

  const pid_t child = testing::spawn_child_test("TaskEngineCrashChild.DISABLED_Run",
                                                {std::string(CRASH_SETTINGS) + "=" + settings_file.string()});
  ASSERT_NE(child, -1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  // Left behind: the partial file with its checkpoint record, and the task's
  // recovery record.
  std::optional<fs::path> partial;
  for (const fs::path& path : files_in(output_.path())) {
    if (path.extension() == ".part") partial = path;
  }
  ASSERT_TRUE(partial);
  const std::uintmax_t kept = fs::file_size(*partial);
  const std::string original = original_bytes(link);
  ASSERT_GE(kept * 2, original.size());
  ASSERT_LT(kept, original.size());

  // The next start: the same account, the same folders.
  build({}, email);
  const auto restored = tasks().restore_recoverable_tasks({});
  ASSERT_EQ(restored.size(), 1u);
  const std::string id = restored[0].id;
  EXPECT_EQ(restored[0].status, TaskStatus::FAILED);
  EXPECT_EQ(restored[0].error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_TRUE(restored[0].can_retry);

  const std::size_t first = service().exchanges().size();
  tasks().retry(id);
  ASSERT_TRUE(wait_for(id, TaskStatus::COMPLETED)) << task(id).error_message;
  const DownloadTask done = task(id);
  EXPECT_EQ(read_file(output_.path() / done.downloaded_files.at(0)), original);
  // Continued where the killed process stopped: the bytes on disk were not
  // fetched again.
  const auto fetches = media_requests_since(first);
  ASSERT_FALSE(fetches.empty());
  EXPECT_EQ(fetches.front().range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(files_in(output_.path()).size(), 1u);
  // The worker retires the task's record after it reports the task
  // completed: the run's end comes after both.
  ASSERT_TRUE(eventually([&] { return tasks().running_task_ids().empty(); }, "the task's run to end"));
  EXPECT_TRUE(engine_.store->load_all().empty());
}

}  // namespace
}  // namespace kovra::integration
