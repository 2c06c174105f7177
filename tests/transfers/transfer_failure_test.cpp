/*
 * Checks the failure type a transfer throws, the helper that searches a nested exception chain for
 * a certificate verification error, and the defaults and text form of a transfer command. A
 * TransferFailure is built from a kind plus optional marks given as designated initialisers. Its
 * what() text is to_text of the kind alone. The marks are public fields, so a handler can change
 * them before it rethrows.
 */
#include "app/transfers/transfer_failure.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "app/domain/value_errors.h"
#include "app/platform/http_errors.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {
namespace {

TEST(TransferFailure, AKindAloneHasEveryMarkAtItsDefaultAndTheKindAsText) {
  const TransferFailure failure(TransferFailureKind::TRANSIENT);
  EXPECT_FALSE(failure.preserve_partial);
  EXPECT_FALSE(failure.source_expired);
  EXPECT_FALSE(failure.relay_token_expired);
  EXPECT_FALSE(failure.paused);
  EXPECT_FALSE(failure.media_reason.has_value());
  EXPECT_FALSE(failure.account_error.has_value());
  EXPECT_STREQ(failure.what(), "transient");

  // Setting a mark must leave what() unchanged, so each kind is tried with preserve_partial on and
  // must still give exactly to_text(kind).
  for (const auto kind : all_members<TransferFailureKind>()) {
    EXPECT_EQ(std::string(TransferFailure(kind, {.preserve_partial = true}).what()), to_text(kind));
  }
}

TEST(TransferFailure, RefusesAMediaReasonThatIsNoMember) {
  try {
    // A value cast from an integer outside the enumeration must make the constructor throw
    // InvalidValue, so a failure never carries a reason that has no name.
    TransferFailure(TransferFailureKind::UNAVAILABLE, {.media_reason = static_cast<MediaFailureReason>(17)});
    FAIL() << "accepted";
  } catch (const InvalidValue& error) {
    EXPECT_STREQ(error.what(), "invalid media failure reason");
  }
  // A member value with other marks set beside it is kept as given, so the check above refuses
  // only non-members.
  const TransferFailure failure(TransferFailureKind::UNAVAILABLE,
                                {.source_expired = true, .media_reason = MediaFailureReason::UNAVAILABLE});
  EXPECT_EQ(failure.media_reason, MediaFailureReason::UNAVAILABLE);
}

TEST(TransferFailure, MarksSetOnTheCaughtObjectSurviveARethrow) {
  try {
    try {
      // A bare throw rethrows the same exception object, not a copy, so edits made through the
      // non-const reference reach the outer handler.
      throw TransferFailure(TransferFailureKind::INTEGRITY);
    } catch (TransferFailure& failure) {
      failure.preserve_partial = true;
      failure.media_reason = MediaFailureReason::INTEGRITY;
      throw;
    }
  } catch (const TransferFailure& failure) {
    EXPECT_TRUE(failure.preserve_partial);
    EXPECT_EQ(failure.media_reason, MediaFailureReason::INTEGRITY);
  }
}

// Builds a chain for the tests: it rethrows inner so that it becomes the current exception, then
// throw_with_nested wraps outer around it, and the combined object is returned as a pointer.
std::exception_ptr nested_inside(std::exception_ptr inner, const std::runtime_error& outer) {
  try {
    std::rethrow_exception(inner);
  } catch (...) {
    try {
      std::throw_with_nested(outer);
    } catch (...) {
      return std::current_exception();
    }
  }
}

TEST(CertificateVerificationTest, FindsTheVerificationFailureAnywhereInTheChain) {
  const auto verification = std::make_exception_ptr(HttpTransportError(HttpFailureKind::CERTIFICATE_VERIFICATION));
  EXPECT_TRUE(has_certificate_verification_error(verification));
  // Two wrappers deep: the helper must unwrap each nested level until it meets the transport error
  // at the bottom.
  EXPECT_TRUE(has_certificate_verification_error(
      nested_inside(nested_inside(verification, std::runtime_error("protocol")), std::runtime_error("transport"))));

  EXPECT_FALSE(
      has_certificate_verification_error(std::make_exception_ptr(HttpTransportError(HttpFailureKind::READ_TIMEOUT))));
  // Only the certificate verification kind counts: a failed TLS handshake, although close to it,
  // must give false.
  EXPECT_FALSE(
      has_certificate_verification_error(std::make_exception_ptr(HttpTransportError(HttpFailureKind::TLS_HANDSHAKE))));
  // A payload that is no exception class at all, and an empty pointer, must both give false rather
  // than throw.
  EXPECT_FALSE(has_certificate_verification_error(std::make_exception_ptr(42)));
  EXPECT_FALSE(has_certificate_verification_error(nullptr));
}

TEST(TransferCommandTest, DefaultsAndATextFormThatShowsNoField) {
  TransferCommand command{.source_url = "https://media.example.com/v.mp4?sig=secret",
                          .output_dir = "/tmp/out",
                          .filename_stem = "clip",
                          .kind = "video"};
  EXPECT_EQ(command.expected_size, 0);
  EXPECT_FALSE(command.destination);
  EXPECT_EQ(command.address_attempt, 0);
  EXPECT_EQ(command.max_bytes, 53687091200);
  EXPECT_EQ(command.delivery_mode, "direct");
  EXPECT_FALSE(command.pause_event || command.cancel_event || command.preserve_partial_event);
  EXPECT_FALSE(command.progress || command.control || command.checkpoint_observed);
  EXPECT_TRUE(command.validator.empty() && command.source_binding.empty() && command.checkpoint_stem.empty());

  // The token is set after the defaults are checked so that the text form is tested with both a
  // query string and a token present.
  command.relay_token = RelayToken("relay.token-value_1");
  const std::string text = repr(command);
  // repr hides the whole command, so neither the URL with its query nor the token nor any other
  // field shows.
  EXPECT_EQ(text, "TransferCommand(<redacted>)");
}

}  // namespace
}  // namespace kovra::transfers
