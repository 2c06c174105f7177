#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/contracts.h"
#include "tests/api/answer_outcome.h"

namespace kovra {
namespace {

using testing::json_of;
using testing::outcome;

constexpr const char* ACCEPTED = "accepted";
constexpr const char* REFUSED = "protocol error";
constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

Json video(std::string id, int source_order = 0) {
  Json candidate = json_of(R"({"transfer_handle": "vh", "quality_label": "1080p", "is_original": true,
                               "width": 1920, "height": 1080, "bitrate_bps": 4000000, "size_bytes": 1234})");
  candidate["candidate_id"] = std::move(id);
  candidate["transfer_handle"] = "handle-" + candidate["candidate_id"].get<std::string>();
  candidate["source_order"] = source_order;
  return candidate;
}

Json image(std::string id, int ordinal = 0) {
  Json candidate = json_of(R"({"size_bytes": 99})");
  candidate["candidate_id"] = std::move(id);
  candidate["transfer_handle"] = "handle-" + candidate["candidate_id"].get<std::string>();
  candidate["ordinal"] = ordinal;
  return candidate;
}

enum class Form { CURRENT, OLDER };

// The quota members of an analysis or release answer, without reset times.
void add_figures(Json& answer, Form form, bool signed_in) {
  if (form == Form::OLDER) {
    answer["quota"] = json_of(R"({"scope": "subscriber_daily", "limit": 10, "used": 3, "remaining": 7})");
    return;
  }
  answer["schema_version"] = 3;
  answer["reserved_quota"] = json_of(R"({"scope": "account_lifetime", "limit": 5, "used": 2, "remaining": 3})");
  answer["display_quota"] = json_of(R"({"scope": "subscriber_daily", "limit": 10, "used": 3, "remaining": 7})");
  answer["permanent_quota"] = signed_in
                                  ? json_of(R"({"scope": "account_lifetime", "limit": 5, "used": 2, "remaining": 3})")
                                  : json_of(R"({"scope": "none", "limit": 0, "used": 0, "remaining": 0})");
}

Json analysis_answer(Form form = Form::CURRENT, bool signed_in = true) {
  Json answer = json_of(R"({"analysis_receipt": "receipt-1", "kind": "video",
                            "ticket_expires_at": "2024-05-01T10:00:00+08:00"})");
  answer["request_id"] = REQUEST_ID;
  answer["videos"] = Json::array({video("v1", 2), video("v2", 1)});
  answer["images"] = Json::array();
  add_figures(answer, form, signed_in);
  return answer;
}

std::string analysis_outcome(const Json& answer, bool expected_authenticated = true) {
  return outcome([&] { parse_analysis(answer, REQUEST_ID, expected_authenticated); });
}

TEST(AnalysisAnswer, ReadsACurrentAnswerInOrder) {
  Json answer = analysis_answer();
  answer["title"] = "标题 with spaces ";
  answer["images"] = Json::array({image("i1", 1), image("i0", 0)});
  const AnalysisResult result = parse_analysis(answer, REQUEST_ID, true);
  EXPECT_EQ(result.request_id(), REQUEST_ID);
  EXPECT_EQ(result.analysis_receipt().reveal(), "receipt-1");
  EXPECT_EQ(result.kind(), MediaKind::VIDEO);
  EXPECT_EQ(result.title(), "标题 with spaces ");
  EXPECT_EQ(result.ticket_expires_at(), DateTime(2024, 5, 1, 10, 0, 0, 0, 8 * 3600));
  ASSERT_EQ(result.videos().size(), 2u);
  EXPECT_EQ(result.videos()[0], VideoCandidate({.candidate_id = "v1",
                                                .transfer_handle = TransferTicket("handle-v1"),
                                                .quality_label = "1080p",
                                                .is_original = true,
                                                .width = 1920,
                                                .height = 1080,
                                                .bitrate_bps = 4000000,
                                                .size_bytes = 1234,
                                                .source_order = 2}));
  EXPECT_EQ(result.videos()[1].candidate_id(), "v2");
  ASSERT_EQ(result.images().size(), 2u);
  EXPECT_EQ(
      result.images()[0],
      ImageCandidate(
          {.candidate_id = "i1", .transfer_handle = TransferTicket("handle-i1"), .ordinal = 1, .size_bytes = 99}));
  // Reserved, shown and permanent figures each come from their own member.
  EXPECT_EQ(result.quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(result.display_quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  EXPECT_EQ(result.permanent_quota(),
            QuotaSnapshot({.scope = QuotaScope::ACCOUNT_LIFETIME, .limit = 5, .used = 2, .remaining = 3}));
}

TEST(AnalysisAnswer, OlderFormRepeatsItsOneFigure) {
  for (bool authenticated : {true, false}) {
    const AnalysisResult result = parse_analysis(analysis_answer(Form::OLDER), REQUEST_ID, authenticated);
    EXPECT_EQ(result.quota(), result.display_quota());
    EXPECT_EQ(result.quota().limit(), 10);
    EXPECT_EQ(result.permanent_quota(),
              QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0}));
    EXPECT_EQ(result.title(), "");
  }
}

