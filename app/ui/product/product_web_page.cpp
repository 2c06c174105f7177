#include "app/ui/product/product_web_page.h"

#include "app/product/product_navigation.h"

namespace kovra {

ProductWebPage::ProductWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool ProductWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_main_frame && !product::allowed_navigation(url.toString().toStdString())) {
    Q_EMIT blocked();
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

QWebEnginePage* ProductWebPage::createWindow(WebWindowType) { return this; }

void ProductWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

}  // namespace kovra
