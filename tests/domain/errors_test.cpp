/*
 * Checks the client error type as callers see it: the fixed user message, the retryable flag and
 * the short repr that come from a code alone, and the scheduling advice, which is accepted only
 * when both halves are present and valid for the code. The fixed-code subclasses must be catchable
 * as ClientError. A recovery-stopped mark set in a handler must survive a rethrow. ErrorCode text
 * lookup and the set of retryable codes must be exact. Each test builds its errors directly and
 * reads them through their accessors, so the tests do not depend on one another.
 */
#include "app/domain/errors.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

// With no details, every optional accessor is empty, and what() returns the same text as
// user_message(), byte for byte.
TEST(ClientError, CodeAloneCarriesFixedMessageAndNoAdvice) {
  const ClientError error(ErrorCode::ANALYSIS_BUSY);
  EXPECT_EQ(error.code(), ErrorCode::ANALYSIS_BUSY);
  EXPECT_TRUE(error.retryable());
  EXPECT_EQ(error.user_message(), "Kovra AI 云端暂时繁忙，请稍后重试");
  EXPECT_STREQ(error.what(), "Kovra AI 云端暂时繁忙，请稍后重试");
  EXPECT_FALSE(error.retry_after_seconds());
  EXPECT_FALSE(error.scheduling_reason());
  EXPECT_FALSE(error.policy());
  EXPECT_FALSE(error.automatic_recovery_stopped());
  // With only a code, repr holds just that code's name in quotes, not the message.
  EXPECT_EQ(error.repr(), "ClientError(code='ANALYSIS_BUSY')");
}

// One row of the advice table: either half can be left out, and accepted says whether construction
// must succeed.
struct AdviceCase {
  ErrorCode code;
  std::optional<int> seconds;
  std::optional<std::string> reason;
  bool accepted;
};

TEST(ClientError, SchedulingAdviceIsCheckedWhole) {
  // The rows pin these bounds: maintenance up to 360 seconds, capacity and recovering up to 60,
  // and zero refused. Maintenance is refused for NETWORK_UNSTABLE, GATEWAY_TIMEOUT takes no
  // advice, a missing half is refused, and reasons match case-sensitively.
  const std::vector<AdviceCase> cases{
      {ErrorCode::ANALYSIS_BUSY, 360, "maintenance", true},
      {ErrorCode::ANALYSIS_BUSY, 361, "maintenance", false},
      {ErrorCode::ANALYSIS_BUSY, 60, "capacity", true},
      {ErrorCode::ANALYSIS_BUSY, 60, "recovering", true},
      {ErrorCode::NETWORK_UNSTABLE, 60, "capacity", true},
      {ErrorCode::NETWORK_UNSTABLE, 60, "recovering", true},
      {ErrorCode::ANALYSIS_BUSY, 61, "capacity", false},
      {ErrorCode::ANALYSIS_BUSY, 0, "capacity", false},
      {ErrorCode::ANALYSIS_BUSY, 0, "maintenance", false},
      {ErrorCode::NETWORK_UNSTABLE, 0, "recovering", false},
      {ErrorCode::NETWORK_UNSTABLE, 30, "maintenance", false},
      {ErrorCode::GATEWAY_TIMEOUT, 30, "capacity", false},
      {ErrorCode::ANALYSIS_BUSY, 30, std::nullopt, false},
      {ErrorCode::ANALYSIS_BUSY, std::nullopt, "capacity", false},
      {ErrorCode::ANALYSIS_BUSY, 30, "Maintenance", false},
  };
  for (const auto& c : cases) {
    ClientErrorDetails details;
    // Seconds are assigned only when the row has them, so the row without seconds leaves that
    // details field as constructed.
    if (c.seconds) details.retry_after_seconds = *c.seconds;
    details.scheduling_reason = c.reason;
    if (c.accepted) {
      const ClientError error(c.code, details);
      EXPECT_EQ(error.retry_after_seconds(), c.seconds);
      EXPECT_EQ(error.scheduling_reason(), c.reason);
    } else {
      try {
        ClientError error(c.code, details);
        // Reaching this line means a row that should be refused was accepted; the message names
        // its code and its seconds, with -1 for none.
        ADD_FAILURE() << "accepted " << to_text(c.code) << " " << c.seconds.value_or(-1);
      } catch (const InvalidValue& refusal) {
        // Every refusal carries this one message, whichever half of the advice was wrong.
        EXPECT_STREQ(refusal.what(), "invalid scheduling advice");
      }
    }
  }
}