TEST(AnalysisAnswer, MemberSetsFollowTheForm) {
  Json empty_title = analysis_answer();
  empty_title["title"] = "";
  EXPECT_EQ(analysis_outcome(empty_title), ACCEPTED);

  Json null_title = analysis_answer();
  null_title["title"] = nullptr;
  Json long_title = analysis_answer();
  long_title["title"] = std::string(181, 't');
  Json older_with_null_version = analysis_answer(Form::OLDER);
  older_with_null_version["schema_version"] = nullptr;
  Json current_with_quota = analysis_answer();
  Json daily = current_with_quota["display_quota"];  // a copy: inserting "quota" may move the members
  current_with_quota["quota"] = std::move(daily);
  Json current_without_permanent = analysis_answer();
  current_without_permanent.erase("permanent_quota");
  Json figures_with_reset_time = analysis_answer();
  figures_with_reset_time["display_quota"]["resets_at"] = nullptr;
  Json extra_member = analysis_answer();
  extra_member["source"] = "web";
  Json videos_not_array = analysis_answer();
  videos_not_array["videos"] = video("v1");
  Json images_null = analysis_answer();
  images_null["images"] = nullptr;
  // A request sent without a session must not come back with a signed-in permanent figure.
  const Json signed_in_figure_for_anonymous = analysis_answer(Form::CURRENT, true);

  for (const Json& answer :
       {null_title, long_title, older_with_null_version, current_with_quota, current_without_permanent,
        figures_with_reset_time, extra_member, videos_not_array, images_null, Json(REQUEST_ID)}) {
    EXPECT_EQ(analysis_outcome(answer), REFUSED) << answer.dump().substr(0, 160);
  }
  EXPECT_EQ(analysis_outcome(signed_in_figure_for_anonymous, false), REFUSED);
  EXPECT_EQ(analysis_outcome(analysis_answer(Form::CURRENT, false), false), ACCEPTED);
}

TEST(AnalysisAnswer, BelongsToTheRequestThatWasSent) {
  EXPECT_EQ(outcome([] { parse_analysis(analysis_answer(), "0F8FAD5B-D9CB-469F-A165-70867728950E", true); }), REFUSED);
  EXPECT_EQ(outcome([] { parse_analysis(analysis_answer(), std::string(REQUEST_ID) + " ", true); }), REFUSED);

  // Even an echo of the expected id is refused when it breaks the id's bounds.
  const std::string long_id(65, 'r');
  Json answer = analysis_answer();
  answer["request_id"] = long_id;
  EXPECT_EQ(outcome([&] { parse_analysis(answer, long_id, true); }), REFUSED);
}

TEST(AnalysisAnswer, CandidateListsAreBounded) {
  const auto with_lists = [](int videos, int images) {
    Json answer = analysis_answer();
    answer["kind"] = "mixed";
    answer["videos"] = Json::array();
    answer["images"] = Json::array();
    for (int i = 0; i < videos; ++i) answer["videos"].push_back(video("v" + std::to_string(i)));
    for (int i = 0; i < images; ++i) answer["images"].push_back(image("i" + std::to_string(i)));
    return answer;
  };
  EXPECT_EQ(analysis_outcome(with_lists(128, 1024)), ACCEPTED);
  EXPECT_EQ(analysis_outcome(with_lists(129, 1)), REFUSED);
  EXPECT_EQ(analysis_outcome(with_lists(1, 1025)), REFUSED);
}

TEST(AnalysisAnswer, CandidateIdsAreUniqueAcrossBothLists) {
  Json shared_id = analysis_answer();
  shared_id["images"] = Json::array({image("v1")});
  EXPECT_EQ(analysis_outcome(shared_id), REFUSED);
  Json repeated_video = analysis_answer();
  repeated_video["videos"].push_back(video("v2"));
  EXPECT_EQ(analysis_outcome(repeated_video), REFUSED);

  // Order numbers are the source's own and need not be unique.
  Json same_order = analysis_answer();
  same_order["videos"] = Json::array({video("a", 1), video("b", 1)});
  same_order["images"] = Json::array({image("c", 0), image("d", 0)});
  EXPECT_EQ(analysis_outcome(same_order), ACCEPTED);
}

