#pragma once
// The purchase window's web page, locked down: it loads each client-session
// address the window permits exactly once, admits the service's purchase
// pages and the payment provider's pages by the allow-list, notices when a
// payment starts on the gateway, opens pop-ups inside itself, and refuses
// everything a purchase does not need (site permissions, files, screen
// capture, full screen, client certificates, certificate exceptions, HTTP
// authentication, script dialogs). Refusals the user should see are
// reported through blocked().

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <optional>
#include <string>

#include "app/services/purchase/purchase_page_rules.h"

class QAuthenticator;
class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace kovra {

class SubscriptionRequests;

class SubscriptionPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  // `profile` is the window's private profile, `parent` its web view and
  // `requests` the filter installed on that profile (not owned).
  SubscriptionPage(QWebEngineProfile* profile, QObject* parent, SubscriptionRequests* requests);

  // The fingerprint of the one client-session address the main frame may
  // load next, or none. The window sets it right before it loads that
  // address and withdraws it whenever it leaves the loading state.
  const std::optional<std::string>& bridge_permission() const { return rules_.bridge_permission(); }
  void set_bridge_permission(std::optional<std::string> fingerprint);

  // Once closed (the window disposing of itself), every navigation is
  // refused and nothing is loaded any more. Final.
  bool is_closed() const { return rules_.closed(); }
  void mark_closed() { rules_.close(); }

  // Loads the plan page with its product, unless the page is closed.
  void return_to_subscription();

  // The engine still reports the start of a main-frame load that this page
  // refused; the window ignores such a start, since no page follows it.
  bool refused_navigation(const QUrl& url) const { return !refused_.isEmpty() && url == refused_; }

 Q_SIGNALS:
  void blocked();
  // Refusals the user is not told of, as they happen: a navigation refused
  // without a word (a frame from elsewhere, a link the purchase does not
  // need) and a file chooser answered with no files.
  void navigation_refused(const QUrl& url, bool main_frame);
  void file_choice_refused();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_mime_types) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                const QString& source_id) override;
  void javaScriptAlert(const QUrl& security_origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& security_origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                        QString* result) override;

 private:
  void reject_certificate(const QWebEngineCertificateError& error);
  void new_window(QWebEngineNewWindowRequest& request);
  bool payment_started() const;
  void start_payment();

  purchase::PurchasePageRules rules_;
  QPointer<SubscriptionRequests> requests_;
  QUrl refused_;  // the last main-frame navigation refused, until one is accepted
};

}  // namespace kovra
