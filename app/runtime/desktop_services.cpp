#include "app/runtime/desktop_services.h"

#include <thread>

#include "app/api/kovra_client.h"
#include "app/platform/thread_name.h"

namespace kovra {

KovraBackendClient::KovraBackendClient(std::shared_ptr<KovraApiClient> client) : client_(std::move(client)) {}

std::string KovraBackendClient::announcement() { return client_->announcement(); }

void KovraBackendClient::close() { client_->close(); }

DesktopServices::DesktopServices(std::shared_ptr<AccountSession> session_service,
                                 std::shared_ptr<TaskService> task_service, std::shared_ptr<BackendClient> api_client,
                                 std::shared_ptr<ServiceReachability> reachability)
    : session_service_(std::move(session_service)),
      task_service_(std::move(task_service)),
      api_client_(std::move(api_client)),
      reachability_(std::move(reachability)) {}

void DesktopServices::close_async(const std::vector<std::shared_ptr<CompletionEvent>>& wait_for) {
  std::vector<TaskRunHandle> runs = task_service_->shutdown(false);
  std::vector<std::shared_ptr<CompletionEvent>> ui_completions = wait_for;
  std::shared_ptr<BackendClient> client = api_client_;
  // Detached, so the process never waits for it: a call that never ends
  // leaves the client open rather than holding up the exit.
  std::thread([ui_completions = std::move(ui_completions), runs = std::move(runs), client = std::move(client)] {
    platform::set_current_thread_name("kovra-api-close");
    for (const auto& event : ui_completions) {
      if (event) event->wait();
    }
    for (const auto& run : runs) {
      if (run.valid()) run.wait();
    }
    try {
      if (client) client->close();
    } catch (...) {
      // Nothing retries the close, and an error must not end the process.
    }
  }).detach();
}

}  // namespace kovra
