#include "app/api/answer_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/value_errors.h"
#include "tests/api/answer_outcome.h"

namespace kovra {
namespace {

using namespace answer_rules;
using testing::json_of;
using testing::outcome;
using testing::repeated;

constexpr const char* ACCEPTED = "accepted";
constexpr const char* REFUSED = "protocol error";

TEST(AnswerRules, ExactMembersComparesNameSetsOnly) {
  const std::vector<std::string_view> names{"a", "b"};
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"({"a": 1, "b": null})"), names); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"({"b": 1, "a": 2})"), names); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"({"a": 1})"), names); }), REFUSED);
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"({"a": 1, "b": 2, "c": 3})"), names); }), REFUSED);
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"({"a": 1, "c": 2})"), names); }), REFUSED);
  EXPECT_EQ(outcome([&] { exact_members(json_of(R"([["a", 1], ["b", 2]])"), names); }), REFUSED);
  EXPECT_EQ(outcome([&] { exact_members(json_of("null"), names); }), REFUSED);
}

TEST(AnswerRules, TextIsBoundedInCharactersAndPassedOnUnchanged) {
  struct Case {
    Json value;
    std::size_t maximum;
    EmptyText empty;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::string(8, 'x'), 8, EmptyText::REFUSED, ACCEPTED},
      {std::string(9, 'x'), 8, EmptyText::REFUSED, REFUSED},
      {repeated("候", 8), 8, EmptyText::REFUSED, ACCEPTED},  // 24 bytes, 8 characters
      {repeated("候", 9), 8, EmptyText::REFUSED, REFUSED},
      {"", 8, EmptyText::REFUSED, REFUSED},
      {"", 8, EmptyText::ALLOWED, ACCEPTED},
      {std::string("a\0b", 3), 8, EmptyText::REFUSED, REFUSED},
      {std::string("\0", 1), 8, EmptyText::ALLOWED, REFUSED},
      {nullptr, 8, EmptyText::ALLOWED, REFUSED},
      {1, 8, EmptyText::REFUSED, REFUSED},
      {true, 8, EmptyText::REFUSED, REFUSED},
      {Json::array({"a"}), 8, EmptyText::REFUSED, REFUSED},
      {Json::object(), 8, EmptyText::REFUSED, REFUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { read_text(c.value, c.maximum, c.empty); }), c.expected) << c.value.dump();
  }
  const Json spaced = " \ttab\nline ";
  EXPECT_EQ(read_text(spaced, 16), " \ttab\nline ");
}

TEST(AnswerRules, IntegersAreJsonIntegersOfAtLeastZero) {
  for (const char* text : {"0", "7", "9223372036854775807"}) {
    EXPECT_EQ(outcome([&] { read_integer(json_of(text)); }), ACCEPTED) << text;
  }
  for (const char* text : {"-1", "true", "false", "1.0", "1e3", "\"1\"", "null", "9223372036854775808", "[1]"}) {
    EXPECT_EQ(outcome([&] { read_integer(json_of(text)); }), REFUSED) << text;
  }
  EXPECT_EQ(read_integer(json_of("42")), 42);
}

TEST(AnswerRules, BooleansAreTrueOrFalseOnly) {
  EXPECT_TRUE(read_boolean(json_of("true")));
  EXPECT_FALSE(read_boolean(json_of("false")));
  for (const char* text : {"0", "1", "\"true\"", "null"}) {
    EXPECT_EQ(outcome([&] { read_boolean(json_of(text)); }), REFUSED) << text;
  }
}

