#pragma once
// Whether a TLS peer ended its stream with the close_notify alert. libcurl
// takes a connection that simply stops (a cut, or an attacker dropping the
// tail) for the end of an answer whose body runs until the connection
// closes; only the alert proves that the server meant to stop there.
//
// The watch is installed on every TLS context libcurl makes for an exchange
// and keeps one record per TLS connection, which the exchange holds on to
// while the connection may already be gone.

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace kovra::curl {

struct CloseNotifyRecord {
  std::atomic<bool> received{false};
};

// A CURLOPT_SSL_CTX_FUNCTION: lets connections made from the context record
// the peer's close_notify.
CURLcode watch_close_notify(CURL* easy, void* ssl_context, void* unused) noexcept;

// The record of the TLS connection that `easy` uses now (made on first
// call); nothing for a connection that is not TLS or not open.
std::shared_ptr<const CloseNotifyRecord> close_notify_record(CURL* easy);

}  // namespace kovra::curl
