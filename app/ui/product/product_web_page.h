#pragma once
// The capture browser's web page: it shows only the platform's own pages.
// A main-frame navigation to any other address is refused (and reported
// through blocked()); sub-frames are not filtered. Links and scripts that
// open a new window or tab navigate this page instead, through the same
// test, and the page's console output is dropped.
//
// The page runs hidden most of the time, so it never shows a script dialog
// (a page that calls alert() again after each answer would otherwise hold a
// modal box over the main window): alert is ignored, confirm and prompt are
// answered as cancelled, and leaving the page is always allowed, so that no
// page holds the capture on itself.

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
  void javaScriptAlert(const QUrl& security_origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& security_origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                        QString* result) override;
};

}  // namespace kovra