TEST(AnswerRules, DateTimesNeedAnOffsetAndKeepIt) {
  const DateTime utc = read_date_time("2024-05-01T09:30:00Z");
  EXPECT_TRUE(utc.is_utc());
  const DateTime east = read_date_time("2024-05-01T17:30:00+08:00");
  EXPECT_EQ(east.offset_seconds(), 8 * 3600);
  EXPECT_EQ(east.unix_us(), utc.unix_us());

  // 64 characters pass, 65 do not (digits past the sixth of a fraction are dropped).
  const std::string prefix = "2024-05-01T09:30:00.";
  const std::string at_limit = prefix + std::string(64 - prefix.size() - 1, '1') + "Z";
  ASSERT_EQ(at_limit.size(), 64u);
  EXPECT_EQ(outcome([&] { read_date_time(at_limit); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { read_date_time(prefix + std::string(65 - prefix.size() - 1, '1') + "Z"); }), REFUSED);

  for (const Json& value : std::vector<Json>{"2024-05-01T09:30:00", "2024-05-01", "2024-05-01T09:30:00z", "",
                                             "2024-05-01T09:30:00ZZ", "2024-05-01Z09:30:00", 1714555800, nullptr}) {
    EXPECT_EQ(outcome([&] { read_date_time(value); }), REFUSED) << value.dump();
  }
}

TEST(AnswerRules, OptionalDateTimeTakesOnlyNullForNone) {
  EXPECT_FALSE(read_optional_date_time(nullptr));
  EXPECT_EQ(read_optional_date_time("2024-05-01T09:30:00Z"), DateTime(2024, 5, 1, 9, 30, 0, 0, 0));
  EXPECT_EQ(outcome([] { read_optional_date_time(""); }), REFUSED);
  EXPECT_EQ(outcome([] { read_optional_date_time(false); }), REFUSED);
}

TEST(AnswerRules, FirstPartyLinksStayOnTheWebHost) {
  constexpr std::string_view host = "www.kovra.test";
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"https://www.kovra.test/user", ACCEPTED},
      {"HTTPS://WWW.KOVRA.TEST/User?plan=year", ACCEPTED},
      {"https://www.kovra.test", ACCEPTED},
      {"https://www.kovra.test:443/a", ACCEPTED},
      {"https://www.kovra.test:0443/a", ACCEPTED},
      {"https://www.kovra.test:/a", ACCEPTED},  // an empty port is no port
      {"https://www.kovra.test/a#", ACCEPTED},  // an empty fragment is no fragment
      {"https://www.kovra.test/any path/../x?q=%00&r=@", ACCEPTED},
      {"http://www.kovra.test/user", REFUSED},
      {"javascript://www.kovra.test/%0aalert(1)", REFUSED},
      {"https://sub.www.kovra.test/", REFUSED},
      {"https://kovra.test/", REFUSED},
      {"https://www.kovra.test.evil.example/", REFUSED},
      {"https://www.kovra.test:8443/", REFUSED},
      {"https://www.kovra.test:80/", REFUSED},
      {"https://www.kovra.test:65979/", REFUSED},  // 443 beyond the port range
      {"https://www.kovra.test:44a3/", REFUSED},
      {"https://user@www.kovra.test/", REFUSED},
      {"https://@www.kovra.test/", REFUSED},
      {"https://user:secret@www.kovra.test/", REFUSED},
      {"https://evil.example\\@www.kovra.test/", REFUSED},
      {"https://www.kovra.test\\.evil.example/", REFUSED},
      {"https://www.kovra.test/a#section", REFUSED},
      {"https:///user", REFUSED},
      {"https:www.kovra.test/user", REFUSED},
      {"//www.kovra.test/user", REFUSED},
      {" https://www.kovra.test/", REFUSED},
      {"https://www.kovra.test\t/", REFUSED},
      {"https://[www.kovra.test/", REFUSED},
      {"https://www.kovra.test]/", REFUSED},
      {"https://[www.kovra.test]/", REFUSED},
      {"https://www.\u212Aovra.test/", REFUSED},  // KELVIN SIGN is no letter K here
      {"", REFUSED},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(outcome([&] { read_first_party_link(link, host); }), expected) << link;
  }
  const Json as_written = "HTTPS://WWW.KOVRA.TEST/User?plan=year";
  EXPECT_EQ(read_first_party_link(as_written, host), "HTTPS://WWW.KOVRA.TEST/User?plan=year");
  EXPECT_EQ(outcome([&] { read_first_party_link("https://www.kovra.test/user", "web.other.test"); }), REFUSED);

  const std::string base = "https://www.kovra.test/";
  EXPECT_EQ(outcome([&] { read_first_party_link(base + std::string(2048 - base.size(), 'p'), host); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { read_first_party_link(base + std::string(2049 - base.size(), 'p'), host); }), REFUSED);
}

Json quota_json(std::string_view scope, int limit, int used, int remaining) {
  Json quota = Json::object();
  quota["scope"] = scope;
  quota["limit"] = limit;
  quota["used"] = used;
  quota["remaining"] = remaining;
  return quota;
}

Json with_resets_at(Json quota, Json resets_at) {
  quota["resets_at"] = std::move(resets_at);
  return quota;
}

