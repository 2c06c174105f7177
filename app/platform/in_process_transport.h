#pragma once
// A transport that answers each request through a function in the same
// process, without any network: tests of the components that use the HTTP
// client run their exchanges through it. Answers come back through the same
// HttpResponse as network answers, with the same chunking.

#include <functional>
#include <optional>

#include "app/domain/bytes.h"
#include "app/platform/http_headers.h"
#include "app/platform/http_request.h"

namespace kovra {

struct InProcessAnswer {
  int status = 200;
  HttpHeaders headers;
  Bytes body;
  // When set, the body comes from this function instead of `body`, one piece
  // per call, until it returns an empty piece. It may throw
  // HttpTransportError to stand for a failure while the body streams.
  std::function<Bytes()> body_source;
  // The peer the answer claims to come from; none stands for an answer
  // without a network connection.
  std::optional<PeerAddress> peer;
};

// Gets the request as the client would send it: the client's default headers
// merged under the request's own, User-Agent included. May throw
// HttpTransportError to stand for a transport failure. Called on the sending
// thread, so a handler shared by threads must be thread-safe.
using InProcessHandler = std::function<InProcessAnswer(const HttpRequest&)>;

// Final, so a component that accepts only this transport can tell it from
// anything that might reach the network.
class InProcessTransport final {
 public:
  explicit InProcessTransport(InProcessHandler handler);
  InProcessAnswer answer(const HttpRequest& request) const { return handler_(request); }

 private:
  InProcessHandler handler_;
};

}  // namespace kovra
