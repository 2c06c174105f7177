// The relay's refusal answers on hostile headers and bodies: every refusal
// ends as a TransferFailure that keeps the partial, whatever the relay sends,
// and the resource binding header is taken only in its one valid form.
//
// Input: a status selector byte, header lines ("Name: value"), an empty
// line, then the body, which arrives in chunks of the size the second byte
// names.

#include "app/platform/http_response.h"
#include "app/transfers/relay_answers.h"
#include "app/transfers/transfer_failure.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;

constexpr int STATUS_CODES[] = {400, 401, 403, 404, 410, 418, 424, 429, 500, 502, 503, 504, 301, 204, 100, 999};

// A body that arrives in small chunks, as from a slow network.
class TrickledAnswer final : public detail::HttpAnswer {
 public:
  TrickledAnswer(std::string_view body, std::size_t chunk) : rest_(body), chunk_(chunk == 0 ? 1 : chunk) {}

  void fill(std::size_t wanted) override {
    while (body.size() < wanted && !rest_.empty()) {
      const std::string_view next = rest_.substr(0, chunk_);
      body.insert(body.end(), next.begin(), next.end());
      rest_.remove_prefix(next.size());
    }
    if (rest_.empty()) ended = true;
  }
  void abandon() noexcept override { rest_ = {}; }

 private:
  std::string_view rest_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const int status = STATUS_CODES[input.take_byte() % std::size(STATUS_CODES)];
  const std::size_t chunk = input.take_byte();
  const std::string_view rest = input.rest();
  const std::size_t blank = rest.find("\n\n");
  const std::string_view head = rest.substr(0, blank);
  const std::string_view body = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 2);

  auto answer = std::make_unique<TrickledAnswer>(body, chunk);
  answer->status = status;
  answer->headers = fuzzing::header_lines(head);
  HttpResponse response(std::move(answer));

  try {
    const std::string binding = transfers::relay_resource_binding(response);
    fuzzing::require(binding.size() == 64, "a taken binding has 64 digits");
  } catch (const transfers::TransferFailure& failure) {
    fuzzing::require(failure.kind == transfers::TransferFailureKind::UNSAFE && failure.preserve_partial,
                     "a bad binding is UNSAFE with the partial kept");
  }

  try {
    transfers::raise_relay_error(response);
  } catch (const transfers::TransferFailure& failure) {
    fuzzing::require(failure.preserve_partial, "a relay refusal keeps the partial");
    return 0;
  }
  fuzzing::violated("a relay refusal always ends the transfer");
}
