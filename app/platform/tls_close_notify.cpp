/*
 * Records whether an OpenSSL peer sent close_notify. An info callback installed on each libcurl
 * context sets a flag in a record kept in the connection's ex-data slot. close_notify_record hands
 * out that record and creates it on first request. The record sits behind a heap-allocated
 * shared_ptr, so the caller's copy outlives the SSL object, whose free hook deletes only the
 * holder.
 */
#include "app/platform/tls_close_notify.h"

#include <openssl/ssl.h>

namespace kovra::curl {
namespace {

using RecordHolder = std::shared_ptr<CloseNotifyRecord>;

// The record lives in the connection's own extra data and goes with it.
void free_holder(void*, void* holder, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<RecordHolder*>(holder); }

int record_index() {
  // One slot index is claimed for the whole process on first use. free_holder runs when an SSL
  // that carries a holder is freed.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_holder);
  return index;
}

RecordHolder* holder_of(const SSL* ssl) { return static_cast<RecordHolder*>(SSL_get_ex_data(ssl, record_index())); }

void on_tls_event(const SSL* ssl, int where, int alert) {
  // Alerts we send ourselves (SSL_CB_WRITE_ALERT) share the alert bit.
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xff) != SSL_AD_CLOSE_NOTIFY) return;
  // A connection whose record was never asked for has no holder, so its alert goes unrecorded.
  if (RecordHolder* holder = holder_of(ssl)) (*holder)->received = true;
}

}  // namespace

CURLcode watch_close_notify(CURL*, void* ssl_context, void*) noexcept {
  // A negative index means no slot could be claimed, and the returned error fails libcurl's
  // connection set-up.
  if (record_index() < 0) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ssl_context), on_tls_event);
  return CURLE_OK;
}

std::shared_ptr<const CloseNotifyRecord> close_notify_record(CURL* easy) {
  const curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
    return nullptr;
  }
  SSL* ssl = static_cast<SSL*>(info->internals);
  RecordHolder* holder = holder_of(ssl);
  if (!holder) {
    // The unique_ptr owns the holder until SSL_set_ex_data accepts it, so a refused slot frees it
    // again.
    auto made = std::make_unique<RecordHolder>(std::make_shared<CloseNotifyRecord>());
    if (SSL_set_ex_data(ssl, record_index(), made.get()) != 1) return nullptr;
    holder = made.release();
  }
  return *holder;
}

}  // namespace kovra::curl
