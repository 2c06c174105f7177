#pragma once
// The composition root: the one place where the program's concrete services
// are chosen and connected. create_desktop_services builds the backend-facing
// graph once, at start-up, on the UI thread, in a fixed order, and returns it
// as the bundle the main window keeps:
//
//   settings -> platform parts -> API client (and what it learns of the
//   service's reachability) -> machine digest
//   -> credential store (memory when the file store cannot be built)
//   -> recovery store (the unavailable store when its folder cannot be used)
//   -> session service -> transfer engine -> download manager -> task engine
//
// The task engine is the program's FunctionalTaskService unless the caller
// gives a factory of its own (tests, development tools), which receives every
// collaborator the engine is built from. Nothing is sent over the network and
// no protected file is opened here.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/settings.h"
#include "app/build_flavour.h"
#include "app/domain/secrets.h"
#include "app/platform/host_system.h"
#include "app/ports/machine_identity.h"
#include "app/runtime/desktop_services.h"
#include "app/storage/credential_protector.h"
#include "app/storage/credential_store.h"
#include "app/storage/recovery_store.h"
#include "app/transfers/http_transfer.h"

namespace kovra {

class DownloadManager;
class SessionService;

// The client version: the application's version and the `client_version` of
// every backend request.
inline constexpr std::string_view APP_VERSION = "V2.3";

// A new delay for one AI stage, drawn uniformly from 1.0 to 5.0 seconds on
// every call; the task engine receives the function, not a value.
double random_ai_stage_delay_seconds();

// What the task engine is built from.
struct TaskEngineCollaborators {
  std::shared_ptr<SessionService> session_service;  // the analysis gateway
  std::shared_ptr<DownloadManager> download_manager;
  MachineDigest machine_digest;
  std::string client_version;
  std::function<double()> ai_stage_delay_seconds;
  std::shared_ptr<RecoveryStore> recovery_store;
};

// Builds the protector of one protected store, given the store's label.
using ProtectorFactory = std::function<std::shared_ptr<const CredentialProtector>(std::string_view label)>;

using TaskServiceFactory = std::function<std::shared_ptr<TaskService>(const TaskEngineCollaborators&)>;

// The program's engine over `collaborators`: a FunctionalTaskService with
// every default but the AI-stage pause, which it draws from the record's
// function.
std::shared_ptr<TaskService> program_task_service(const TaskEngineCollaborators& collaborators);

struct CompositionOptions {
  // Empty: program_task_service.
  TaskServiceFactory task_service_factory;
  // Empty: the built-in defaults.
  std::optional<ApiSettings> settings;
  // The system whose components are chosen; the running one by default.
  platform::HostSystem system = platform::running_system();
  // Null: the system's own provider.
  std::shared_ptr<MachineIdentityProvider> machine_identity;
  // Where "session.dat" and "recovery" live, a folder of the program's own
  // (tightened at start); empty: the per-user application-data folder /
  // "Kovra" / "RudadAzIvuzireduv".
  std::optional<std::filesystem::path> state_folder;
#if !KOVRA_PACKAGED_BUILD
  // Development runs against a local stand-in: its CA bundle and loopback
  // admission for the transfer engine. The relay endpoint always follows the
  // settings.
  std::optional<transfers::HttpTransferOptions> transfer_options;
  // The protectors of the session file and the recovery records instead of
  // the platform's key store: a development run or a test keeps its keys
  // away from the user's key store (and works where there is none).
  ProtectorFactory protector_factory;
#endif
};

// Builds the graph. Raises the first error of a step unchanged:
// ConfigurationError for bad settings or key files, MachineIdentityError on a
// system without an identity source or an unreadable identifier.
std::shared_ptr<DesktopServices> create_desktop_services(CompositionOptions options);

namespace detail {

// The machine identity provider of `system`; MachineIdentityError for a
// system without one.
std::shared_ptr<MachineIdentityProvider> platform_machine_identity(platform::HostSystem system);
// The session file's store with the platform protector of `system` (or the
// factory's), or a new memory store when that store cannot be built.
std::shared_ptr<CredentialStore> credential_store(const std::filesystem::path& path, platform::HostSystem system);
std::shared_ptr<CredentialStore> credential_store(const std::filesystem::path& path, const ProtectorFactory& protector);
// The recovery folder's store, or the unavailable store when the folder
// cannot be used: building the store touches no file, so the folder is
// probed once here (created, its lock taken and given back). A protector
// that cannot be built is an error of start-up.
std::shared_ptr<RecoveryStore> recovery_store(const std::filesystem::path& directory, platform::HostSystem system);
std::shared_ptr<RecoveryStore> recovery_store(const std::filesystem::path& directory, const ProtectorFactory& protector);

}  // namespace detail
}  // namespace kovra
