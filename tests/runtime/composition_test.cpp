/*
 * Tests create_desktop_services, which builds the desktop service graph from CompositionOptions,
 * and DesktopServices::close_async. options_for supplies a task-service factory that records the
 * collaborators it is given and returns a FakeTaskService. This lets tests inspect what the
 * composition made without running the real engine; the options also fix the host system, the
 * state folder and a constant machine identity. Further tests cover state-folder permissions,
 * identity failures, store fallbacks, building the real engine from given protectors, and the
 * order in which the backend client closes.
 */
#include "app/runtime/composition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "app/domain/errors.h"
#include "app/platform/machine_identity.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/storage/recovery_format.h"
#include "tests/support/fake_task_service.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

// Shared by the factory and the test. collaborators stays empty unless the factory ran, which lets
// a test prove that composition stopped before the engine.
struct Built {
  std::optional<TaskEngineCollaborators> collaborators;
  std::shared_ptr<testing::FakeTaskService> engine = std::make_shared<testing::FakeTaskService>();
};

// The factory captures built by reference, so the Built must outlive the create_desktop_services
// call; the fixed identity string makes machine_digest predictable.
CompositionOptions options_for(Built& built, const std::filesystem::path& state_folder,
                               platform::HostSystem system = platform::HostSystem::LINUX) {
  CompositionOptions options;
  options.task_service_factory = [&built](const TaskEngineCollaborators& collaborators) {
    built.collaborators = collaborators;
    return built.engine;
  };
  options.system = system;
  options.state_folder = state_folder;
  options.machine_identity =
      std::make_shared<platform::LinuxMachineIdentityProvider>([] { return std::string("test-machine"); });
  return options;
}

TEST(CompositionTest, BuildsTheGraphAndHandsTheEngineItsCollaborators) {
  testing::TemporaryFolder folder;
  Built built;
  const std::shared_ptr<DesktopServices> services = create_desktop_services(options_for(built, folder.path()));

  // ASSERT because the following lines dereference the optional.
  ASSERT_TRUE(built.collaborators);
  const TaskEngineCollaborators& made = *built.collaborators;
  EXPECT_EQ(made.machine_digest, platform::machine_digest_of("test-machine"));
  EXPECT_EQ(made.client_version, "V2.3");
  EXPECT_TRUE(made.session_service);
  EXPECT_TRUE(made.download_manager);
  EXPECT_EQ(made.recovery_store->repr(), "DpapiRecoveryStore(<redacted>)");
  // Fifty samples of the stage delay must all fall within one to five seconds.
  for (int i = 0; i < 50; ++i) {
    const double delay = made.ai_stage_delay_seconds();
    EXPECT_GE(delay, 1.0);
    EXPECT_LE(delay, 5.0);
  }
  EXPECT_EQ(services->task_service(), built.engine);
  EXPECT_TRUE(services->api_client()->offers_announcement());
  // The recovery folder was probed: it and its lock file exist now.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "recovery" / ".recovery.lock"));
  // Composing alone writes no session file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "session.dat"));
}

// The session file and the recovery records live here: the folders are
// made owner-only, and those an earlier version left open are tightened.
TEST(CompositionTest, TheStateFoldersAreOwnerOnly) {
  testing::TemporaryFolder folder;
  // Masking with perms::all keeps only the permission bits, so set-id and sticky bits cannot spoil
  // the comparison with owner_all.
  const auto mode_of = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  Built built;
  // Two levels that do not exist yet; the created parent is expected to end up 0700 as well.
  const std::filesystem::path fresh = folder.path() / "Kovra" / "RudadAzIvuzireduv";
  create_desktop_services(options_for(built, fresh));
  for (const std::filesystem::path& made : {folder.path() / "Kovra", fresh, fresh / "recovery"}) {
    EXPECT_EQ(mode_of(made), std::filesystem::perms::owner_all) << made;
  }

  // Folders that already exist at 0755 must be narrowed to 0700 when composition runs.
  const std::filesystem::path open = folder.path() / "open";
  std::filesystem::create_directories(open / "recovery");
  for (const std::filesystem::path& left : {open, open / "recovery"}) {
    std::filesystem::permissions(left, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }
  // Reusing the same Built is harmless: the factory just overwrites collaborators.
  create_desktop_services(options_for(built, open));
  EXPECT_EQ(mode_of(open), std::filesystem::perms::owner_all);
  EXPECT_EQ(mode_of(open / "recovery"), std::filesystem::perms::owner_all);
}

// Identity fails in two ways: an unsupported system with no provider, and a provider that returns
// an empty string. Both throw MachineIdentityError, and the first also shows the factory never
// ran.
TEST(CompositionTest, ASystemWithoutAnIdentitySourceStopsBeforeTheEngine) {
  testing::TemporaryFolder folder;
  Built built;
  CompositionOptions options = options_for(built, folder.path(), platform::HostSystem::OTHER);
  options.machine_identity = nullptr;
  EXPECT_THROW(create_desktop_services(std::move(options)), MachineIdentityError);
  EXPECT_FALSE(built.collaborators);

  options = options_for(built, folder.path());
  options.machine_identity = std::make_shared<platform::LinuxMachineIdentityProvider>([] { return std::string(); });
  EXPECT_THROW(create_desktop_services(std::move(options)), MachineIdentityError);
}

// A regular file in the recovery folder's place does not fail start-up; the composition falls back
// to the unavailable store.
TEST(CompositionTest, AnUnusableRecoveryFolderGivesTheUnavailableStore) {
  testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "recovery") << "a file where the folder belongs";
  Built built;
  create_desktop_services(options_for(built, folder.path()));
  ASSERT_TRUE(built.collaborators);
  EXPECT_EQ(built.collaborators->recovery_store->repr(), "UnavailableRecoveryStore(<redacted>)");
}

