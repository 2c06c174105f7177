#include "tools/window/standin_startup.h"

#include "app/storage/history_fingerprint.h"
#include "app/storage/local_history_codec.h"
#include "app/storage/local_preferences.h"
#include "app/storage/owner_only_permissions.h"
#include "tools/road/road_components.h"
#include "tools/window/run_key_protector.h"

namespace kovra::window_run {

StartupOptions standin_startup_options(const road::StandinConnection& connection,
                                       const std::filesystem::path& state_folder,
                                       const std::optional<std::filesystem::path>& output_folder) {
  const std::filesystem::path window_folder = state_folder / "window";
  // The folders are created before any store below writes into them.
  create_private_folders(state_folder / "service");
  create_private_folders(window_folder);
  const ProtectorFactory protectors = run_key_protectors(state_folder / "run-protector.key");

  StartupOptions options;
  options.composition.settings = road::standin_settings(connection);
  options.composition.state_folder = state_folder / "service";
  options.composition.protector_factory = protectors;
  transfers::HttpTransferOptions transfer;
  transfer.address_policy = transfers::AddressPolicy::admitting_loopback();
  transfer.ca_bundle = connection.ca_file;
  options.composition.transfer_options = std::move(transfer);

  options.window.history_path = window_folder / HISTORY_FILE_NAME;
  options.window.preferences_path = window_folder / PREFERENCES_FILE_NAME;
  // Writes the save folder only when one is given, and otherwise leaves the preferences file as it
  // is.
  if (output_folder) LocalPreferencesStore(*options.window.preferences_path).save_output_dir(*output_folder);
  // The same factory is asked with different labels for the history and for the fingerprint key.
  options.window.history_protector = protectors(HISTORY_LINK_LABEL);
  HistoryFingerprintKeyStore fingerprint_key(window_folder / HISTORY_FINGERPRINT_KEY_FILE_NAME,
                                             {.protector = protectors(HISTORY_FINGERPRINT_ENTROPY)});
  options.window.history_fingerprint_service = std::make_shared<HistoryFingerprintService>(fingerprint_key);
  return options;
}

}  // namespace kovra::window_run
