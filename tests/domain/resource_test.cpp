/*
 * Tests the resource value types: video and image candidates, transfer and relay grants, analysis
 * results and releases, and the media enumerations' text forms. Builders return valid Fields. Each
 * test changes a field and compares outcome() with the expected message, and double faults fix the
 * order of the checks. Secrets wrapped in TransferTicket, AnalysisReceipt and RelayToken must
 * never appear in repr or streamed output.
 */
#include "app/domain/resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/domain/value_errors.h"
#include "tests/domain/value_outcome.h"

namespace kovra {
namespace {

using testing::values::outcome;
using testing::values::repeat;

// The zero offset matters because transfer and relay grants refuse any other offset.
const DateTime UTC_EXPIRY(2024, 5, 1, 9, 0, 0, 0, 0);

VideoCandidate::Fields video_fields() {
  return {.candidate_id = "v1",
          .transfer_handle = TransferTicket("handle-secret"),
          .quality_label = "1080p",
          .is_original = true,
          .width = 1920,
          .height = 1080,
          .bitrate_bps = 4'000'000,
          .size_bytes = 12'345,
          .source_order = 0};
}

ImageCandidate::Fields image_fields() {
  return {.candidate_id = "i1", .transfer_handle = TransferTicket("image-handle"), .ordinal = 0, .size_bytes = 99};
}

// Satisfies limit = used + remaining: 10 = 1 + 9.
QuotaSnapshot some_quota() { return QuotaSnapshot({.scope = QuotaScope::SUBSCRIBER_DAILY, .limit = 10, .used = 1, .remaining = 9}); }

// The caller picks the kind and which candidate lists are filled, so the kind rules can be tested
// on their own.
AnalysisResult::Fields result_fields(MediaKind kind, bool with_videos, bool with_images) {
  AnalysisResult::Fields fields{.request_id = "0f8fad5b-d9cb-469f-a165-70867728950e",
                                .analysis_receipt = AnalysisReceipt("receipt-secret"),
                                .kind = kind,
                                .videos = {},
                                .images = {},
                                .ticket_expires_at = UTC_EXPIRY,
                                .quota = some_quota(),
                                .display_quota = some_quota(),
                                .permanent_quota = some_quota()};
  if (with_videos) fields.videos.emplace_back(video_fields());
  if (with_images) fields.images.emplace_back(image_fields());
  return fields;
}

// The target equals RELAY_TARGET_URL exactly and the binding is 64 lowercase characters, both of
// which the relay checks require.
RelayGrant::Fields relay_fields() {
  return {.target_url = std::string(RELAY_TARGET_URL),
          .expires_at = UTC_EXPIRY,
          .relay_token = RelayToken("relay.token_value-1"),
          .source_binding = std::string(64, 'a')};
}

// Ids hold 1 to 128 characters counted as characters, so 128 multi-byte characters pass. Video and
// image candidates share the rule and the message.
TEST(Candidates, IdentifierLengthInCharacters) {
  const char* invalid = "invalid candidate identifier";
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {std::string(128, 'c'), "accepted"},
           {repeat("候", 128), "accepted"},
           {std::string(129, 'c'), invalid},
           {"", invalid}}) {
    auto video = video_fields();
    video.candidate_id = id;
    EXPECT_EQ(outcome([&] { VideoCandidate{video}; }), expected);
    auto image = image_fields();
    image.candidate_id = id;
    EXPECT_EQ(outcome([&] { ImageCandidate{image}; }), expected);
  }
}

// The label may be empty and holds at most 64 characters.
TEST(Candidates, QualityLabelLength) {
  for (const auto& [label, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "accepted"}, {repeat("清", 64), "accepted"}, {std::string(65, 'q'), "quality label exceeds the allowed size"}}) {
    auto video = video_fields();
    video.quality_label = label;
    EXPECT_EQ(outcome([&] { VideoCandidate{video}; }), expected);
  }
}

// Each numeric field is tried alone through a member pointer. Zero passes, and -1 fails with one
// message shared by every field.
TEST(Candidates, EveryNumberMustBeNonNegativeWithOneMessage) {
  const std::string negative = "resource numeric values cannot be negative";
  std::vector<std::int64_t VideoCandidate::Fields::*> video_numbers{
      &VideoCandidate::Fields::width, &VideoCandidate::Fields::height, &VideoCandidate::Fields::bitrate_bps,
      &VideoCandidate::Fields::size_bytes, &VideoCandidate::Fields::source_order};
  for (auto field : video_numbers) {
    auto video = video_fields();
    video.*field = 0;
    EXPECT_EQ(outcome([&] { VideoCandidate{video}; }), "accepted");
    video.*field = -1;
    EXPECT_EQ(outcome([&] { VideoCandidate{video}; }), negative);
  }
  for (auto field : {&ImageCandidate::Fields::ordinal, &ImageCandidate::Fields::size_bytes}) {
    auto image = image_fields();
    image.*field = 0;
    EXPECT_EQ(outcome([&] { ImageCandidate{image}; }), "accepted");
    image.*field = -1;
    EXPECT_EQ(outcome([&] { ImageCandidate{image}; }), negative);
  }
  // With both an empty id and a negative width, the id is reported, so it is checked before the
  // numbers.
  auto both_wrong = video_fields();
  both_wrong.candidate_id = "";
  both_wrong.width = -1;
  EXPECT_EQ(outcome([&] { VideoCandidate{both_wrong}; }), "invalid candidate identifier");
}

