/*
 * Puts the capture page's limits into the engine's hooks. A main-frame request is checked by
 * product::allowed_navigation before the engine's own handling, and a refused request emits
 * blocked(). Every new-window request is pointed back at this page, and console output and script
 * dialogs are swallowed.
 */
#include "app/ui/product/product_web_page.h"

#include <QCoreApplication>

#include "app/product/product_navigation.h"

namespace kovra {
namespace {

// The engine asks about leaving a page with a beforeunload handler through
// javaScriptConfirm, with this text of its own.
QString leave_page_question() {
  // Looked up under the engine's own translation context, so the text equals the question the
  // engine passes to javaScriptConfirm in the loaded language.
  return QCoreApplication::translate(
      "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

}  // namespace

ProductWebPage::ProductWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool ProductWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // The address is tested in its QUrl::toString form.
  if (is_main_frame && !product::allowed_navigation(url.toString().toStdString())) {
    Q_EMIT blocked();
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

// Returning this page makes the engine load the new window's address here instead.
QWebEnginePage* ProductWebPage::createWindow(WebWindowType) { return this; }

void ProductWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

void ProductWebPage::javaScriptAlert(const QUrl&, const QString&) {}

// Only the engine's leave-page question gets yes. Any confirm() from a page's own script gets
// false, as if cancelled.
bool ProductWebPage::javaScriptConfirm(const QUrl&, const QString& message) { return message == leave_page_question(); }

bool ProductWebPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }

}  // namespace kovra
