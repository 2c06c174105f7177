/*
 * Puts the purchase page's policy into the engine's hooks. Navigation and new-window requests are
 * judged by the PurchasePageRules member, which also reports when a payment starts. That start is
 * passed to the SubscriptionRequests filter, whose payment_started() is then fed back into every
 * later judgment. Permission, file, certificate, authentication, full-screen and dialog requests
 * are refused by the constructor's handlers and by the overrides. Some refusals are reported
 * through blocked(), navigation_refused() or file_choice_refused().
 */
#include "app/ui/purchase/purchase_page.h"

#include <QAuthenticator>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

#include "app/services/purchase/purchase_navigation.h"
#include "app/ui/purchase/purchase_requests.h"

namespace kovra {
namespace {

// The rules get the fully percent-encoded form of the address, so non-ASCII characters reach them
// escaped.
std::string encoded_text(const QUrl& url) { return url.toEncoded(QUrl::FullyEncoded).toStdString(); }

// Only reload and back/forward are told apart. Every other navigation type counts as ORDINARY.
purchase::NavigationCause cause_of(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeReload:
      return purchase::NavigationCause::RELOAD;
    case QWebEnginePage::NavigationTypeBackForward:
      return purchase::NavigationCause::BACK_FORWARD;
    default:
      return purchase::NavigationCause::ORDINARY;
  }
}

// Declines a password question: the user is never asked and nothing is
// sent. An authenticator left empty cancels the authentication, so the page
// gets the server's refusal; empty credentials instead would be sent, refused
// and asked for again, without end.
void reject_auth(QAuthenticator* authenticator) {
  // A null authenticator is left alone.
  if (authenticator) *authenticator = QAuthenticator();
}

// What a purchase needs none of, switched off (in this order), and pop-ups
// switched on so that every window a page asks for comes to new_window().
void lock_down(QWebEngineSettings* settings) {
  for (const auto attribute : {
           QWebEngineSettings::LocalContentCanAccessRemoteUrls,
           QWebEngineSettings::LocalContentCanAccessFileUrls,
           QWebEngineSettings::JavascriptCanAccessClipboard,
           QWebEngineSettings::JavascriptCanPaste,
           QWebEngineSettings::PluginsEnabled,
           QWebEngineSettings::PdfViewerEnabled,
           QWebEngineSettings::FullScreenSupportEnabled,
           QWebEngineSettings::ScreenCaptureEnabled,
           QWebEngineSettings::AllowRunningInsecureContent,
           QWebEngineSettings::AllowGeolocationOnInsecureOrigins,
           QWebEngineSettings::AllowWindowActivationFromJavaScript,
           QWebEngineSettings::NavigateOnDropEnabled,
           QWebEngineSettings::DnsPrefetchEnabled,
           QWebEngineSettings::ErrorPageEnabled,
       }) {
    // Each listed attribute is set to false in turn. The engine's own error page goes too, so a
    // failed load shows no engine-made page.
    settings->setAttribute(attribute, false);
  }
  // Addresses whose scheme the engine does not know are refused outright rather than handed to the
  // system.
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
}

}  // namespace

SubscriptionPage::SubscriptionPage(QWebEngineProfile* profile, QObject* parent, SubscriptionRequests* requests)
    : QWebEnginePage(profile, parent), requests_(requests) {
  // Every certificate error goes to reject_certificate, so no exception can be granted and
  // blocked() is emitted.
  connect(this, &QWebEnginePage::certificateError, this, &SubscriptionPage::reject_certificate);
  // Site permissions: this engine asks per feature (notifications, location,
  // camera, microphone, pointer lock, screen and window capture); every one
  // is denied, and nothing is remembered.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            // The denial is given for this one request only, and each later request is answered
            // the same way.
            setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::selectClientCertificate, this,
          [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
  connect(this, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::authenticationRequired, this,
          [](const QUrl&, QAuthenticator* authenticator) { reject_auth(authenticator); });
  connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
          [](const QUrl&, QAuthenticator* authenticator, const QString&) { reject_auth(authenticator); });
  connect(this, &QWebEnginePage::newWindowRequested, this, &SubscriptionPage::new_window);

  // Audio is muted for the page's whole life.
  setAudioMuted(true);
  lock_down(settings());
}

