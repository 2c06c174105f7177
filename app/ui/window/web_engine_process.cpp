#include "app/ui/window/web_engine_process.h"

#include <unistd.h>

#include <QLoggingCategory>
#include <QtGlobal>
#include <cstring>

#include "app/build_flavour.h"

namespace kovra {
namespace {

Q_LOGGING_CATEGORY(web_engine_process_log, "app.ui.window.web_engine_process")

}  // namespace

WebEngineSandbox web_engine_sandbox(uid_t effective_user) {
  return effective_user == 0 ? WebEngineSandbox::off_for_root : WebEngineSandbox::kept;
}

void drop_web_engine_arguments(int& argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index] && std::strcmp(argv[index], WEB_ENGINE_ARGUMENTS_MARK) == 0) {
      argc = index;
      argv[index] = nullptr;
      return;
    }
  }
}

void prepare_web_engine_process(int& argc, char** argv, uid_t effective_user) {
  // The engine's context lists its whole set-up ("GL Type", "Init
  // Parameters") as an information message when it starts; it is no news
  // for the program's terminal. QT_LOGGING_RULES can still turn it on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
#if KOVRA_PACKAGED_BUILD
  drop_web_engine_arguments(argc, argv);
  for (const char* name : WEB_ENGINE_SWITCH_VARIABLES) qunsetenv(name);
#else
  (void)argc;
  (void)argv;
#endif
  if (web_engine_sandbox(effective_user) == WebEngineSandbox::off_for_root) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qCWarning(web_engine_process_log) << "running as root: the embedded browser starts without its sandbox";
  }
}

void prepare_web_engine_process(int& argc, char** argv) { prepare_web_engine_process(argc, argv, ::geteuid()); }

}  // namespace kovra
