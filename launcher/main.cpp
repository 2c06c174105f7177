// The program's entry: start-up of the application with the task engine.

#include <memory>

#include "app/services/idle_task_service.h"
#include "app/ui/application.h"

int main(int argc, char** argv) {
  kovra::StartupOptions options;
  options.task_service_factory = [](const kovra::TaskServiceCollaborators&) {
    return std::make_shared<kovra::IdleTaskService>();
  };
  return kovra::run_application(argc, argv, std::move(options));
}
