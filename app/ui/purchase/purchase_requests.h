#pragma once
// The purchase window's request filter: every network request of the
// window's private profile passes here, and only the service's web host,
// the payment provider's gateway and resource hosts, inline images and, once
// a payment has started, the provider's cashier hosts get through.

#include <QWebEngineUrlRequestInterceptor>

namespace kovra {

class SubscriptionRequests final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  // Made with the window's profile as parent and installed as its
  // interceptor, before the page exists.
  explicit SubscriptionRequests(QObject* parent = nullptr);

  // Called by the engine on the UI thread for every request of the profile;
  // decides by blocking or not, exactly once.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  // Set by the page when it admits the gateway's page-pay address; never
  // cleared, so the cashier stays open as long as the profile lives.
  bool payment_started() const { return payment_started_; }
  void start_payment() { payment_started_ = true; }

 private:
  bool payment_started_ = false;
};

}  // namespace kovra