void SubscriptionPage::set_bridge_permission(std::optional<std::string> fingerprint) {
  rules_.set_bridge_permission(std::move(fingerprint));
}

void SubscriptionPage::return_to_subscription() {
  if (rules_.closed()) return;
  // The plan address is parsed in strict mode.
  setUrl(QUrl(QString::fromStdString(purchase::SUBSCRIPTION_URL), QUrl::StrictMode));
}

// Without a requests filter, or once it is gone (QPointer), a payment counts as not started.
bool SubscriptionPage::payment_started() const { return requests_ && requests_->payment_started(); }

void SubscriptionPage::start_payment() {
  if (requests_) requests_->start_payment();
}

bool SubscriptionPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  purchase::NavigationDecision decision;
  try {
    // Any exception from the rules, including a failed conversion, refuses the navigation outright
    // and skips the payment and refused_ bookkeeping.
    decision = rules_.judge_navigation(encoded_text(url), cause_of(type), is_main_frame, payment_started());
  } catch (...) {
    return false;
  }
  // The payment start is reported whatever the verdict, even when the navigation is then refused.
  if (decision.starts_payment) start_payment();
  // Only main-frame requests touch refused_. For example, if address A is refused and then B is
  // accepted, refused_ ends empty, so a later load start for A is no longer ignored.
  if (is_main_frame) refused_ = decision.verdict == purchase::NavigationVerdict::ACCEPT ? QUrl() : url;
  switch (decision.verdict) {
    case purchase::NavigationVerdict::ACCEPT:
      return true;
    case purchase::NavigationVerdict::REFUSE:
      Q_EMIT navigation_refused(url, is_main_frame);
      return false;
    case purchase::NavigationVerdict::RETURN_TO_PLANS:
      // Not from inside the engine's decision: on the next turn of the loop.
      QTimer::singleShot(0, this, &SubscriptionPage::return_to_subscription);
      return false;
    case purchase::NavigationVerdict::BLOCK:
      Q_EMIT blocked();
      return false;
  }
  // Reached only by a verdict value outside the four cases, which is treated as a refusal.
  return false;
}

void SubscriptionPage::new_window(QWebEngineNewWindowRequest& request) {
  purchase::NewWindowDecision decision;
  try {
    decision = rules_.judge_new_window(encoded_text(request.requestedUrl()), payment_started());
  } catch (...) {
    // A throwing judgment falls back to the decision's default-constructed value.
    decision = {};
  }
  if (decision.starts_payment) start_payment();
  switch (decision.verdict) {
    case purchase::NewWindowVerdict::OPEN_HERE:
      // Loads the requested address in this page rather than in a new one.
      request.openIn(this);
      return;
    case purchase::NewWindowVerdict::RETURN_TO_PLANS:
      // Called directly here, unlike the deferred call in acceptNavigationRequest.
      return_to_subscription();
      return;
    case purchase::NewWindowVerdict::BLOCK:
      // The request is neither opened nor redirected, so no window appears.
      Q_EMIT blocked();
      return;
  }
}

void SubscriptionPage::reject_certificate(const QWebEngineCertificateError& error) {
  // A copy is taken because rejectCertificate() cannot be called through the const reference.
  QWebEngineCertificateError refused = error;
  refused.rejectCertificate();
  Q_EMIT blocked();
}

QStringList SubscriptionPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
  Q_EMIT file_choice_refused();
  // An empty list tells the engine that no file was chosen.
  return {};
}

void SubscriptionPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

void SubscriptionPage::javaScriptAlert(const QUrl&, const QString&) {}

bool SubscriptionPage::javaScriptConfirm(const QUrl&, const QString&) { return false; }

bool SubscriptionPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString* result) {
  // The out-parameter is cleared so that no default value is handed back to the page.
  if (result) result->clear();
  return false;
}

}  // namespace kovra
