#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/contracts.h"
#include "tests/api/answer_outcome.h"

namespace kovra {
namespace {

using testing::json_of;
using testing::outcome;
using testing::repeated;

constexpr const char* ACCEPTED = "accepted";
constexpr const char* REFUSED = "protocol error";
constexpr std::string_view WEB_HOST = "www.kovra.test";

TEST(LoginAnswer, ReadsTheTokenAndExpiry) {
  const LoginSession session =
      parse_login(json_of(R"({"session_token": "tok-123", "expires_at": "2024-06-01T00:00:00+08:00"})"));
  EXPECT_EQ(session.credential().reveal(), "tok-123");
  EXPECT_EQ(session.expires_at(), DateTime(2024, 6, 1, 0, 0, 0, 0, 8 * 3600));

  const auto login_with_token = [](std::string token) {
    Json answer = json_of(R"({"expires_at": "2024-06-01T00:00:00Z"})");
    answer["session_token"] = std::move(token);
    return parse_login(answer);
  };
  EXPECT_EQ(outcome([&] { login_with_token(std::string(16384, 't')); }), ACCEPTED);
  EXPECT_EQ(outcome([&] { login_with_token(std::string(16385, 't')); }), REFUSED);
  EXPECT_EQ(outcome([&] { login_with_token(""); }), REFUSED);
  EXPECT_EQ(outcome([&] { login_with_token(std::string("a\0b", 3)); }), REFUSED);

  for (const char* text : {
           R"({"session_token": "tok", "expires_at": null})",
           R"({"session_token": "tok", "expires_at": "2024-06-01T00:00:00"})",
           R"({"session_token": "tok", "expires_at": "2024-06-01T00:00:00Z", "user": 1})",
           R"({"session_token": "tok"})",
           R"(["tok", "2024-06-01T00:00:00Z"])",
       }) {
    EXPECT_EQ(outcome([&] { parse_login(json_of(text)); }), REFUSED) << text;
  }
}

TEST(LogoutAnswer, OnlyAConfirmedRevocationPasses) {
  EXPECT_EQ(outcome([] { parse_logout(json_of(R"({"revoked": true})")); }), ACCEPTED);
  for (const char* text : {R"({"revoked": false})", R"({"revoked": 1})", R"({"revoked": "true"})",
                           R"({"revoked": true, "at": 1})", R"({})"}) {
    EXPECT_EQ(outcome([&] { parse_logout(json_of(text)); }), REFUSED) << text;
  }
}

TEST(WebSessionTicketAnswer, NeedsAValidTicketAndTheFixedLifetime) {
  const auto ticket_answer = [](std::string ticket, std::string_view expires_in) {
    Json answer = json_of(std::string(R"({"expires_in": )") + std::string(expires_in) + "}");
    answer["ticket"] = std::move(ticket);
    return answer;
  };
  const std::string sixteen = "abcDEF012._-ghij";
  EXPECT_EQ(parse_web_session_ticket(ticket_answer(sixteen, "120")).reveal(), sixteen);
  const std::vector<std::pair<Json, const char*>> cases = {
      {ticket_answer(sixteen, "119"), REFUSED},
      {ticket_answer(sixteen, "121"), REFUSED},
      {ticket_answer(sixteen, "120.0"), REFUSED},
      {ticket_answer(sixteen, "1.2e2"), REFUSED},
      {ticket_answer(sixteen, "\"120\""), REFUSED},
      {ticket_answer(sixteen.substr(1), "120"), REFUSED},  // 15 characters
      {ticket_answer("abcdefghijklmno+", "120"), REFUSED},
      {ticket_answer("abcdefghijklmno ", "120"), REFUSED},
      {ticket_answer(std::string(8192, 'k'), "120"), ACCEPTED},
      {ticket_answer(std::string(8193, 'k'), "120"), REFUSED},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(outcome([&] { parse_web_session_ticket(answer); }), expected) << answer.dump().substr(0, 80);
  }
  Json extra = ticket_answer(sixteen, "120");
  extra["next"] = "/";
  EXPECT_EQ(outcome([&] { parse_web_session_ticket(extra); }), REFUSED);
}

// A valid current-form bootstrap answer for a signed-in or signed-out request.
Json bootstrap_answer(bool signed_in) {
  Json answer = json_of(R"({
    "schema_version": 3,
    "server_time": "2024-05-01T09:00:00+08:00",
    "account": {"signed_in": true, "display_email": "a@b.example", "subject_id": "1024"},
    "entitlement": {"mode": "subscriber", "active": true, "expires_at": "2024-12-31T23:59:59Z"},
    "display_quota": {"scope": "subscriber_daily", "limit": 30, "used": 4, "remaining": 26,
                      "resets_at": "2024-05-02T00:00:00+08:00"},
    "permanent_quota": {"scope": "account_lifetime", "limit": 5, "used": 1, "remaining": 4, "resets_at": null},
    "links": {"user_center": "https://www.kovra.test/user",
              "purchase": "https://www.kovra.test/buy?from=client",
              "renew": "https://WWW.KOVRA.TEST/renew"}
  })");
  if (!signed_in) {
    answer["account"] = json_of(R"({"signed_in": false, "display_email": "", "subject_id": ""})");
    answer["permanent_quota"] =
        json_of(R"({"scope": "none", "limit": 0, "used": 0, "remaining": 0, "resets_at": null})");
  }
  return answer;
}

// The same answer in the older form: one "quota", no permanent figure, no subject id.
Json older_bootstrap_answer(bool signed_in) {
  Json answer = bootstrap_answer(signed_in);
  answer.erase("schema_version");
  answer.erase("permanent_quota");
  Json daily = answer["display_quota"];  // a copy: inserting "quota" may move the members
  answer.erase("display_quota");
  answer["quota"] = std::move(daily);
  answer["account"].erase("subject_id");
  return answer;
}

std::string bootstrap_outcome(const Json& answer, bool expected_authenticated) {
  return outcome([&] { parse_bootstrap(answer, expected_authenticated, WEB_HOST); });
}

TEST(BootstrapAnswer, ReadsACurrentSignedInAnswer) {
  const AccountSnapshot account = parse_bootstrap(bootstrap_answer(true), true, WEB_HOST);
  EXPECT_EQ(account.server_time(), DateTime(2024, 5, 1, 9, 0, 0, 0, 8 * 3600));
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.display_email(), "a@b.example");
  EXPECT_EQ(account.subject_id(), "1024");
  EXPECT_EQ(account.entitlement(),
            EntitlementSnapshot(EntitlementMode::SUBSCRIBER, true, DateTime(2024, 12, 31, 23, 59, 59, 0, 0)));
  EXPECT_EQ(account.quota(), QuotaSnapshot({.scope = QuotaScope::SUBSCRIBER_DAILY,
                                            .limit = 30,
                                            .used = 4,
                                            .remaining = 26,
                                            .resets_at = DateTime(2024, 5, 2, 0, 0, 0, 0, 8 * 3600)}));
  EXPECT_EQ(account.permanent_quota(),
            QuotaSnapshot({.scope = QuotaScope::ACCOUNT_LIFETIME, .limit = 5, .used = 1, .remaining = 4}));
  EXPECT_EQ(account.links(), FirstPartyLinks({.user_center = "https://www.kovra.test/user",
                                              .purchase = "https://www.kovra.test/buy?from=client",
                                              .renew = "https://WWW.KOVRA.TEST/renew"}));
}

