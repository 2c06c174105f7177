/*
 * Tests the parsers for the two download grants and for answer time stamps against a fixed
 * reference instant. Each case runs through outcome and is compared with one of three labels:
 * accepted, a protocol error, or the TICKET_EXPIRED code. Transfer grants need only a bounded
 * opaque target and an expiry within ten minutes. Relay grants also need an exact target, a token
 * and a binding, and they report an expiry at or before the reference apart from malformed
 * answers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/api/contracts.h"
#include "tests/api/answer_outcome.h"

namespace kovra {
namespace {

using testing::json_of;
using testing::outcome;

// These are the labels each outcome is compared with. EXPIRED names the error code that relay
// grants raise separately from protocol errors.
constexpr const char* ACCEPTED = "accepted";
constexpr const char* REFUSED = "protocol error";
constexpr const char* EXPIRED = "TICKET_EXPIRED";

// DateTime counts fractions of a second in microseconds, so SECOND is a million of them and 5 *
// MINUTE is 300000000. A stamp of 1 ms becoming 1000 below shows the same unit.
constexpr std::int64_t SECOND = 1'000'000;
constexpr std::int64_t MINUTE = 60 * SECOND;

// The reference instant the grants are judged by.
const DateTime REFERENCE(2024, 5, 1, 9, 0, 0, 0, 0);

Json transfer_answer(const std::string& expires_at, const std::string& target_url = "https://cdn.example/v.mp4") {
  Json answer = Json::object();
  answer["target_url"] = target_url;
  answer["expires_at"] = expires_at;
  return answer;
}

// Passing std::nullopt instead of REFERENCE makes the parser judge the grant by the system clock.
std::string transfer_outcome(const Json& answer, std::optional<DateTime> now = REFERENCE) {
  return outcome([&] { parse_transfer_grant(answer, now); });
}

TEST(TransferGrantAnswer, ExpiryLiesWithinTenMinutes) {
  // The expiry must lie after the reference and at most ten minutes later: 09:10:00 passes, a
  // millisecond more fails, and one microsecond after the reference already passes. It must also
  // be written at offset zero, and -00:00 counts as zero.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"2024-05-01T09:05:00Z", ACCEPTED},      {"2024-05-01T09:10:00Z", ACCEPTED},
      {"2024-05-01T09:10:00.001Z", REFUSED},   {"2024-05-01T09:00:00.000001Z", ACCEPTED},
      {"2024-05-01T09:00:00Z", REFUSED},       // equal to the reference
      {"2024-05-01T08:59:59Z", REFUSED},       // already expired: a protocol error, never TICKET_EXPIRED
      {"2024-05-01T17:05:00+08:00", REFUSED},  // an acceptable instant, but not written at offset zero
      {"2024-05-01T09:05:00-00:00", ACCEPTED}, {"2024-05-01T09:05:00", REFUSED},
  };
  for (const auto& [expires_at, expected] : cases) {
    EXPECT_EQ(transfer_outcome(transfer_answer(expires_at)), expected) << expires_at;
  }
  // The target is kept as given, and the expiry compares equal to an eight-part DateTime.
  const TransferGrant grant = parse_transfer_grant(transfer_answer("2024-05-01T09:05:00Z"), REFERENCE);
  EXPECT_EQ(grant.target_url(), "https://cdn.example/v.mp4");
  EXPECT_EQ(grant.expires_at(), DateTime(2024, 5, 1, 9, 5, 0, 0, 0));
}

TEST(TransferGrantAnswer, ReferenceMustBeUtc) {
  const Json answer = transfer_answer("2024-05-01T09:05:00Z");
  // A reference without an offset, or at +08:00 even for the same instant, refuses the answer.
  EXPECT_EQ(transfer_outcome(answer, DateTime(2024, 5, 1, 9, 0, 0, 0)), REFUSED);
  EXPECT_EQ(transfer_outcome(answer, REFERENCE.with_offset(8 * 3600)), REFUSED);
}

TEST(TransferGrantAnswer, WithoutAReferenceTheSystemClockDecides) {
  // Measured from the live clock, five minutes falls inside the window and eleven falls outside.
  const DateTime now = DateTime::now_utc();
  EXPECT_EQ(transfer_outcome(transfer_answer(now.plus_microseconds(5 * MINUTE).iso_text()), std::nullopt), ACCEPTED);
  EXPECT_EQ(transfer_outcome(transfer_answer(now.plus_microseconds(11 * MINUTE).iso_text()), std::nullopt), REFUSED);
  // A grant of the past is expired by any system clock of today.
  EXPECT_EQ(transfer_outcome(transfer_answer("2024-05-01T09:05:00Z"), std::nullopt), REFUSED);
}

TEST(TransferGrantAnswer, TargetIsOpaqueBoundedText) {
  const std::string expires_at = "2024-05-01T09:05:00Z";
  // The target is not read as a link; only its length of 1 to 8192 characters and the absence of a
  // NUL byte matter.
  EXPECT_EQ(transfer_outcome(transfer_answer(expires_at, "not even a link")), ACCEPTED);
  EXPECT_EQ(transfer_outcome(transfer_answer(expires_at, std::string(8192, 'u'))), ACCEPTED);
  EXPECT_EQ(transfer_outcome(transfer_answer(expires_at, std::string(8193, 'u'))), REFUSED);
  EXPECT_EQ(transfer_outcome(transfer_answer(expires_at, "")), REFUSED);
  EXPECT_EQ(transfer_outcome(transfer_answer(expires_at, std::string("a\0b", 3))), REFUSED);

  // An extra member and a missing one are both refused, and so is an answer that is not an object.
  Json second_address = transfer_answer(expires_at);
  second_address["fallback_url"] = "https://cdn.example/b.mp4";
  Json missing = transfer_answer(expires_at);
  missing.erase("target_url");
  EXPECT_EQ(transfer_outcome(second_address), REFUSED);
  EXPECT_EQ(transfer_outcome(missing), REFUSED);
  EXPECT_EQ(transfer_outcome(Json::array()), REFUSED);
}

// A binding of 64 lowercase hex characters, the form the valid relay cases use.
const std::string BINDING(64, 'a');

Json relay_answer(const std::string& expires_at, const std::string& target_url = std::string(RELAY_TARGET_URL),
                  const std::string& token = "relay.Token_1-x", const std::string& binding = BINDING) {
  Json answer = Json::object();
  answer["target_url"] = target_url;
  answer["expires_at"] = expires_at;
  answer["relay_token"] = token;
  answer["source_binding"] = binding;
  return answer;
}

std::string relay_outcome(const Json& answer, std::optional<DateTime> now = REFERENCE) {
  return outcome([&] { parse_relay_grant(answer, now); });
}

TEST(RelayGrantAnswer, ExpiryWithinTwoMinutesAndExpiredGrantsReportedApart) {
  // The relay window is two minutes: 09:02:00 passes and one microsecond later fails. An expiry at
  // or before the reference yields EXPIRED instead of a protocol error.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"2024-05-01T09:01:00Z", ACCEPTED},       {"2024-05-01T09:02:00Z", ACCEPTED}, {"2024-05-01T09:02:01Z", REFUSED},
      {"2024-05-01T09:02:00.000001Z", REFUSED}, {"2024-05-01T09:00:00Z", EXPIRED},  {"2024-05-01T08:00:00Z", EXPIRED},
      {"2024-05-01T17:01:00+08:00", REFUSED},
  };
  for (const auto& [expires_at, expected] : cases) {
    EXPECT_EQ(relay_outcome(relay_answer(expires_at)), expected) << expires_at;
  }

  const RelayGrant grant = parse_relay_grant(relay_answer("2024-05-01T09:01:00Z"), REFERENCE);
  EXPECT_EQ(grant.target_url(), RELAY_TARGET_URL);
  EXPECT_EQ(grant.relay_token().reveal(), "relay.Token_1-x");
  EXPECT_EQ(grant.source_binding(), BINDING);
  EXPECT_EQ(grant.expires_at(), DateTime(2024, 5, 1, 9, 1, 0, 0, 0));

  // An expired relay grant raises a ClientError that is retryable, carries no policy and has no
  // retry delay.
  try {
    parse_relay_grant(relay_answer("2024-05-01T09:00:00Z"), REFERENCE);
    FAIL() << "an expired grant was returned";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::TICKET_EXPIRED);
    EXPECT_TRUE(error.retryable());
    EXPECT_FALSE(error.policy());
    EXPECT_FALSE(error.retry_after_seconds());
  }
}

TEST(RelayGrantAnswer, MalformedGrantsAreProtocolErrorsEvenWhenExpired) {
  const std::string live = "2024-05-01T09:01:00Z";
  const std::string expired = "2024-05-01T08:59:00Z";
  const std::string target(RELAY_TARGET_URL);
  std::string upper_target = target;
  for (char& c : upper_target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first case is expired yet refused as a protocol error for its uppercase binding, so shape
  // checks come before expiry. The target must match exactly in case and trailing slash, and the
  // token refuses spaces, plus signs and emptiness. The binding must be exactly 64 lowercase hex
  // characters.
  const std::vector<Json> cases = {
      relay_answer(expired, target, "relay.Token_1-x", std::string(64, 'A')),
      relay_answer(live, target, "relay.Token_1-x", std::string(64, 'A')),
      relay_answer(live, target + "/"),
      relay_answer(live, upper_target),
      relay_answer(live, "https://cdn.example/v.mp4"),
      relay_answer(live, target, "relay token"),
      relay_answer(live, target, "relay+token"),
      relay_answer(live, target, ""),
      relay_answer(live, target, "relay.Token_1-x", std::string(63, 'a')),
      relay_answer(live, target, "relay.Token_1-x", std::string(65, 'a')),
      relay_answer(live, target, "relay.Token_1-x", std::string(63, 'a') + "g"),
  };
  for (const Json& answer : cases) {
    EXPECT_EQ(relay_outcome(answer), REFUSED) << answer.dump();
  }
  Json extra = relay_answer(live);
  extra["mirror_url"] = target;
  Json missing = relay_answer(live);
  missing.erase("source_binding");
  EXPECT_EQ(relay_outcome(extra), REFUSED);
  EXPECT_EQ(relay_outcome(missing), REFUSED);
}

TEST(RelayGrantAnswer, ReferenceMustBeUtcWhateverTheAnswer) {
  // A non-UTC reference refuses even an already expired answer, so the reference is checked before
  // expiry.
  for (const std::string& expires_at : {std::string("2024-05-01T09:01:00Z"), std::string("2024-05-01T08:00:00Z")}) {
    EXPECT_EQ(relay_outcome(relay_answer(expires_at), DateTime(2024, 5, 1, 9, 0, 0, 0)), REFUSED);
    EXPECT_EQ(relay_outcome(relay_answer(expires_at), REFERENCE.with_offset(3600)), REFUSED);
  }
}

TEST(RelayGrantAnswer, RelayAddressFollowsTheConfiguredHost) {
  const std::string dev_relay = "https://api.dev.test/media/downloader/v1/relay";
  const Json answer = relay_answer("2024-05-01T09:01:00Z", dev_relay);
  EXPECT_EQ(relay_outcome(answer), REFUSED);
  // The third argument replaces the expected relay target, and an answer passes only when it
  // equals the target in force.
  EXPECT_EQ(parse_relay_grant(answer, REFERENCE, dev_relay).target_url(), dev_relay);
  EXPECT_EQ(
      outcome([] { parse_relay_grant(relay_answer("2024-05-01T09:01:00Z"), REFERENCE, "https://api.dev.test/"); }),
      REFUSED);
}

// Valid stamps run from 1 ms to 253402300799999, the last millisecond of year 9999. Zero, negative
// stamps and anything larger are refused.
TEST(AnswerTimestamp, BecomesAUtcInstantWhenInRange) {
  EXPECT_EQ(utc_instant_from_unix_ms(REFERENCE.unix_ms()), REFERENCE);
  EXPECT_EQ(utc_instant_from_unix_ms(1), DateTime(1970, 1, 1, 0, 0, 0, 1000, 0));
  EXPECT_EQ(utc_instant_from_unix_ms(253'402'300'799'999), DateTime(9999, 12, 31, 23, 59, 59, 999'000, 0));
  for (std::int64_t stamp : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{253'402'300'800'000},
                             std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(outcome([&] { utc_instant_from_unix_ms(stamp); }), REFUSED) << stamp;
  }
}

}  // namespace
}  // namespace kovra
