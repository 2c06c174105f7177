#pragma once
// A streamed HTTP answer: status and headers are there when the client hands
// it out; the body is pulled by the caller in pieces of the size it chooses,
// so a large body never sits in memory whole.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/domain/bytes.h"
#include "app/platform/http_headers.h"
#include "app/platform/http_request.h"

namespace kovra {

namespace detail {

// One answer's source of body bytes (the network or an in-process answer),
// with the buffer into which it delivers them.
class HttpAnswer {
 public:
  virtual ~HttpAnswer() = default;

  int status = 0;
  HttpHeaders headers;
  std::optional<PeerAddress> peer;
  std::map<std::string, std::string> extensions;

  // Body bytes received; the reader consumes them from the front.
  Bytes body;
  bool ended = false;

  // Appends to `body` (which then holds only unread bytes) until it holds at
  // least `wanted` bytes or the body ends (then sets `ended`). Throws
  // HttpTransportError.
  virtual void fill(std::size_t wanted) = 0;
  // Stops receiving; the connection is closed unless the body had ended.
  // Called at most once, never after `ended` was set by `fill`.
  virtual void abandon() noexcept = 0;
};

}  // namespace detail

class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<detail::HttpAnswer> answer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const { return answer_->status; }
  const HttpHeaders& headers() const { return answer_->headers; }
  // The connected peer; for an in-process answer, whatever its handler gave.
  const std::optional<PeerAddress>& peer() const { return answer_->peer; }
  // Named values a caller keeps with the answer (the client sets none).
  std::map<std::string, std::string>& extensions() { return answer_->extensions; }
  const std::map<std::string, std::string>& extensions() const { return answer_->extensions; }

  // The next piece of the body: exactly `size` bytes, except the last piece,
  // which may be shorter; an empty piece means the body has ended. The bytes
  // stay valid until the next call on this answer. When the body ends the
  // connection goes back to the client's pool at once. Throws
  // HttpTransportError for a failure while the body streams; every later
  // read throws the same. Reading a closed answer is a TypeMisuse.
  std::span<const std::uint8_t> read_chunk(std::size_t size);
  // The same piece as read_chunk, in a buffer of its own that the caller
  // keeps. The answer's buffer usually becomes the piece, so the bytes are
  // not copied again; `spare` (a buffer the caller is done with, or none)
  // takes over as the answer's buffer with whatever was received past the
  // piece.
  Bytes take_chunk(std::size_t size, Bytes spare = {});

  // The rest of the body, at most `max_bytes` bytes; a longer body is
  // refused with HttpBodyTooLarge as soon as it passes the limit, and the
  // answer is closed. Counts bytes as delivered (after content decoding).
  Bytes read_all(std::size_t max_bytes);

  // Ends the answer early. Safe to call more than once.
  void close();
  bool closed() const { return closed_; }

 private:
  std::unique_ptr<detail::HttpAnswer> answer_;
  std::size_t start_ = 0;       // offset of the first unread byte of `body`
  std::size_t handed_out_ = 0;  // bytes from `start_` on returned by the last read
  bool closed_ = false;
  std::exception_ptr failure_;  // the transport failure that ended the body, if any
};

}  // namespace kovra