TEST(BootstrapAnswer, SignedInStateMustMatchTheRequest) {
  EXPECT_EQ(bootstrap_outcome(bootstrap_answer(true), true), ACCEPTED);
  EXPECT_EQ(bootstrap_outcome(bootstrap_answer(false), false), ACCEPTED);
  EXPECT_EQ(bootstrap_outcome(bootstrap_answer(true), false), REFUSED);
  EXPECT_EQ(bootstrap_outcome(bootstrap_answer(false), true), REFUSED);
  EXPECT_EQ(bootstrap_outcome(older_bootstrap_answer(true), false), REFUSED);

  const AccountSnapshot signed_out = parse_bootstrap(bootstrap_answer(false), false, WEB_HOST);
  EXPECT_FALSE(signed_out.signed_in());
  EXPECT_EQ(signed_out.subject_id(), "");
  EXPECT_EQ(signed_out.permanent_quota().scope(), QuotaScope::NONE);

  // The e-mail is free text, also in a signed-out answer.
  Json email_signed_out = bootstrap_answer(false);
  email_signed_out["account"]["display_email"] = "guest";
  EXPECT_EQ(bootstrap_outcome(email_signed_out, false), ACCEPTED);
  Json long_email = bootstrap_answer(true);
  long_email["account"]["display_email"] = std::string(320, 'e');
  EXPECT_EQ(bootstrap_outcome(long_email, true), ACCEPTED);
  long_email["account"]["display_email"] = std::string(321, 'e');
  EXPECT_EQ(bootstrap_outcome(long_email, true), REFUSED);
}