TEST(CompositionTest, StoresWithoutTheirProtectorFallBackOrStopAsBuilt) {
  testing::TemporaryFolder folder;
  // No data-protection API here: the session lives in memory, while the
  // recovery store's protector failure is an error of start-up.
  EXPECT_EQ(detail::credential_store(folder.path() / "session.dat", platform::HostSystem::WINDOWS)->repr(),
            "MemoryCredentialStore(<redacted>)");
  EXPECT_EQ(detail::credential_store(folder.path() / "session.dat", platform::HostSystem::LINUX)->repr(),
            "DpapiCredentialStore(<redacted>)");
  EXPECT_THROW(detail::recovery_store(folder.path() / "recovery", platform::HostSystem::WINDOWS),
               CredentialStorageError);
  EXPECT_THROW(detail::platform_machine_identity(platform::HostSystem::OTHER), MachineIdentityError);
}

// With no task_service_factory, composition builds a FunctionalTaskService itself. It asks
// protector_factory for one protector per label, the session label first and then the recovery
// entropy. The test cancels the task it creates before finishing.
TEST(CompositionTest, WithoutAFactoryTheProgramsEngineIsBuiltOnTheGivenProtectors) {
  testing::TemporaryFolder folder;
  Built built;
  CompositionOptions options = options_for(built, folder.path());
  options.task_service_factory = {};
  std::vector<std::string> labels;
  options.protector_factory = [&labels](std::string_view label) -> std::shared_ptr<const CredentialProtector> {
    labels.emplace_back(label);
    return std::make_shared<testing::ScriptedSealer>();
  };
  const std::shared_ptr<DesktopServices> services = create_desktop_services(std::move(options));

  auto* engine = dynamic_cast<FunctionalTaskService*>(services->task_service().get());
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(built.collaborators);
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(SESSION_CREDENTIAL_LABEL), std::string(RECOVERY_ENTROPY)}));
  // The engine keeps its records in the state folder's recovery store, sealed
  // by the given protector: a submission leaves one record file there.
  const auto created = engine->create_tasks("https://v.douyin.com/Composed1/", folder.path() / "out");
  ASSERT_EQ(created.size(), 1u);
  std::size_t records = 0;
  // Only files with the record suffix are counted, so the lock file and other entries do not add
  // to the count.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "recovery")) {
    if (entry.path().extension() == recovery::RECORD_SUFFIX) ++records;
  }
  EXPECT_EQ(records, 1u);
  engine->cancel(created.front().id);
}

// close sets an event that another thread can wait on, so a test can see when and whether the
// client closed.
class RecordingClient final : public BackendClient {
 public:
  bool offers_announcement() const override { return false; }
  std::string announcement() override { return {}; }
  void close() override { closed.set(); }
  CompletionEvent closed;
};

// Waits on the event in an async task and reports whether it fired within the limit.
bool closed_within(RecordingClient& client, std::chrono::milliseconds limit) {
  auto done = std::async(std::launch::async, [&] { client.closed.wait(); });
  return done.wait_for(limit) == std::future_status::ready;
}

// close_async calls the engine's shutdown at once. It closes the client only after every given
// call event is set and every run that shutdown returned has finished. An already-set call delays
// nothing, and setting the pending call still leaves the client open until the run completes.
TEST(DesktopServicesTest, TheClientClosesAfterTheCallsAndRunsStillGoing) {
  auto engine = std::make_shared<testing::FakeTaskService>();
  std::promise<void> run;
  engine->shutdown_runs = {run.get_future().share()};
  auto client = std::make_shared<RecordingClient>();
  DesktopServices services(nullptr, engine, client);
  auto call = std::make_shared<CompletionEvent>();
  auto finished_call = std::make_shared<CompletionEvent>();
  finished_call->set();

  services.close_async({call, finished_call});
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
  EXPECT_FALSE(client->closed.is_set());
  call->set();
  EXPECT_FALSE(client->closed.is_set());
  run.set_value();
  EXPECT_TRUE(closed_within(*client, testing::WAIT_LIMIT)) << "the client never closed";
}

// A shutdown error propagates out of close_async and leaves the client open. A later close_async
// without a failure still closes it, so a failed attempt does not block a retry.
TEST(DesktopServicesTest, AFailingShutdownReachesTheCallerAndLeavesTheClientOpen) {
  auto engine = std::make_shared<testing::FakeTaskService>();
  engine->shutdown_failure = std::make_exception_ptr(ClientError(ErrorCode::INTERNAL_ERROR));
  auto client = std::make_shared<RecordingClient>();
  DesktopServices services(nullptr, engine, client);
  EXPECT_THROW(services.close_async({}), ClientError);
  EXPECT_FALSE(client->closed.is_set());

  engine->shutdown_failure = nullptr;
  services.close_async({});
  EXPECT_TRUE(closed_within(*client, testing::WAIT_LIMIT)) << "the client never closed";
}

}  // namespace
}  // namespace kovra