// The target must be non-empty, at most 8192 bytes and free of NUL. The first case is 20 + 8172 =
// 8192. Scheme and a past expiry are not checked. 17:00+08:00 is the same instant as UTC_EXPIRY
// yet is refused, so the offset itself must be zero. An empty target with a naive expiry reports
// the target first.
TEST(TransferGrant, ChecksAddressThenUtcExpiry) {
  const char* bad_target = "invalid transfer target";
  const char* not_utc = "transfer expiry must be UTC";
  const struct {
    std::string url;
    DateTime expiry;
    std::string expected;
  } cases[] = {
      {"https://cdn.example/" + std::string(8192 - 20, 'x'), UTC_EXPIRY, "accepted"},
      {"ftp://anything-goes", DateTime(2001, 1, 1, 0, 0, 0, 0, 0), "accepted"},  // expired and odd scheme
      {std::string(8193, 'x'), UTC_EXPIRY, bad_target},
      {"", UTC_EXPIRY, bad_target},
      {std::string("https://a\0b", 11), UTC_EXPIRY, bad_target},
      {"", DateTime(2024, 5, 1, 9), bad_target},
      {"https://cdn.example/v", DateTime(2024, 5, 1, 9), not_utc},
      {"https://cdn.example/v", DateTime(2024, 5, 1, 17, 0, 0, 0, 8 * 3600), not_utc},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { TransferGrant(c.url, c.expiry); }), c.expected) << c.url.size();
  }
}

// The target must match exactly, so a trailing "/" or a query is refused. That is reported even
// when the binding is also bad.
TEST(RelayGrant, TargetIsTheFixedRelayEndpoint) {
  EXPECT_EQ(RELAY_TARGET_URL, std::string("https://") + build::API_HOST + "/media/downloader/v1/relay");
  EXPECT_EQ(outcome([] { RelayGrant{relay_fields()}; }), "accepted");

  // The target is checked before everything else.
  for (const char* suffix : {"/", "?a=1"}) {
    auto fields = relay_fields();
    fields.target_url += suffix;
    fields.source_binding = "bad";
    EXPECT_EQ(outcome([&] { RelayGrant{fields}; }), "invalid relay target") << suffix;
  }
}

// An upper-case letter, 63 or 65 characters or a trailing newline in the binding, or a naive or
// non-zero-offset expiry, all give the same message.
TEST(RelayGrant, ExpiryAndBindingShareOneMessage) {
  std::vector<RelayGrant::Fields> refused;
  for (const std::string& binding : {"A" + std::string(63, 'a'), std::string(63, 'a'), std::string(65, 'a'),
                                     std::string(64, 'a') + "\n"}) {
    refused.push_back(relay_fields());
    refused.back().source_binding = binding;
  }
  refused.push_back(relay_fields());
  refused.back().expires_at = DateTime(2024, 5, 1, 9);
  refused.push_back(relay_fields());
  refused.back().expires_at = DateTime(2024, 5, 1, 17, 0, 0, 0, 8 * 3600);
  for (const auto& fields : refused) {
    EXPECT_EQ(outcome([&] { RelayGrant{fields}; }), "invalid relay grant") << fields.source_binding;
  }
}

// Both repr and operator<< print only the type name with <redacted>, hiding the target URL and its
// signature.
TEST(Grants, TextFormsAreFixed) {
  const TransferGrant transfer("https://cdn.example/secret-path?sig=abc", UTC_EXPIRY);
  EXPECT_EQ(transfer.repr(), "TransferGrant(<redacted>)");
  std::ostringstream printed;
  printed << transfer << " " << RelayGrant(relay_fields());
  EXPECT_EQ(printed.str(), "TransferGrant(<redacted>) RelayGrant(<redacted>)");
}