TEST(BootstrapAnswer, TellsTheTwoFormsApartStrictly) {
  const AccountSnapshot older = parse_bootstrap(older_bootstrap_answer(true), true, WEB_HOST);
  EXPECT_EQ(older.subject_id(), "");
  EXPECT_EQ(older.permanent_quota(), QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0}));
  EXPECT_EQ(older.quota().limit(), 30);

  Json current_with_older_members = older_bootstrap_answer(true);
  current_with_older_members["schema_version"] = 3;
  Json older_with_version = older_bootstrap_answer(true);
  older_with_version["schema_version"] = 2;
  Json version_null = bootstrap_answer(true);
  version_null["schema_version"] = nullptr;
  Json version_text = bootstrap_answer(true);
  version_text["schema_version"] = "3";
  Json version_fraction = bootstrap_answer(true);
  version_fraction["schema_version"] = 3.0;
  Json older_account_with_subject = older_bootstrap_answer(true);
  older_account_with_subject["account"]["subject_id"] = "1";
  Json current_account_without_subject = bootstrap_answer(true);
  current_account_without_subject["account"].erase("subject_id");
  Json current_with_extra = bootstrap_answer(true);
  current_with_extra["error_policy_version"] = 1;  // the client takes it out before parsing

  for (const Json& answer :
       {current_with_older_members, older_with_version, version_null, version_text, version_fraction,
        older_account_with_subject, current_account_without_subject, current_with_extra, Json::array()}) {
    EXPECT_EQ(bootstrap_outcome(answer, true), REFUSED) << answer.dump().substr(0, 120);
  }
}

TEST(BootstrapAnswer, SubjectIdIsEmptyOrDigits) {
  struct Case {
    std::string subject_id;
    bool signed_in;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", true, ACCEPTED},
      {std::string(32, '7'), true, ACCEPTED},
      {std::string(33, '7'), true, REFUSED},
      {"12a", true, REFUSED},
      {" 12", true, REFUSED},
      {"-12", true, REFUSED},
      {"\u0663\u0664", true, ACCEPTED},  // ARABIC-INDIC DIGITS THREE, FOUR: decimal digits
      {"1\u00B2", true, ACCEPTED},       // SUPERSCRIPT TWO: numeric type Digit
      {"\u00BD", true, REFUSED},         // VULGAR FRACTION ONE HALF: numeric, no digit
      {"123", false, REFUSED},
      {"", false, ACCEPTED},
  };
  for (const auto& c : cases) {
    Json answer = bootstrap_answer(c.signed_in);
    answer["account"]["subject_id"] = c.subject_id;
    EXPECT_EQ(bootstrap_outcome(answer, c.signed_in), c.expected) << c.subject_id << " signed_in=" << c.signed_in;
  }
  Json numeric = bootstrap_answer(true);
  numeric["account"]["subject_id"] = 1024;
  EXPECT_EQ(bootstrap_outcome(numeric, true), REFUSED);
}

