/*
 * Chooses and wires the program's concrete services. create_desktop_services resolves each option
 * against its default and then builds the parts in dependency order, each taking earlier ones,
 * with the digest, the session service and the reachability record shared among several. The
 * detail helpers choose platform parts and turn an unusable protected store into a memory or
 * unavailable one. Packaged and development builds differ in the protector override, the session's
 * web host and the transfer options.
 */
#include "app/runtime/composition.h"


#include "app/api/kovra_client.h"
#include "app/domain/errors.h"
#include "app/platform/app_data_paths.h"
#include "app/platform/machine_identity.h"
#include "app/platform/posix_file.h"
#include "app/services/account/session_service.h"
#include "app/services/downloads/download_manager.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/storage/owner_only_permissions.h"
#include "app/storage/protector_factory.h"
#include "app/storage/recovery_lock.h"

namespace kovra {
namespace {

// Names under the state folder: the session file and the recovery records' folder.
constexpr std::string_view SESSION_FILE = "session.dat";
constexpr std::string_view RECOVERY_FOLDER = "recovery";

}  // namespace

double random_ai_stage_delay_seconds() {
  // The engine's own draw, so the range has one definition.
  static const std::function<double()> draw = uniform_ai_stage_pause();
  return draw();
}

std::shared_ptr<TaskService> program_task_service(const TaskEngineCollaborators& collaborators) {
  TaskServiceOptions options;
  // The engine receives the function itself, so the pause is drawn when the engine calls it, not
  // here.
  options.ai_stage_delay_seconds = collaborators.ai_stage_delay_seconds;
  return std::make_shared<FunctionalTaskService>(
      TaskServiceCollaborators{.analysis_gateway = collaborators.session_service,
                               .downloads = task_downloads(collaborators.download_manager),
                               .machine_digest = collaborators.machine_digest,
                               .client_version = collaborators.client_version,
                               .recovery_store = collaborators.recovery_store},
      std::move(options));
}

namespace detail {

std::shared_ptr<MachineIdentityProvider> platform_machine_identity(platform::HostSystem system) {
  // HostSystem::OTHER, and any value outside the listed ones, falls through to the throw below.
  switch (system) {
    case platform::HostSystem::WINDOWS:
      return std::make_shared<platform::WindowsMachineIdentityProvider>();
    case platform::HostSystem::MACOS:
      return std::make_shared<platform::MacMachineIdentityProvider>();
    case platform::HostSystem::LINUX:
      return std::make_shared<platform::LinuxMachineIdentityProvider>();
    case platform::HostSystem::OTHER:
      break;
  }
  throw MachineIdentityError();
}

std::shared_ptr<CredentialStore> credential_store(const std::filesystem::path& path, platform::HostSystem system) {
  return credential_store(path, [system](std::string_view label) { return make_platform_protector(label, system); });
}

std::shared_ptr<CredentialStore> credential_store(const std::filesystem::path& path, const ProtectorFactory& protector) {
  try {
    // The protector is built inside the try, so a CredentialStorageError raised while building it
    // also falls back to the memory store.
    return std::make_shared<DpapiCredentialStore>(path, protector(SESSION_CREDENTIAL_LABEL));
  } catch (const CredentialStorageError&) {
    // The sign-in then lasts for this run only.
    return std::make_shared<MemoryCredentialStore>();
  }
}

std::shared_ptr<RecoveryStore> recovery_store(const std::filesystem::path& directory, platform::HostSystem system) {
  return recovery_store(directory, [system](std::string_view label) { return make_platform_protector(label, system); });
}

std::shared_ptr<RecoveryStore> recovery_store(const std::filesystem::path& directory, const ProtectorFactory& protector) {
  // Built before the probe and outside the try, so an error of the protector reaches the caller
  // instead of becoming the unavailable store.
  auto store = std::make_shared<DpapiRecoveryStore>(directory, protector(RECOVERY_ENTROPY));
  try {
    const recovery::RecoveryFolder folder(directory, recovery::system_recovery_file_ops());
    // Both objects are destroyed at the end of the try block, so the lock is given back at once;
    // only whether they could be built matters.
    const recovery::FolderFileLock probe(folder, recovery::RecoveryLockTiming::system());
  } catch (const RecoveryStorageError&) {
    return std::make_shared<UnavailableRecoveryStore>();
  } catch (const posix::FileError&) {
    return std::make_shared<UnavailableRecoveryStore>();
  }
  return store;
}

}  // namespace detail

std::shared_ptr<DesktopServices> create_desktop_services(CompositionOptions options) {
  // Options are taken by value, so fields such as the transfer options can be moved from below.
  const ApiSettings settings = options.settings ? *options.settings : ApiSettings();

  std::shared_ptr<MachineIdentityProvider> identity =
      options.machine_identity ? options.machine_identity : detail::platform_machine_identity(options.system);

  auto reachability = std::make_shared<ServiceReachability>();
  auto client = std::make_shared<KovraApiClient>(settings, KovraApiClient::Options{.reachability = reachability});
  // The digest is read once and handed to both the session service and the task engine.
  const MachineDigest digest = identity->product_digest();

  const std::filesystem::path state_folder =
      options.state_folder ? *options.state_folder : platform::application_state_folder();
  // Tightened before any store is built in these folders.
  tighten_state_folders({state_folder, state_folder / RECOVERY_FOLDER});
  ProtectorFactory protector = [system = options.system](std::string_view label) {
    return make_platform_protector(label, system);
  };
#if !KOVRA_PACKAGED_BUILD
  // Only development builds may replace the platform protectors.
  if (options.protector_factory) protector = options.protector_factory;
#endif
  std::shared_ptr<CredentialStore> credentials = detail::credential_store(state_folder / SESSION_FILE, protector);
  std::shared_ptr<RecoveryStore> recovery = detail::recovery_store(state_folder / RECOVERY_FOLDER, protector);

#if KOVRA_PACKAGED_BUILD
  auto session = std::make_shared<SessionService>(client, credentials, digest, std::string(APP_VERSION));
  auto transfer = std::make_shared<transfers::HttpTransfer>();
#else
  // Development settings may name another web host (a local stand-in), whose
  // account pages and relay endpoint the session and the engine must follow.
  auto session =
      std::make_shared<SessionService>(client, credentials, digest, std::string(APP_VERSION), settings.web_host());
  transfers::HttpTransferOptions transfer_options =
      options.transfer_options ? std::move(*options.transfer_options) : transfers::HttpTransferOptions{};
  // Set after the options are taken, so a relay endpoint in the given options is always replaced
  // by the one from the settings.
  transfer_options.relay_endpoint = settings.relay_target_url();
  auto transfer = std::make_shared<transfers::HttpTransfer>(std::move(transfer_options));
#endif

  // Both resolvers come from the session service, which the engine also receives as its analysis
  // gateway.
  auto downloads = std::make_shared<DownloadManager>(
      transfer,
      DownloadManagerSettings{.resolver = transfer_resolver(session), .relay_resolver = relay_resolver(session)});

  const TaskServiceFactory build_engine =
      options.task_service_factory ? options.task_service_factory : TaskServiceFactory(program_task_service);
  std::shared_ptr<TaskService> tasks = build_engine(TaskEngineCollaborators{
      .session_service = session,
      .download_manager = downloads,
      .machine_digest = digest,
      .client_version = std::string(APP_VERSION),
      .ai_stage_delay_seconds = random_ai_stage_delay_seconds,
      .recovery_store = recovery,
  });
  // A custom factory may return null; that is refused before the bundle is built.
  if (!tasks) throw ConfigurationError();

  // The bundle keeps the session behind an account wrapper and the API client behind a backend
  // client, plus the reachability record the client was given.
  return std::make_shared<DesktopServices>(std::make_shared<SessionAccount>(session), std::move(tasks),
                                           std::make_shared<KovraBackendClient>(std::move(client)),
                                           std::move(reachability));
}

}  // namespace kovra
