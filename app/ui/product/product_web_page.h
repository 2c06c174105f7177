#pragma once
// The capture browser's web page: it shows only the platform's own pages.
// A main-frame navigation to any other address is refused (and reported
// through blocked()); sub-frames are not filtered. Links and scripts that
// open a new window or tab navigate this page instead, through the same
// test, and the page's console output is dropped.

#include <QWebEnginePage>

class QWebEngineProfile;

namespace kovra {

class ProductWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  ProductWebPage(QWebEngineProfile* profile, QObject* parent);

 Q_SIGNALS:
  // A main-frame navigation was refused.
  void blocked();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                const QString& source_id) override;
};

}  // namespace kovra
