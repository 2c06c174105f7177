#pragma once
// Start-up of the GUI application: Chinese locale and Qt's Chinese base
// translation, the application's names and version, the theme and icon, the
// service graph and the main window. A failure anywhere before the window is
// built shows the start-up failure box and ends with status 1.

#include <QApplication>
#include <QTranslator>
#include <memory>
#include <utility>

#include "app/runtime/composition.h"
#include "app/ui/window/main_window.h"

namespace kovra {

inline constexpr const char* STARTUP_FAILURE_TITLE = "RudadAzIvuzireduv 无法启动";

struct StartupOptions {
  // Another task engine than the program's (the composition root passes it
  // every collaborator); empty: the program's engine.
  TaskServiceFactory task_service_factory;
  // Further composition options (settings, state folder, development
  // transfer options); its factory is replaced by the one above.
  CompositionOptions composition;
  MainWindowOptions window;
};

void configure_chinese_locale();
// The failure box's text: a ClientError's user message, else the message of
// CONFIGURATION_ERROR.
QString startup_failure_text(const std::exception_ptr& error);
// Installs "qtbase_zh_CN" from Qt's translations folder on `app` at most once
// and returns the translator, or null when it cannot be loaded (not an error).
QTranslator* install_qt_chinese_translation(QApplication& app);

struct Application {
  QApplication* app = nullptr;  // the existing object, or a new one owned by `owned_app`
  std::unique_ptr<QApplication> owned_app;
  std::unique_ptr<MainWindow> window;
};

// Configures the process and builds the services and the window, not shown,
// into `result`. Raises whatever a step raises; an application object made
// before the failure stays in `result`, with what was already set on it.
// `argc` must outlive the application object.
void create_application(int& argc, char** argv, StartupOptions options, Application& result);

// The whole start-up and the event loop; the event loop's result, or 1 after
// the failure box.
int run_application(int& argc, char** argv, StartupOptions options);

}  // namespace kovra
