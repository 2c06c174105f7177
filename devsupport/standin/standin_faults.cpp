/*
 * Implements the fault plan that a test arms and the service consumes, the factories that fill in
 * one ApiFault per kind, and the gate that holds answers. Each of the three queues (API, media,
 * announcement) sits under one mutex and is searched front to back by take_first. Faults that
 * match the same request therefore fire in the order they were armed. A count of ALWAYS keeps an
 * entry forever; any other count is used up. AnswerGate pairs the test's permits or open state
 * with the service's pass, which checks the stop callback between short waits.
 */
#include "devsupport/standin/standin_faults.h"

#include <algorithm>

namespace kovra::devsupport::standin {
namespace {

// Returns a copy of the first matching entry's fault and charges one use. ALWAYS (-1) entries are
// never erased. Any other entry is erased once its count falls to zero or below, so an entry armed
// with 0 still fires once. Returning right after erase() leaves the invalidated iterator unused.
template <typename Queue, typename Matches>
auto take_first(Queue& queue, Matches matches) -> std::optional<decltype(queue.front().fault)> {
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    if (!matches(entry->key)) continue;
    auto fault = entry->fault;
    if (entry->times != FaultPlan::ALWAYS && --entry->times <= 0) queue.erase(entry);
    return fault;
  }
  return std::nullopt;
}

}  // namespace

Json scheduling_advice(int version, std::string_view reason, int retry_after_seconds) {
  Json advice = Json::object();
  advice["version"] = version;
  advice["reason"] = std::string(reason);
  advice["retry_after_seconds"] = retry_after_seconds;
  return advice;
}

// Each factory sets the kind and only that kind's members through designated initializers; all
// other members keep the struct defaults.
ApiFault ApiFault::gateway_page(int status) { return {.kind = Kind::GATEWAY_PAGE, .status = status}; }
ApiFault ApiFault::skewed_timestamp(std::int64_t offset_ms) {
  return {.kind = Kind::SKEWED_TIMESTAMP, .offset_ms = offset_ms};
}
ApiFault ApiFault::reused_request_nonce() { return {.kind = Kind::REUSED_REQUEST_NONCE}; }
ApiFault ApiFault::replayed_answer() { return {.kind = Kind::REPLAYED_ANSWER}; }
ApiFault ApiFault::wrong_associated_data() { return {.kind = Kind::WRONG_ASSOCIATED_DATA}; }
ApiFault ApiFault::oversized_body(std::size_t bytes) { return {.kind = Kind::OVERSIZED_BODY, .bytes = bytes}; }
// The padding target shares the `bytes` member with the oversized kind.
ApiFault ApiFault::compressed_body(std::string encoding, std::size_t padded_to) {
  return {.kind = Kind::COMPRESSED_BODY, .bytes = padded_to, .encoding = std::move(encoding)};
}
ApiFault ApiFault::duplicate_member(DuplicateAt at) { return {.kind = Kind::DUPLICATE_MEMBER, .duplicate_at = at}; }
ApiFault ApiFault::remote_error(RemoteError error) { return {.kind = Kind::REMOTE_ERROR, .error = std::move(error)}; }
ApiFault ApiFault::answer_body(Json body, int status) {
  return {.kind = Kind::ANSWER_BODY, .status = status, .body = std::move(body)};
}
ApiFault ApiFault::mutated_answer(std::function<void(PeerAnswer&)> mutate) {
  return {.kind = Kind::MUTATED_ANSWER, .mutate = std::move(mutate)};
}
ApiFault ApiFault::stalled(std::chrono::milliseconds stall) { return {.kind = Kind::STALL, .stall = stall}; }
ApiFault ApiFault::held(std::shared_ptr<AnswerGate> gate) { return {.kind = Kind::HELD, .gate = std::move(gate)}; }

// Permits add up, so permits given before any answer arrives are used by the next arrivals.
// Waiters are notified after the lock is released.
void AnswerGate::let_through(int count) {
  {
    const std::lock_guard lock(mutex_);
    permits_ += count;
  }
  changed_.notify_all();
}

// Nothing here closes the gate again; once it is open, pass lets answers go without spending
// permits.
void AnswerGate::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

// Counts every answer that ever reached the gate, including ones already let through, not the
// answers held now.
bool AnswerGate::wait_for_arrivals(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
}

int AnswerGate::most_held_at_once() const {
  const std::lock_guard lock(mutex_);
  return most_held_;
}

// Records the arrival and raises the high-water mark before waiting, so two answers waiting
// together make most_held_at_once 2. The lock is dropped around stopping(), so the callback never
// runs under the gate's mutex.
bool AnswerGate::pass(const std::function<bool()>& stopping) {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  most_held_ = std::max(most_held_, ++held_);
  changed_.notify_all();
  // The service's stop has no hold on this gate: look at it between short waits.
  bool let_go = false;
  while (!(let_go = open_ || permits_ > 0)) {
    lock.unlock();
    const bool stop = stopping();
    lock.lock();
    if (stop) break;
    changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return open_ || permits_ > 0; });
  }
  // A permit is spent only when the answer went through a closed gate. A stop spends nothing and
  // returns false.
  if (let_go && !open_) --permits_;
  --held_;
  return let_go;
}

// The body is the JSON text of {"code": code}, sent as application/json.
MediaFault MediaFault::relay_error(int status, std::string_view code) {
  Json body = Json::object();
  body["code"] = std::string(code);
  return {.status = status, .body = body.dump(), .content_type = "application/json"};
}

MediaFault MediaFault::status_page(int status) {
  return {.status = status,
          .body = "<html><body><h1>" + std::to_string(status) + "</h1></body></html>",
          .content_type = "text/html"};
}

// The empty operation key is what makes take_api match this fault for every operation.
void FaultPlan::arm_next(ApiFault fault, int times) { arm_for("", std::move(fault), times); }

void FaultPlan::arm_for(std::string operation, ApiFault fault, int times) {
  const std::lock_guard lock(mutex_);
  api_.push_back({std::move(operation), std::move(fault), times});
}

void FaultPlan::arm_media(MediaFault fault, MediaRoute route, int times) {
  const std::lock_guard lock(mutex_);
  media_.push_back({route, std::move(fault), times});
}

void FaultPlan::arm_announcement(PlainAnswer answer, int times) {
  const std::lock_guard lock(mutex_);
  announcement_.push_back({0, std::move(answer), times});
}

void FaultPlan::clear() {
  const std::lock_guard lock(mutex_);
  api_.clear();
  media_.clear();
  announcement_.clear();
}

std::size_t FaultPlan::pending() const {
  const std::lock_guard lock(mutex_);
  return api_.size() + media_.size() + announcement_.size();
}

std::optional<ApiFault> FaultPlan::take_api(std::string_view operation) {
  const std::lock_guard lock(mutex_);
  // A fault armed for one operation and one armed for all compete only by arming order.
  return take_first(api_, [&](const std::string& key) { return key.empty() || key == operation; });
}

std::optional<MediaFault> FaultPlan::take_media(MediaRoute route) {
  const std::lock_guard lock(mutex_);
  return take_first(media_, [&](MediaRoute key) { return key == MediaRoute::ANY || key == route; });
}

std::optional<PlainAnswer> FaultPlan::take_announcement() {
  const std::lock_guard lock(mutex_);
  // Announcement keys are always 0 and are ignored, so the front entry always applies.
  return take_first(announcement_, [](int) { return true; });
}

}  // namespace kovra::devsupport::standin