TEST(AnalysisAnswer, KindMustBeBackedByCandidates) {
  struct Case {
    const char* kind;
    int videos;
    int images;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"video", 1, 0, ACCEPTED}, {"video", 1, 1, ACCEPTED}, {"video", 0, 1, REFUSED}, {"image", 0, 1, ACCEPTED},
      {"image", 1, 0, REFUSED},  {"mixed", 1, 1, ACCEPTED}, {"mixed", 1, 0, REFUSED}, {"mixed", 0, 1, REFUSED},
      {"video", 0, 0, REFUSED},  {"Video", 1, 0, REFUSED},  {"audio", 1, 0, REFUSED},
  };
  for (const auto& c : cases) {
    Json answer = analysis_answer();
    answer["kind"] = c.kind;
    answer["videos"] = Json::array();
    answer["images"] = Json::array();
    if (c.videos) answer["videos"].push_back(video("v"));
    if (c.images) answer["images"].push_back(image("i"));
    EXPECT_EQ(analysis_outcome(answer), c.expected) << c.kind << " " << c.videos << "/" << c.images;
  }
}

TEST(AnalysisAnswer, CandidateMembersAreTyped) {
  const auto with_video_member = [](const char* name, Json member) {
    Json answer = analysis_answer();
    answer["videos"][0][name] = std::move(member);
    return answer;
  };
  const std::vector<std::pair<Json, const char*>> cases = {
      {with_video_member("quality_label", ""), ACCEPTED},
      {with_video_member("quality_label", std::string(65, 'q')), REFUSED},
      {with_video_member("candidate_id", ""), REFUSED},
      {with_video_member("candidate_id", std::string(129, 'c')), REFUSED},
      {with_video_member("transfer_handle", ""), REFUSED},
      {with_video_member("transfer_handle", std::string(8193, 'h')), REFUSED},
      {with_video_member("width", 1.5), REFUSED},
      {with_video_member("width", -1), REFUSED},
      {with_video_member("width", true), REFUSED},
      {with_video_member("is_original", 1), REFUSED},
      {with_video_member("size_bytes", "1234"), REFUSED},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(analysis_outcome(answer), expected) << answer["videos"][0].dump().substr(0, 160);
  }
  Json video_extra = analysis_answer();
  video_extra["videos"][0]["codec"] = "h264";
  EXPECT_EQ(analysis_outcome(video_extra), REFUSED);
  Json image_missing = analysis_answer();
  Json bare_image = image("i1");
  bare_image.erase("ordinal");
  image_missing["images"].push_back(bare_image);
  EXPECT_EQ(analysis_outcome(image_missing), REFUSED);
}

Json release_answer(Form form, bool released = true, bool signed_in = true) {
  Json answer = Json::object();
  answer["released"] = released;
  add_figures(answer, form, signed_in);
  return answer;
}

TEST(ReleaseAnswer, ReadsBothFormsAndBothOutcomes) {
  const AnalysisRelease current = parse_release(release_answer(Form::CURRENT, false), true);
  EXPECT_FALSE(current.released());
  EXPECT_EQ(current.quota().scope(), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(current.display_quota().scope(), QuotaScope::SUBSCRIBER_DAILY);
  EXPECT_EQ(current.permanent_quota().scope(), QuotaScope::ACCOUNT_LIFETIME);

  const AnalysisRelease older = parse_release(release_answer(Form::OLDER), false);
  EXPECT_TRUE(older.released());
  EXPECT_EQ(older.quota(), older.display_quota());
  EXPECT_EQ(older.permanent_quota().scope(), QuotaScope::NONE);

  Json released_zero = release_answer(Form::OLDER);
  released_zero["released"] = 0;
  Json older_with_version = release_answer(Form::OLDER);
  older_with_version["schema_version"] = 2;
  Json current_extra = release_answer(Form::CURRENT);
  current_extra["request_id"] = REQUEST_ID;
  for (const Json& answer : {released_zero, older_with_version, current_extra}) {
    EXPECT_EQ(outcome([&] { parse_release(answer, true); }), REFUSED) << answer.dump();
  }
  EXPECT_EQ(outcome([] { parse_release(release_answer(Form::CURRENT, true, true), false); }), REFUSED);
  EXPECT_EQ(outcome([] { parse_release(release_answer(Form::CURRENT, true, false), false); }), ACCEPTED);
}

}  // namespace
}  // namespace kovra
