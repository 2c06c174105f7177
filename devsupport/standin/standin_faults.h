#pragma once
// Scripted faults of the stand-in service. A test arms a fault for the next
// sealed request, for the next requests of one operation, for the next media
// or relay requests, or for the announcement; the service takes the first
// armed fault that matches a request and applies it to that request alone.
//
// Faults that stand for the service refusing (a gateway page, a remote error,
// another answer body) replace the operation: nothing is changed in the
// model. Faults that stand for a damaged or replayed answer (skewed time,
// reused nonce, wrong associated data, oversized, compressed or
// duplicate-member bodies, a stall) let the operation run and then spoil its
// answer, as a fault on the way back would.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/json.h"
#include "devsupport/envelope_peer.h"

namespace kovra::devsupport::standin {

// A sealed error answer. By default the error object is what the service
// sends for `code` ("code", and "schema_version" 3 for a quota operation
// answered in the current schema) with the HTTP status the service uses for
// the code; the other members add what a test needs.
struct RemoteError {
  std::string code;
  std::optional<int> status;
  bool with_policy = false;          // a valid server policy made for the code and the request id
  std::optional<Json> policy;        // this policy object instead (sent whatever the request asked)
  std::optional<Json> scheduling;    // this scheduling advice (see scheduling_advice)
  std::optional<Json> error_object;  // exactly this error object, nothing added
};

// A scheduling advice object: {"version", "reason", "retry_after_seconds"}.
Json scheduling_advice(int version, std::string_view reason, int retry_after_seconds);

// Holds answers on their way back until the test lets them go: the
// operation has run (a held analysis is charged), only its answer waits.
// Shared between the test and every HELD fault armed with it.
class AnswerGate {
 public:
  // The test's side: lets `count` held answers go, now or when they come.
  void let_through(int count = 1);
  // Lets every answer go from now on.
  void open();
  // Waits until `count` answers have reached the gate in all; false when
  // `limit` passed first.
  bool wait_for_arrivals(int count, std::chrono::milliseconds limit);
  // The most answers that were held at one time.
  int most_held_at_once() const;

  // The service's side: waits until the answer may go; false when
  // `stopping` answers true first.
  bool pass(const std::function<bool()>& stopping);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0;
  bool open_ = false;
  int arrivals_ = 0;
  int held_ = 0;
  int most_held_ = 0;
};

enum class DuplicateAt {
  PLAINTEXT,  // a member of the sealed plaintext repeated
  BODY,       // a member of the answer's body (or error) object repeated
  WIRE,       // a member of the wire object ("tag") repeated
};

struct ApiFault {
  enum class Kind {
    GATEWAY_PAGE,           // an unsealed HTML page with `status` (502, 503, 504, 524, or any other)
    SKEWED_TIMESTAMP,       // the answer's time moved by `offset_ms`, consistently in header, data and plaintext
    REUSED_REQUEST_NONCE,   // the answer sealed under the request's own nonce
    REPLAYED_ANSWER,        // the previous sealed answer of the service, sent again as it was
    WRONG_ASSOCIATED_DATA,  // sealed with another status code in the associated data
    OVERSIZED_BODY,         // a wire object of `bytes` bytes (a huge ciphertext)
    COMPRESSED_BODY,        // the answer sent with Content-Encoding `encoding`, padded to `bytes` when larger
    DUPLICATE_MEMBER,       // a repeated member name at `duplicate_at`
    REMOTE_ERROR,           // `error` in place of the operation's answer
    ANSWER_BODY,            // `body` (status `status`) sealed in place of the operation's answer
    MUTATED_ANSWER,         // `mutate` changes the answer before it is sealed
    STALL,                  // the answer waits `stall` (or until the service stops) before it is sent
    HELD,                   // the answer waits at `gate` until the test lets it go (or the service stops)
  };

  Kind kind = Kind::GATEWAY_PAGE;
  int status = 0;
  std::int64_t offset_ms = 0;
  std::size_t bytes = 0;
  std::string encoding;
  DuplicateAt duplicate_at = DuplicateAt::PLAINTEXT;
  std::optional<RemoteError> error;
  Json body;
  std::function<void(PeerAnswer&)> mutate;
  std::chrono::milliseconds stall{0};
  std::shared_ptr<AnswerGate> gate;

  static ApiFault gateway_page(int status = 502);
  static ApiFault skewed_timestamp(std::int64_t offset_ms);
  static ApiFault reused_request_nonce();
  static ApiFault replayed_answer();
  static ApiFault wrong_associated_data();
  // Twice the client's default answer cap and one byte more, unless given.
  static ApiFault oversized_body(std::size_t bytes = 2 * 2097152 + 1);
  // "gzip", "deflate" or "zstd"; `padded_to` pads the JSON text with blanks
  // before compressing, so that the decoded body has that size.
  static ApiFault compressed_body(std::string encoding, std::size_t padded_to = 0);
  static ApiFault duplicate_member(DuplicateAt at = DuplicateAt::PLAINTEXT);
  static ApiFault remote_error(RemoteError error);
  static ApiFault answer_body(Json body, int status = 200);
  static ApiFault mutated_answer(std::function<void(PeerAnswer&)> mutate);
  static ApiFault stalled(std::chrono::milliseconds stall);
  static ApiFault held(std::shared_ptr<AnswerGate> gate);
};

// A media or relay answer changed on its way out.
struct MediaFault {
  // Answer `status` with `body` and `content_type` instead of the file.
  std::optional<int> status;
  std::string body;
  std::string content_type;
  // Serve the file, but with these headers or a cut-off body.
  std::optional<std::string> content_type_override;
  std::optional<std::string> etag_override;
  std::optional<std::string> content_encoding;
  std::optional<std::uint64_t> cut_after_bytes;
  // Relay answers: this resource-binding header value ("" leaves it out).
  std::optional<std::string> binding_override;

  // The relay's own error answer: {"code": code} as JSON with `status`.
  static MediaFault relay_error(int status, std::string_view code);
  // A bare status with an HTML body (a gateway page, a refusal).
  static MediaFault status_page(int status);
};

enum class MediaRoute { MEDIA, RELAY, ANY };

// An unsealed answer (for the announcement).
struct PlainAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class FaultPlan {
 public:
  static constexpr int ALWAYS = -1;

  // The next `times` sealed requests, whatever their operation.
  void arm_next(ApiFault fault, int times = 1);
  // The next `times` requests of `operation` ("login", "logout",
  // "web_session", "bootstrap", "analyze", "resume", "release",
  // "transfer_exchange").
  void arm_for(std::string operation, ApiFault fault, int times = 1);
  void arm_media(MediaFault fault, MediaRoute route = MediaRoute::ANY, int times = 1);
  void arm_announcement(PlainAnswer answer, int times = 1);
  void clear();
  // Faults armed and not yet used up.
  std::size_t pending() const;

  // The service's side: the fault that applies to this request, if any.
  std::optional<ApiFault> take_api(std::string_view operation);
  std::optional<MediaFault> take_media(MediaRoute route);
  std::optional<PlainAnswer> take_announcement();

 private:
  template <typename Fault, typename Key>
  struct Armed {
    Key key;
    Fault fault;
    int times;
  };

  mutable std::mutex mutex_;
  std::deque<Armed<ApiFault, std::string>> api_;  // key "" matches every operation
  std::deque<Armed<MediaFault, MediaRoute>> media_;
  std::deque<Armed<PlainAnswer, int>> announcement_;
};

}  // namespace kovra::devsupport::standin
