#pragma once
// The bundle of the three long-lived services that the composition root
// builds and the main window keeps for the rest of the process: the account
// session, the task engine and the backend client (with what it learns of
// the service's reachability). It also fixes their shut-down order:
// close_async stops the task engine at once, without waiting, and closes the
// backend client on the thread "kovra-api-close" once the window's calls
// still running and the task runs still going have ended. The window's close
// therefore never waits for a worker.

#include <memory>
#include <string>
#include <vector>

#include "app/api/service_reachability.h"
#include "app/runtime/completion_event.h"
#include "app/services/account/account_session.h"
#include "app/services/tasks/task_service.h"

namespace kovra {

class KovraApiClient;

// What the window and the shut-down use of the backend client.
class BackendClient {
 public:
  virtual ~BackendClient() = default;
  // Whether the client offers the announcement; without it the window's
  // announcement poll never starts.
  virtual bool offers_announcement() const = 0;
  // The service's notice text; blocks on the network.
  virtual std::string announcement() = 0;
  // Closes the connection pool; later calls fail.
  virtual void close() = 0;
};

// The program's backend client.
class KovraBackendClient final : public BackendClient {
 public:
  explicit KovraBackendClient(std::shared_ptr<KovraApiClient> client);
  bool offers_announcement() const override { return true; }
  std::string announcement() override;
  void close() override;

 private:
  std::shared_ptr<KovraApiClient> client_;
};

class DesktopServices {
 public:
  // `reachability` is what the backend client learns of whether the service
  // can be reached (null: nothing is learnt).
  DesktopServices(std::shared_ptr<AccountSession> session_service, std::shared_ptr<TaskService> task_service,
                  std::shared_ptr<BackendClient> api_client,
                  std::shared_ptr<ServiceReachability> reachability = nullptr);

  const std::shared_ptr<AccountSession>& session_service() const { return session_service_; }
  const std::shared_ptr<TaskService>& task_service() const { return task_service_; }
  const std::shared_ptr<BackendClient>& api_client() const { return api_client_; }
  const std::shared_ptr<ServiceReachability>& reachability() const { return reachability_; }

  // On the calling thread: the task engine's non-waiting shut-down (its
  // reports go out before this returns), then a copy of `wait_for`, then the
  // start of the detached closing thread, which waits for every event in
  // order, then for every task run, and closes the backend client. An error
  // of the task engine's shut-down reaches the caller; then no thread starts
  // and the client stays open. Nothing guards a second call: the window
  // closes the services once.
  void close_async(const std::vector<std::shared_ptr<CompletionEvent>>& wait_for = {});

 private:
  std::shared_ptr<AccountSession> session_service_;
  std::shared_ptr<TaskService> task_service_;
  std::shared_ptr<BackendClient> api_client_;
  std::shared_ptr<ServiceReachability> reachability_;
};

}  // namespace kovra
