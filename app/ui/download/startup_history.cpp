#include "app/ui/download/startup_history.h"

#include <system_error>

#include "app/services/tasks/task_service.h"
#include "app/services/tasks/task_titles.h"
#include "app/storage/history_fingerprint.h"
#include "app/storage/local_history.h"

namespace kovra {

ErrorCode fingerprint_failure_code(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CredentialStorageError&) {
    return ErrorCode::LOCAL_HISTORY_ERROR;
  } catch (const std::system_error&) {
    return ErrorCode::LOCAL_HISTORY_ERROR;
  } catch (const InvalidValue&) {
    return ErrorCode::PROTOCOL_ERROR;
  } catch (...) {
    return ErrorCode::INTERNAL_ERROR;
  }
}

StartupHistory read_startup_history(LocalHistoryStore& history, TaskService& engine,
                                    std::shared_ptr<HistoryFingerprintService> given,
                                    const std::filesystem::path& fingerprint_key_file) {
  StartupHistory result;
  // The key first: every link, recovery record and the fingerprint key then
  // open in process. A key store that fails proves nothing: the links stay
  // sealed in the file and open at a later start.
  history.prepare_protector();
  result.loaded = oldest_first_history(history.load());
  result.taken_back = engine.restore_recoverable_tasks(result.loaded);

  if (given) {
    result.fingerprints = std::move(given);
  } else {
    try {
      HistoryFingerprintKeyStore key_store(fingerprint_key_file);
      result.fingerprints = std::make_shared<HistoryFingerprintService>(key_store);
    } catch (...) {
      result.fingerprint_error = fingerprint_failure_code(std::current_exception());
    }
  }
  return result;
}

}  // namespace kovra
