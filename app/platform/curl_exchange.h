#pragma once
// One HTTP exchange over libcurl, driven by the thread that reads it: the
// request goes out on a pooled session and the answer's body is pulled in
// pieces, pausing the transfer while the caller holds enough bytes.

#include <memory>
#include <string>

#include "app/platform/curl_session_pool.h"
#include "app/platform/http_client.h"
#include "app/platform/http_response.h"

namespace kovra::curl {

struct ExchangeSettings {
  TlsSettings tls;
  HttpTimeouts timeouts;  // of this exchange: the request's own or the client's
  bool decode_content = false;
  std::string accept_encoding;  // what is offered when decoding
  // CURLOPT_CONNECT_TO entry of a pinned exchange; empty when not pinned.
  std::string connect_to;
};

// Sends `request` (its headers already final) and returns once the answer's
// status and headers have arrived. Throws HttpTransportError.
std::unique_ptr<detail::HttpAnswer> send(const std::shared_ptr<SessionPool>& pool, const std::string& origin,
                                         HttpRequest request, const ExchangeSettings& settings);

// The encodings this libcurl can decode, as an Accept-Encoding value.
const std::string& supported_content_encodings();

}  // namespace kovra::curl