// The request id holds 1 to 64 characters, and the title up to 180 characters with no NUL. With an
// empty id and no candidates, the id is reported, so it is checked before the kind rules.
TEST(AnalysisResult, IdentifierAndTitleLimits) {
  const struct {
    std::string request_id;
    std::string title;
    std::string expected;
  } cases[] = {
      {std::string(64, 'r'), "", "accepted"},
      {"r", repeat("标", 180), "accepted"},
      {std::string(65, 'r'), "", "invalid request identifier"},
      {"r", repeat("标", 181), "invalid analysis title"},
      {"r", std::string("a\0b", 3), "invalid analysis title"},
  };
  for (const auto& c : cases) {
    auto fields = result_fields(MediaKind::VIDEO, true, false);
    fields.request_id = c.request_id;
    fields.title = c.title;
    EXPECT_EQ(outcome([&] { AnalysisResult{fields}; }), c.expected) << c.request_id.size();
  }
  auto empty_everything = result_fields(MediaKind::MIXED, false, false);
  empty_everything.request_id = "";
  EXPECT_EQ(outcome([&] { AnalysisResult{empty_everything}; }), "invalid request identifier");
}

// VIDEO needs at least one video and IMAGE at least one image, while MIXED needs both. Extra
// candidates of the other kind are allowed.
TEST(AnalysisResult, KindNamesTheCandidatesItNeeds) {
  const std::string video_needed = "video analysis result requires a video candidate";
  const std::string image_needed = "image analysis result requires an image candidate";
  const std::string mixed_needed = "mixed analysis result requires video and image candidates";
  const struct {
    MediaKind kind;
    bool videos, images;
    std::string expected;
  } cases[] = {
      {MediaKind::VIDEO, true, false, "accepted"},  {MediaKind::VIDEO, true, true, "accepted"},
      {MediaKind::VIDEO, false, true, video_needed}, {MediaKind::IMAGE, false, true, "accepted"},
      {MediaKind::IMAGE, true, true, "accepted"},   {MediaKind::IMAGE, true, false, image_needed},
      {MediaKind::MIXED, true, true, "accepted"},   {MediaKind::MIXED, true, false, mixed_needed},
      {MediaKind::MIXED, false, true, mixed_needed}, {MediaKind::MIXED, false, false, mixed_needed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { AnalysisResult{result_fields(c.kind, c.videos, c.images)}; }), c.expected)
        << to_text(c.kind) << c.videos << c.images;
  }
}

// rfind(prefix, 0) == 0 checks that the text starts with prefix. Nested candidates show their
// handle only as a redacted TransferTicket. AnalysisRelease prints its flag as True.
TEST(ResourceRecords, TextFormsListFieldsButNoSecret) {
  const AnalysisResult result(result_fields(MediaKind::MIXED, true, true));
  const std::string text = result.repr();
  EXPECT_EQ(text.rfind("AnalysisResult(request_id='0f8fad5b-d9cb-469f-a165-70867728950e', "
                       "analysis_receipt=AnalysisReceipt(<redacted>), kind='mixed', videos=[VideoCandidate(",
                       0),
            0u);
  EXPECT_NE(text.find("transfer_handle=TransferTicket(<redacted>)"), std::string::npos);
  for (const char* secret : {"receipt-secret", "handle-secret", "image-handle"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  const AnalysisRelease release({.released = true,
                                 .quota = some_quota(),
                                 .display_quota = some_quota(),
                                 .permanent_quota = some_quota()});
  EXPECT_EQ(release.repr().rfind("AnalysisRelease(released=True, quota=QuotaSnapshot(", 0), 0u);
}

// Texts are matched exactly and by case. The enumerator name and its text differ, as with
// INTEGRITY and "media_integrity".
TEST(ResourceRecords, EnumerationsMatchExactValueTexts) {
  EXPECT_EQ(from_text<MediaFailureReason>("media_integrity"), MediaFailureReason::INTEGRITY);
  EXPECT_EQ(to_text(MediaFailureReason::FORBIDDEN), "media_forbidden");
  EXPECT_THROW(from_text<MediaFailureReason>("integrity"), InvalidValue);
  EXPECT_EQ(from_text<MediaKind>("mixed"), MediaKind::MIXED);
  EXPECT_THROW(from_text<MediaKind>("Video"), InvalidValue);
}

// Equality reaches into nested candidates, so a different wrapped handle makes two results
// unequal.
TEST(ResourceRecords, EqualWhenAllFieldsAreEqual) {
  EXPECT_EQ(AnalysisResult(result_fields(MediaKind::VIDEO, true, false)),
            AnalysisResult(result_fields(MediaKind::VIDEO, true, false)));
  auto other_handle = result_fields(MediaKind::VIDEO, false, false);
  auto video = video_fields();
  video.transfer_handle = TransferTicket("another-handle");
  other_handle.videos.emplace_back(video);
  EXPECT_NE(AnalysisResult(result_fields(MediaKind::VIDEO, true, false)), AnalysisResult(other_handle));
  EXPECT_EQ(RelayGrant(relay_fields()), RelayGrant(relay_fields()));
}

}  // namespace
}  // namespace kovra
