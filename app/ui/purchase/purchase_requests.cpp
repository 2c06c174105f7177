/*
 * Judges each request of the purchase profile by passing its fully encoded address, whether it is
 * an image, and whether a payment has started to purchase::request_allowed. The request is blocked
 * when that rule refuses it or when building the address throws.
 */
#include "app/ui/purchase/purchase_requests.h"

#include "app/services/purchase/purchase_navigation.h"

namespace kovra {

SubscriptionRequests::SubscriptionRequests(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

void SubscriptionRequests::interceptRequest(QWebEngineUrlRequestInfo& info) {
  bool allowed = false;
  try {
    const QByteArray address = info.requestUrl().toEncoded(QUrl::FullyEncoded);
    const bool image = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
    allowed = purchase::request_allowed(std::string_view(address.constData(), static_cast<std::size_t>(address.size())),
                                        image, payment_started_);
  } catch (...) {
    // Out of memory on an enormous address: the request stays blocked.
    allowed = false;
  }
  // block(true) when refused. `allowed` starts false, so the exception path also ends here as a
  // block.
  info.block(!allowed);
}

}  // namespace kovra
