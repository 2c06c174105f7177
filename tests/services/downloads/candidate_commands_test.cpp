// Transfer commands from grants: what a direct and a relay command carry,
// and how the refusals of the two exchanges become transfer failures.

#include "app/services/downloads/candidate_commands.h"

#include <gtest/gtest.h>

#include "tests/services/downloads/download_test_support.h"

namespace kovra {
namespace {

using detail::CandidateCommands;
using detail::RELAY_MAX_BYTES;
using testing::failure_of;
using testing::GrantLog;
using testing::media_url;
using testing::REQUEST_ID;
using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;

class CandidateCommandsTest : public ::testing::Test {
 protected:
  TransferCommand values(std::int64_t expected_size = 100) const {
    TransferCommand values;
    values.output_dir = "/downloads";
    values.filename_stem = "标题";
    values.kind = "video";
    values.expected_size = expected_size;
    values.candidate_fingerprint = sha256_hex("c1");
    values.checkpoint_stem = "task_video_x";
    values.max_bytes = RELAY_MAX_BYTES;
    // What the exchange sets may not come from the caller.
    values.source_url = "https://elsewhere.example/";
    values.source_binding = std::string(64, 'a');
    values.relay_token = RelayToken("caller-token");
    return values;
  }

  TransferCommand direct() const {
    return commands_.direct(REQUEST_ID, "c1", TransferTicket("handle-c1"), values());
  }
  TransferCommand relay(const std::string& binding, std::int64_t expected_size = 100) const {
    return commands_.relay(REQUEST_ID, "c1", TransferTicket("handle-c1"), MediaFailureReason::FORBIDDEN, binding,
                           values(expected_size));
  }

  GrantLog grants_;
  CandidateCommands commands_{grants_.resolver(), grants_.relay_resolver()};
};

TEST_F(CandidateCommandsTest, ADirectCommandPointsAtTheGrantAndIsBoundToItsAddress) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(sha256_hex("https://Media.example/v"), sha256_hex("https://media.example/v"));

  const TransferCommand command = direct();
  EXPECT_EQ(command.source_url, media_url("c1"));
  EXPECT_EQ(command.source_binding, sha256_hex(media_url("c1")));
  EXPECT_EQ(command.delivery_mode, "direct");
  EXPECT_FALSE(command.relay_token);
  EXPECT_EQ(command.filename_stem, "标题");
  EXPECT_EQ(command.checkpoint_stem, "task_video_x");
  ASSERT_EQ(grants_.exchanges.size(), 1u);
  EXPECT_EQ(grants_.exchanges[0].request_id, REQUEST_ID);
  EXPECT_EQ(grants_.exchanges[0].candidate_id, "c1");
  EXPECT_EQ(grants_.exchanges[0].handle, "handle-c1");
}

TEST_F(CandidateCommandsTest, ARelayCommandRepeatsTheDirectBindingAndCarriesTheToken) {
  const std::string binding = direct().source_binding;
  const TransferCommand command = relay(binding);
  EXPECT_EQ(command.source_url, RELAY_TARGET_URL);
  EXPECT_EQ(command.delivery_mode, "relay_original");
  ASSERT_TRUE(command.relay_token);
  EXPECT_EQ(command.relay_token->reveal(), "relay-token");
  EXPECT_EQ(command.source_binding, binding);
  EXPECT_EQ(command.max_bytes, RELAY_MAX_BYTES);
  EXPECT_EQ(grants_.exchanges.back().reason, MediaFailureReason::FORBIDDEN);
}

TEST_F(CandidateCommandsTest, ARelayGrantForAnotherSourceIsUnsafeAndKeepsThePartial) {
  for (const std::string& binding : {sha256_hex("https://media.example/v/other"), std::string()}) {
    const auto failure = failure_of([&] { relay(binding); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
    EXPECT_TRUE(failure->preserve_partial);
  }
  EXPECT_EQ(grants_.exchanges.size(), 2u) << "the binding is checked on the grant";
}

TEST_F(CandidateCommandsTest, TheRelayIsNotAskedForMoreThanFourGibibytes) {
  const std::string binding = sha256_hex(media_url("c1"));
  EXPECT_NO_THROW(relay(binding, RELAY_MAX_BYTES));
  EXPECT_NO_THROW(relay(binding, 0)) << "no size announced";
  const std::size_t asked = grants_.exchanges.size();

  const auto failure = failure_of([&] { relay(binding, RELAY_MAX_BYTES + 1); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNAVAILABLE);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::UNAVAILABLE);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(grants_.exchanges.size(), asked) << "the backend is not asked";
}

struct RefusalCase {
  ErrorCode code;
  TransferFailureKind direct_kind;
  TransferFailureKind relay_kind;
  bool relay_token_expired = false;
  std::optional<MediaFailureReason> relay_media_reason;
};

TEST_F(CandidateCommandsTest, RefusalsBecomeTheFailuresOfEachRoad) {
  const std::vector<RefusalCase> cases{
      {ErrorCode::TICKET_EXPIRED, TransferFailureKind::AUTHORIZATION, TransferFailureKind::AUTHORIZATION, true},
      {ErrorCode::RESOURCE_UNAVAILABLE, TransferFailureKind::AUTHORIZATION, TransferFailureKind::UNAVAILABLE, false,
       MediaFailureReason::UNAVAILABLE},
      {ErrorCode::NETWORK_UNSTABLE, TransferFailureKind::TRANSIENT, TransferFailureKind::TRANSIENT},
      {ErrorCode::ANALYSIS_BUSY, TransferFailureKind::TRANSIENT, TransferFailureKind::TRANSIENT},
      {ErrorCode::GATEWAY_TIMEOUT, TransferFailureKind::TRANSIENT, TransferFailureKind::TRANSIENT},
      {ErrorCode::GATEWAY_UNAVAILABLE, TransferFailureKind::TRANSIENT, TransferFailureKind::TRANSIENT},
  };
  const std::string binding = sha256_hex(media_url("c1"));
  for (const RefusalCase& c : cases) {
    const std::string code(to_text(c.code));
    grants_.refuse_next(c.code);
    const auto direct_failure = failure_of([&] { direct(); });
    ASSERT_TRUE(direct_failure) << code;
    EXPECT_EQ(direct_failure->kind, c.direct_kind) << code;
    EXPECT_FALSE(direct_failure->preserve_partial) << code;
    EXPECT_FALSE(direct_failure->relay_token_expired) << code;
    EXPECT_FALSE(direct_failure->account_error) << code;

    grants_.refuse_next(c.code);
    const auto relay_failure = failure_of([&] { relay(binding); });
    ASSERT_TRUE(relay_failure) << code;
    EXPECT_EQ(relay_failure->kind, c.relay_kind) << code;
    EXPECT_TRUE(relay_failure->preserve_partial) << code;
    EXPECT_EQ(relay_failure->relay_token_expired, c.relay_token_expired) << code;
    EXPECT_EQ(relay_failure->media_reason, c.relay_media_reason) << code;
  }

  // Other refusals are the account's business and pass as they are.
  for (const ErrorCode code : {ErrorCode::AUTH_REQUIRED, ErrorCode::PROTOCOL_ERROR}) {
    grants_.refuse_next(code);
    try {
      direct();
      ADD_FAILURE() << "accepted";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.code(), code);
    }
    grants_.refuse_next(code);
    try {
      relay(binding);
      ADD_FAILURE() << "accepted";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.code(), code);
    }
  }
}

}  // namespace
}  // namespace kovra
