#include "app/platform/http_response.h"

#include <algorithm>
#include <exception>

#include "app/domain/value_errors.h"
#include "app/platform/http_errors.h"

namespace kovra {

HttpResponse::HttpResponse(std::unique_ptr<detail::HttpAnswer> answer) : answer_(std::move(answer)) {}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : answer_(std::move(other.answer_)),
      start_(other.start_),
      handed_out_(other.handed_out_),
      closed_(other.closed_),
      failure_(std::move(other.failure_)) {
  other.closed_ = true;
}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    close();
    answer_ = std::move(other.answer_);
    start_ = other.start_;
    handed_out_ = other.handed_out_;
    closed_ = other.closed_;
    failure_ = std::move(other.failure_);
    other.closed_ = true;
  }
  return *this;
}

HttpResponse::~HttpResponse() { close(); }

void HttpResponse::close() {
  if (closed_) return;
  closed_ = true;
  if (answer_ && !answer_->ended && !failure_) answer_->abandon();
  if (answer_) {
    Bytes().swap(answer_->body);
    start_ = 0;
    handed_out_ = 0;
  }
}

std::span<const std::uint8_t> HttpResponse::read_chunk(std::size_t size) {
  if (size == 0) throw InvalidValue("chunk size must be positive");
  if (failure_) std::rethrow_exception(failure_);
  if (closed_ || !answer_) throw TypeMisuse("HTTP answer is closed");

  auto& body = answer_->body;
  start_ += handed_out_;
  handed_out_ = 0;
  if (body.size() - start_ < size && !answer_->ended) {
    // Move the short unread rest to the front before the source appends to
    // it: the move is shorter than one piece, so reading stays linear.
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    try {
      answer_->fill(size);
    } catch (const HttpTransportError&) {
      failure_ = std::current_exception();
      closed_ = true;
      Bytes().swap(body);
      throw;
    }
  }
  handed_out_ = std::min(size, body.size() - start_);
  return {body.data() + start_, handed_out_};
}

Bytes HttpResponse::take_chunk(std::size_t size, Bytes spare) {
  const auto piece = read_chunk(size);
  if (piece.empty()) return {};
  auto& body = answer_->body;
  if (start_ != 0) {
    // Unread bytes lie before the piece's start only when an earlier
    // delivery held more than a piece; copying it out is cheaper then.
    spare.assign(piece.begin(), piece.end());
    return spare;
  }
  spare.assign(body.begin() + static_cast<std::ptrdiff_t>(handed_out_), body.end());
  Bytes taken = std::move(body);
  taken.resize(handed_out_);
  body = std::move(spare);
  handed_out_ = 0;
  return taken;
}

Bytes HttpResponse::read_all(std::size_t max_bytes) {
  constexpr std::size_t PIECE = 64 * 1024;
  Bytes all;
  while (true) {
    // Ask for one byte past the limit at most, so a body just over it is
    // refused without reading further.
    const std::size_t room = max_bytes - all.size();
    const auto piece = read_chunk(room < PIECE ? room + 1 : PIECE);
    if (piece.empty()) return all;
    if (piece.size() > room) {
      close();
      throw HttpBodyTooLarge();
    }
    all.insert(all.end(), piece.begin(), piece.end());
  }
}

}  // namespace kovra