TEST(BootstrapAnswer, QuotaFiguresFollowTheirRoles) {
  const auto with_member = [](bool signed_in, const char* name, const char* quota) {
    Json answer = bootstrap_answer(signed_in);
    answer[name] = json_of(quota);
    return answer;
  };
  struct Case {
    Json answer;
    bool signed_in;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {with_member(false, "permanent_quota",
                   R"({"scope": "none", "limit": 1, "used": 0, "remaining": 0, "resets_at": null})"),
       false, REFUSED},
      {with_member(true, "permanent_quota",
                   R"({"scope": "none", "limit": 0, "used": 0, "remaining": 0, "resets_at": null})"),
       true, REFUSED},
      {with_member(true, "permanent_quota",
                   R"({"scope": "account_lifetime", "limit": 5, "used": 9, "remaining": 0, "resets_at": null})"),
       true, ACCEPTED},
      {with_member(true, "permanent_quota",
                   R"({"scope": "account_lifetime", "limit": 5, "used": 1, "remaining": 4,
                       "resets_at": "2024-05-02T00:00:00Z"})"),
       true, REFUSED},
      {with_member(true, "display_quota",
                   R"({"scope": "account_lifetime", "limit": 5, "used": 1, "remaining": 4, "resets_at": null})"),
       true, REFUSED},
      {with_member(false, "display_quota",
                   R"({"scope": "none", "limit": 0, "used": 0, "remaining": 0, "resets_at": null})"),
       false, REFUSED},
      {with_member(true, "display_quota", R"({"scope": "subscriber_daily", "limit": 5, "used": 1, "remaining": 4})"),
       true, REFUSED},
      {with_member(false, "display_quota",
                   R"({"scope": "subscriber_daily", "limit": 0, "used": 0, "remaining": 0, "resets_at": null})"),
       false, ACCEPTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bootstrap_outcome(c.answer, c.signed_in), c.expected) << c.answer.dump().substr(0, 200);
  }
  Json older = older_bootstrap_answer(true);
  older["quota"]["scope"] = "account_lifetime";
  EXPECT_EQ(bootstrap_outcome(older, true), REFUSED);
}

TEST(BootstrapAnswer, EntitlementAndLinksAreChecked) {
  for (const char* mode : {"Subscriber", "SUBSCRIBER", "trial", ""}) {
    Json answer = bootstrap_answer(true);
    answer["entitlement"]["mode"] = mode;
    EXPECT_EQ(bootstrap_outcome(answer, true), REFUSED) << mode;
  }
  Json no_expiry = bootstrap_answer(true);
  no_expiry["entitlement"] = json_of(R"({"mode": "free", "active": false, "expires_at": null})");
  EXPECT_EQ(parse_bootstrap(no_expiry, true, WEB_HOST).entitlement(),
            EntitlementSnapshot(EntitlementMode::FREE, false));

  for (const char* purchase : {"https://pay.other.example/buy", "https://www.kovra.test/buy#now",
                               "http://www.kovra.test/buy", "https://www.kovra.test:8443/buy"}) {
    Json answer = bootstrap_answer(true);
    answer["links"]["purchase"] = purchase;
    EXPECT_EQ(bootstrap_outcome(answer, true), REFUSED) << purchase;
  }
  // The web host is the client's setting, not a fixed name.
  EXPECT_EQ(outcome([] { parse_bootstrap(bootstrap_answer(true), true, "web.other.test"); }), REFUSED);
  Json other_host = bootstrap_answer(true);
  for (const char* name : {"user_center", "purchase", "renew"}) other_host["links"][name] = "https://web.other.test/";
  EXPECT_EQ(outcome([&] { parse_bootstrap(other_host, true, "web.other.test"); }), ACCEPTED);

  Json entitlement_extra = bootstrap_answer(true);
  entitlement_extra["entitlement"]["plan"] = "year";
  EXPECT_EQ(bootstrap_outcome(entitlement_extra, true), REFUSED);
  Json links_missing = bootstrap_answer(true);
  links_missing["links"].erase("renew");
  EXPECT_EQ(bootstrap_outcome(links_missing, true), REFUSED);
}

}  // namespace
}  // namespace kovra
