/*
 * Starts the GUI process in a fixed order. `create_application` fills an `Application` in this
 * order: log redaction first, then the locale, then the application object with the web-engine and
 * session-bus set-up that must come before it, then translation, names, theme and icon, and last
 * the service graph and the window. `run_application` turns any exception thrown by those steps
 * into a modal failure box and exit status 1. Otherwise it places and shows the window and runs
 * the event loop.
 */
#include "app/ui/window/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QVariant>

#include "app/domain/errors.h"
#include "app/platform/log_redaction.h"
#include "app/platform/session_bus.h"
#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/common/first_party_web_host.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/window/web_engine_process.h"
#include "app/ui/window/window_geometry.h"

namespace kovra {
namespace {

// The dynamic property on the application object that records the installed translator, so a
// second call returns the first one.
constexpr const char* TRANSLATOR_PROPERTY = "_kovra_qt_translator";

}  // namespace

QString startup_failure_text(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the stored exception's type is tested. Anything other than a
    // `ClientError`, including exceptions not derived from std::exception, gets the
    // configuration-error message.
    std::rethrow_exception(error);
  } catch (const ClientError& client_error) {
    return qt_text(client_error.user_message());
  } catch (...) {
    return qt_text(user_message(ErrorCode::CONFIGURATION_ERROR));
  }
}

void configure_chinese_locale() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

QTranslator* install_qt_chinese_translation(QApplication& app) {
  if (auto* installed = app.property(TRANSLATOR_PROPERTY).value<QTranslator*>()) return installed;
  auto* translator = new QTranslator(&app);
  // When loading fails, the translator stays a child of `app` and nothing is recorded, so a later
  // call tries again.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  app.installTranslator(translator);
  app.setProperty(TRANSLATOR_PROPERTY, QVariant::fromValue(translator));
  return translator;
}

void create_application(int& argc, char** argv, StartupOptions options, Application& result) {
  // First of all, so that no line written from here on carries a ticket.
  install_log_redaction();
  configure_chinese_locale();
  // An application object that already exists is used and not owned. The web-engine, session-bus
  // and OpenGL-sharing steps are skipped for it, because they must run before a QApplication is
  // constructed.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    result.app = existing;
  } else {
    // Before the application object takes its arguments and the web engine
    // reads its switches, and before anything looks for the session bus.
    prepare_web_engine_process(argc, argv);
    platform::keep_session_bus_from_autolaunching();
    // Qt requires this attribute to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    result.owned_app = std::make_unique<QApplication>(argc, argv);
    result.app = result.owned_app.get();
  }
  install_qt_chinese_translation(*result.app);
  QCoreApplication::setOrganizationName(QStringLiteral("Kovra"));
  QCoreApplication::setApplicationName(QStringLiteral("RudadAzIvuzireduv"));
  QCoreApplication::setApplicationVersion(qt_text(APP_VERSION));
  result.app->setPalette(application_palette());
  result.app->setStyleSheet(APP_STYLESHEET);
  result.app->setWindowIcon(application_icon());

  CompositionOptions composition = std::move(options.composition);
#if !KOVRA_PACKAGED_BUILD
  // The window's fixed links name the same web host as the signed-in pages.
  if (composition.settings) set_development_web_host(composition.settings->web_host());
#endif
  composition.task_service_factory = std::move(options.task_service_factory);
  std::shared_ptr<DesktopServices> services = create_desktop_services(std::move(composition));
  result.window = std::make_unique<MainWindow>(std::move(services), std::move(options.window));
}

int run_application(int& argc, char** argv, StartupOptions options) {
  Application application;
  try {
    create_application(argc, argv, std::move(options), application);
  } catch (...) {
    const QString text = startup_failure_text(std::current_exception());
    std::unique_ptr<QApplication> fallback;
    // A failure before any application object existed leaves none, and a message box needs one. An
    // object built before the failure is still held by `application` and serves the box.
    if (!QCoreApplication::instance()) fallback = std::make_unique<QApplication>(argc, argv);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(STARTUP_FAILURE_TITLE), text, QMessageBox::Ok);
    // Plain text, so that a message containing "<" or "&" is shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
  }
  // The size is fitted to the screen before the first show.
  place_on_screen(*application.window);
  application.window->show();
  return application.app->exec();
}

}  // namespace kovra