TEST(ClientError, FixedCodeKindsAreClientErrors) {
  // This passes only if ProtocolError is caught by a ClientError handler, that is, derives from
  // it.
  EXPECT_THROW(throw ProtocolError(), ClientError);
  const ProtocolError protocol;
  EXPECT_EQ(protocol.code(), ErrorCode::PROTOCOL_ERROR);
  EXPECT_EQ(protocol.user_message(), "安全通信校验失败，请稍后重试");
  EXPECT_FALSE(protocol.retryable());
  EXPECT_EQ(protocol.repr(), "ClientError(code='PROTOCOL_ERROR')");
  // The other fixed-code kinds are default-constructible, and each carries its own code.
  EXPECT_EQ(MachineIdentityError().code(), ErrorCode::MACHINE_IDENTITY_UNAVAILABLE);
  EXPECT_EQ(ConfigurationError().code(), ErrorCode::CONFIGURATION_ERROR);
  EXPECT_EQ(CredentialStorageError().code(), ErrorCode::CREDENTIAL_STORAGE_ERROR);
  EXPECT_EQ(RecoveryStorageError().code(), ErrorCode::RECOVERY_STORAGE_ERROR);
}

TEST(ClientError, MarkSurvivesRethrow) {
  try {
    try {
      throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    } catch (ClientError& error) {
      // The handler binds by reference and throw; rethrows that same exception object, so the
      // outer handler sees the mark.
      error.mark_automatic_recovery_stopped();
      throw;
    }
  } catch (const ClientError& error) {
    EXPECT_TRUE(error.automatic_recovery_stopped());
  }
}

TEST(ErrorCode, TextLookupIsExact) {
  EXPECT_EQ(from_text<ErrorCode>("INTERNAL_ERROR"), ErrorCode::INTERNAL_ERROR);
  // A different case, a leading space and empty text are all refused, so matching is exact with no
  // normalising.
  for (const char* text : {"internal_error", " INTERNAL_ERROR", ""}) {
    EXPECT_THROW(from_text<ErrorCode>(text), InvalidValue) << text;
  }
  // Every member round-trips through its text and has a non-empty message.
  for (ErrorCode code : all_members<ErrorCode>()) {
    EXPECT_EQ(from_text<ErrorCode>(to_text(code)), code);
    EXPECT_FALSE(user_message(code).empty());
  }
}

TEST(ErrorCode, ExactlySevenCodesAreRetryable) {
  std::vector<ErrorCode> retryable;
  for (ErrorCode code : all_members<ErrorCode>()) {
    if (is_retryable(code)) retryable.push_back(code);
  }
  // Comparing with an ordered vector pins both the set of codes and the order in which all_members
  // yields them.
  EXPECT_EQ(retryable, (std::vector<ErrorCode>{ErrorCode::ANALYSIS_BUSY, ErrorCode::NETWORK_UNSTABLE,
                                               ErrorCode::GATEWAY_TIMEOUT, ErrorCode::GATEWAY_UNAVAILABLE,
                                               ErrorCode::TICKET_EXPIRED, ErrorCode::RESOURCE_UNAVAILABLE,
                                               ErrorCode::DOWNLOAD_DELIVERY_FAILED}));
}

}  // namespace
}  // namespace kovra