TEST(AnswerRules, QuotaResetTimeMemberFollowsTheFlag) {
  const Json bare = quota_json("subscriber_daily", 10, 3, 7);
  const Json with_null = with_resets_at(bare, nullptr);
  const Json with_time = with_resets_at(bare, "2024-05-02T00:00:00+08:00");
  EXPECT_EQ(outcome([&] { read_quota(with_null, ResetsAt::PRESENT); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { read_quota(bare, ResetsAt::PRESENT); }), REFUSED);
  EXPECT_EQ(outcome([&] { read_quota(bare, ResetsAt::ABSENT); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { read_quota(with_null, ResetsAt::ABSENT); }), REFUSED);

  const QuotaSnapshot quota = read_quota(with_time, ResetsAt::PRESENT);
  EXPECT_EQ(quota, QuotaSnapshot({.scope = QuotaScope::SUBSCRIBER_DAILY,
                                  .limit = 10,
                                  .used = 3,
                                  .remaining = 7,
                                  .resets_at = DateTime(2024, 5, 2, 0, 0, 0, 0, 8 * 3600)}));
  EXPECT_FALSE(read_quota(with_null, ResetsAt::PRESENT).resets_at());
}

TEST(AnswerRules, QuotaFiguresAndScopeAreChecked) {
  struct Case {
    Json quota;
    const char* expected;
  };
  Json boolean_limit = quota_json("none", 0, 0, 0);
  boolean_limit["limit"] = false;
  Json fraction_used = quota_json("none", 0, 0, 0);
  fraction_used["used"] = 0.0;
  const std::vector<Case> cases = {
      {quota_json("subscriber_daily", 10, 12, 0), ACCEPTED},
      {quota_json("subscriber_daily", 10, 12, 1), REFUSED},
      {quota_json("subscriber_daily", 10, 3, 7), ACCEPTED},
      {quota_json("subscriber_daily", 10, 3, 8), REFUSED},
      {quota_json("account_lifetime", 10, -1, 0), REFUSED},
      {quota_json("Subscriber_daily", 10, 3, 7), REFUSED},
      {quota_json("weekly", 10, 3, 7), REFUSED},
      {quota_json(std::string(33, 'n'), 0, 0, 0), REFUSED},
      {boolean_limit, REFUSED},
      {fraction_used, REFUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { read_quota(c.quota, ResetsAt::ABSENT); }), c.expected) << c.quota.dump();
  }
}

TEST(AnswerRules, PermanentQuotaMatchesTheSignedInState) {
  struct Case {
    Json quota;
    bool signed_in;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {quota_json("account_lifetime", 50, 60, 0), true, ACCEPTED},
      {quota_json("none", 0, 0, 0), true, REFUSED},
      {quota_json("subscriber_daily", 5, 0, 5), true, REFUSED},
      {quota_json("none", 0, 0, 0), false, ACCEPTED},
      {quota_json("none", 1, 0, 0), false, REFUSED},
      {quota_json("none", 0, 1, 0), false, REFUSED},
      {quota_json("account_lifetime", 0, 0, 0), false, REFUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { read_permanent_quota(c.quota, ResetsAt::ABSENT, c.signed_in); }), c.expected)
        << c.quota.dump() << " signed_in=" << c.signed_in;
  }
  const Json lifetime = quota_json("account_lifetime", 50, 1, 49);
  EXPECT_EQ(outcome([&] { read_permanent_quota(with_resets_at(lifetime, nullptr), ResetsAt::PRESENT, true); }),
            ACCEPTED);
  EXPECT_EQ(
      outcome([&] { read_permanent_quota(with_resets_at(lifetime, "2024-05-02T00:00:00Z"), ResetsAt::PRESENT, true); }),
      REFUSED);

  EXPECT_EQ(unavailable_permanent_quota(),
            QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0}));
}

TEST(AnswerRules, DisplayQuotaIsTheDailyFigure) {
  EXPECT_EQ(outcome([] { read_display_quota(quota_json("subscriber_daily", 3, 0, 3), ResetsAt::ABSENT); }), ACCEPTED);
  EXPECT_EQ(outcome([] { read_display_quota(quota_json("account_lifetime", 3, 0, 3), ResetsAt::ABSENT); }), REFUSED);
  EXPECT_EQ(outcome([] { read_display_quota(quota_json("none", 0, 0, 0), ResetsAt::ABSENT); }), REFUSED);
}

TEST(AnswerRules, FailureConversionDropsEveryOtherFailure) {
  EXPECT_EQ(outcome([] { refusing_as_protocol_error([]() -> int { throw InvalidValue("record check"); }); }), REFUSED);
  EXPECT_EQ(outcome([] { refusing_as_protocol_error([]() -> int { throw std::runtime_error("parser"); }); }), REFUSED);
  EXPECT_EQ(outcome([] { refusing_as_protocol_error([]() -> int { throw ClientError(ErrorCode::TICKET_EXPIRED); }); }),
            REFUSED);
  EXPECT_EQ(refusing_as_protocol_error([] { return 5; }), 5);
  try {
    refusing_as_protocol_error([]() -> int { throw InvalidValue("quota values cannot be negative"); });
    FAIL() << "no refusal";
  } catch (const ProtocolError& error) {
    EXPECT_EQ(error.code(), ErrorCode::PROTOCOL_ERROR);
    EXPECT_STREQ(error.what(), user_message(ErrorCode::PROTOCOL_ERROR).c_str());
  }
}

}  // namespace
}  // namespace kovra
