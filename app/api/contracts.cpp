/*
 * Implements the backend answer parsers. Each parser first fixes the exact member set with
 * exact_members. Where an operation has two answer forms, is_current_schema chooses between the
 * current and older sets. Each parser then reads the members through the answer_rules checkers
 * inside refusing_as_protocol_error, so failures of records, enum lookups and parsers all surface
 * as ProtocolError. Helpers in the anonymous namespace read the shared parts: subject id,
 * entitlement, links, quota figures and media candidates. The two grant parsers compare the
 * answer's expiry with a reference time.
 */
#include "app/api/contracts.h"

#include <QChar>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/api/answer_rules.h"
#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {

using namespace answer_rules;

namespace {

// Text bounds are in code points, as read_text counts them. The ticket lifetime is in seconds,
// matching "expires_in", and the grant lifetimes are in microseconds, matching differences of
// unix_us.
constexpr std::size_t kSessionTokenMaximum = 16384;
constexpr std::size_t kTicketMaximum = 8192;
constexpr std::int64_t kTicketLifetimeSeconds = 120;
constexpr std::size_t kEmailMaximum = 320;
constexpr std::size_t kSubjectIdMaximum = 32;
constexpr std::size_t kModeMaximum = 32;
constexpr std::size_t kRequestIdMaximum = 64;
constexpr std::size_t kReceiptMaximum = 16384;
constexpr std::size_t kKindMaximum = 16;
constexpr std::size_t kTitleMaximum = 180;
constexpr std::size_t kVideosMaximum = 128;
constexpr std::size_t kImagesMaximum = 1024;
constexpr std::size_t kCandidateIdMaximum = 128;
constexpr std::size_t kHandleMaximum = 8192;
constexpr std::size_t kQualityLabelMaximum = 64;
constexpr std::size_t kTransferTargetMaximum = 8192;
constexpr std::size_t kRelayTargetMaximum = 128;
constexpr std::size_t kRelayTokenMaximum = 8192;
constexpr std::size_t kSourceBindingMaximum = 64;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kTransferLifetimeUs = 10 * 60 * kMicrosPerSecond;
constexpr std::int64_t kRelayLifetimeUs = 120 * kMicrosPerSecond;
constexpr std::int64_t kLastRepresentableMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

// The current answer form carries "schema_version" 3; everything else, a
// non-object included, is read as the older form, whose member sets do not
// hold "schema_version" at all (so 2, null or "3" is refused there).
bool is_current_schema(const Json& value) {
  // A non-object is sent down the older-form path, where exact_members refuses it.
  if (!value.is_object()) return false;
  const auto member = value.find("schema_version");
  std::int64_t version = 0;
  // The version must be an integer equal to 3. A value json::is_integer rejects, such as 3.0,
  // makes the answer be checked against the older member set, which has no "schema_version", so it
  // is refused there.
  return member != value.end() && json::is_integer(*member) && json::get_int64(*member, version) && version == 3;
}

// Empty, or digits of any script (Unicode numeric type Decimal or Digit);
// a signed-out answer has none.
std::string read_subject_id(const Json& value, bool expected_authenticated) {
  const std::string& subject_id = read_text(value, kSubjectIdMaximum, EmptyText::ALLOWED);
  // An empty id is returned before the sign-in check, so both signed-in and signed-out answers may
  // carry one.
  if (subject_id.empty()) return subject_id;
  if (!expected_authenticated) throw ProtocolError();
  const auto code_points = text::decode_utf8(subject_id);
  if (!code_points) throw ProtocolError();
  for (char32_t code_point : *code_points) {
    // digitValue gives -1 for any character that is not a digit, so one letter refuses the whole
    // id. Arabic-Indic digits pass as well as ASCII ones.
    if (QChar::digitValue(code_point) < 0) throw ProtocolError();
  }
  return subject_id;
}

EntitlementSnapshot read_entitlement(const Json& entitlement) {
  // The mode text must name an EntitlementMode member, or from_text refuses it.
  const EntitlementMode mode = from_text<EntitlementMode>(read_text(entitlement.at("mode"), kModeMaximum));
  const bool active = read_boolean(entitlement.at("active"));
  return EntitlementSnapshot(mode, active, read_optional_date_time(entitlement.at("expires_at")));
}

FirstPartyLinks read_links(const Json& links, std::string_view web_host) {
  // All three links are checked against the same host, so one foreign link refuses the whole
  // bootstrap.
  std::string user_center = read_first_party_link(links.at("user_center"), web_host);
  std::string purchase = read_first_party_link(links.at("purchase"), web_host);
  std::string renew = read_first_party_link(links.at("renew"), web_host);
  return FirstPartyLinks(
      {.user_center = std::move(user_center), .purchase = std::move(purchase), .renew = std::move(renew)});
}

// The reserved, shown and permanent figures. The older form fills the first two with the same
// snapshot.
struct QuotaFigures {
  QuotaSnapshot quota;
  QuotaSnapshot display_quota;
  QuotaSnapshot permanent_quota;
};

// The three figures of an analysis or release answer, whose quota objects
// carry no reset time. The older form has one figure, shown and reserved alike.
QuotaFigures read_analysis_figures(const Json& value, bool current_schema, bool expected_authenticated) {
  if (!current_schema) {
    QuotaSnapshot quota = read_display_quota(value.at("quota"), ResetsAt::ABSENT);
    // The single older quota object must have the daily subscriber scope, because
    // read_display_quota checks it, and it counts as both the reserved and the shown figure.
    return {quota, quota, unavailable_permanent_quota()};
  }
  // The reserved figure only goes through read_quota, so any scope the record accepts passes for
  // it.
  QuotaSnapshot reserved = read_quota(value.at("reserved_quota"), ResetsAt::ABSENT);
  QuotaSnapshot display = read_display_quota(value.at("display_quota"), ResetsAt::ABSENT);
  QuotaSnapshot permanent = read_permanent_quota(value.at("permanent_quota"), ResetsAt::ABSENT, expected_authenticated);
  return {std::move(reserved), std::move(display), std::move(permanent)};
}

VideoCandidate read_video(const Json& value) {
  exact_members(value, {"candidate_id", "transfer_handle", "quality_label", "is_original", "width", "height",
                        "bitrate_bps", "size_bytes", "source_order"});
  std::string candidate_id = read_text(value.at("candidate_id"), kCandidateIdMaximum);
  TransferTicket handle(read_text(value.at("transfer_handle"), kHandleMaximum));
  // Only the quality label may be empty; candidate_id and transfer_handle need at least one
  // character.
  std::string quality_label = read_text(value.at("quality_label"), kQualityLabelMaximum, EmptyText::ALLOWED);
  const bool is_original = read_boolean(value.at("is_original"));
  const std::int64_t width = read_integer(value.at("width"));
  const std::int64_t height = read_integer(value.at("height"));
  const std::int64_t bitrate_bps = read_integer(value.at("bitrate_bps"));
  const std::int64_t size_bytes = read_integer(value.at("size_bytes"));
  const std::int64_t source_order = read_integer(value.at("source_order"));
  return VideoCandidate({.candidate_id = std::move(candidate_id),
                         .transfer_handle = std::move(handle),
                         .quality_label = std::move(quality_label),
                         .is_original = is_original,
                         .width = width,
                         .height = height,
                         .bitrate_bps = bitrate_bps,
                         .size_bytes = size_bytes,
                         .source_order = source_order});
}

ImageCandidate read_image(const Json& value) {
  exact_members(value, {"candidate_id", "transfer_handle", "ordinal", "size_bytes"});
  std::string candidate_id = read_text(value.at("candidate_id"), kCandidateIdMaximum);
  TransferTicket handle(read_text(value.at("transfer_handle"), kHandleMaximum));
  const std::int64_t ordinal = read_integer(value.at("ordinal"));
  const std::int64_t size_bytes = read_integer(value.at("size_bytes"));
  return ImageCandidate({.candidate_id = std::move(candidate_id),
                         .transfer_handle = std::move(handle),
                         .ordinal = ordinal,
                         .size_bytes = size_bytes});
}

std::int64_t microseconds_between(const DateTime& earlier, const DateTime& later) {
  // Positive when later lies after earlier. Both grant parsers require both ends at offset zero
  // before calling it.
  return later.unix_us() - earlier.unix_us();
}

}  // namespace

LoginSession parse_login(const Json& value) {
  exact_members(value, {"session_token", "expires_at"});
  // The credential is built inside the step, so a refusal by its constructor also becomes a
  // ProtocolError.
  return refusing_as_protocol_error([&] {
    SessionCredential credential(read_text(value.at("session_token"), kSessionTokenMaximum));
    DateTime expires_at = read_date_time(value.at("expires_at"));
    return LoginSession(std::move(credential), std::move(expires_at));
  });
}

void parse_logout(const Json& value) {
  exact_members(value, {"revoked"});
  // A server that did not revoke the session answers with an error, not with false.
  if (!read_boolean(value.at("revoked"))) throw ProtocolError();
}

WebSessionTicket parse_web_session_ticket(const Json& value) {
  exact_members(value, {"ticket", "expires_in"});
  // The lifetime is checked before the ticket text, so 119 or any other value refuses the answer
  // even when the ticket itself is valid.
  if (read_integer(value.at("expires_in")) != kTicketLifetimeSeconds) throw ProtocolError();
  return refusing_as_protocol_error([&] { return WebSessionTicket(read_text(value.at("ticket"), kTicketMaximum)); });
}

AccountSnapshot parse_bootstrap(const Json& value, bool expected_authenticated, std::string_view web_host) {
  // Each form has its own member set, so mixing them, such as "quota" beside "schema_version" 3,
  // is refused.
  const bool current = is_current_schema(value);
  if (current) {
    exact_members(value, {"schema_version", "server_time", "account", "entitlement", "display_quota", "permanent_quota",
                          "links"});
    exact_members(value.at("account"), {"signed_in", "display_email", "subject_id"});
  } else {
    exact_members(value, {"server_time", "account", "entitlement", "quota", "links"});
    exact_members(value.at("account"), {"signed_in", "display_email"});
  }
  const Json& account = value.at("account");
  const Json& entitlement = exact_members(value.at("entitlement"), {"mode", "active", "expires_at"});
  const Json& links = exact_members(value.at("links"), {"user_center", "purchase", "renew"});

  return refusing_as_protocol_error([&] {
    // A signed-out answer to a signed-in request (or the reverse) is a defect,
    // not a sign-out: the session decides what a refused bootstrap means.
    const bool signed_in = read_boolean(account.at("signed_in"));
    if (signed_in != expected_authenticated) throw ProtocolError();
    // In the older form the subject id is empty. In the current form a non-empty one is refused
    // for a signed-out request.
    std::string subject_id = current ? read_subject_id(account.at("subject_id"), expected_authenticated) : "";
    DateTime server_time = read_date_time(value.at("server_time"));
    std::string display_email = read_text(account.at("display_email"), kEmailMaximum, EmptyText::ALLOWED);
    EntitlementSnapshot entitlement_snapshot = read_entitlement(entitlement);
    // Bootstrap quota objects must carry "resets_at", unlike those of analysis and release
    // answers. The current form takes the shown figure from "display_quota".
    QuotaSnapshot quota = read_display_quota(value.at(current ? "display_quota" : "quota"), ResetsAt::PRESENT);
    QuotaSnapshot permanent_quota =
        current ? read_permanent_quota(value.at("permanent_quota"), ResetsAt::PRESENT, expected_authenticated)
                : unavailable_permanent_quota();
    FirstPartyLinks first_party_links = read_links(links, web_host);
    return AccountSnapshot({.server_time = std::move(server_time),
                            .signed_in = signed_in,
                            .display_email = std::move(display_email),
                            .entitlement = std::move(entitlement_snapshot),
                            .quota = std::move(quota),
                            .permanent_quota = std::move(permanent_quota),
                            .links = std::move(first_party_links),
                            .subject_id = std::move(subject_id)});
  });
}

AnalysisResult parse_analysis(const Json& value, std::string_view expected_request_id, bool expected_authenticated) {
  const bool current = is_current_schema(value);
  std::vector<std::string_view> names{"request_id", "analysis_receipt", "kind",
                                      "videos",     "images",           "ticket_expires_at"};
  // "title" joins the expected names only when it is present, so it is optional while every other
  // member is required.
  if (value.is_object() && value.contains("title")) names.push_back("title");
  if (current) {
    names.insert(names.end(), {"schema_version", "reserved_quota", "display_quota", "permanent_quota"});
  } else {
    names.push_back("quota");
  }
  exact_members(value, names);

  // An answer meant for another request is refused before anything else is read.
  const Json& request_id = value.at("request_id");
  // The id is compared byte for byte before read_text bounds it, so an id that differs only in
  // letter case is refused.
  if (!request_id.is_string() || request_id.get_ref<const std::string&>() != expected_request_id) {
    throw ProtocolError();
  }
  const Json& videos = value.at("videos");
  const Json& images = value.at("images");
  if (!videos.is_array() || !images.is_array()) throw ProtocolError();
  // Counted before any element is read, so an oversized answer costs no per-element work.
  if (videos.size() > kVideosMaximum || images.size() > kImagesMaximum) throw ProtocolError();

  return refusing_as_protocol_error([&] {
    std::vector<VideoCandidate> video_candidates;
    video_candidates.reserve(videos.size());
    for (const Json& video : videos) video_candidates.push_back(read_video(video));
    std::vector<ImageCandidate> image_candidates;
    image_candidates.reserve(images.size());
    for (const Json& image : images) image_candidates.push_back(read_image(image));

    // Videos and images share one id space: a grant is asked for by id alone.
    std::unordered_set<std::string_view> candidate_ids;
    for (const auto& video : video_candidates) {
      // A repeated id makes insert report false, so an image that reuses a video's id is refused
      // just like two videos sharing one.
      if (!candidate_ids.insert(video.candidate_id()).second) throw ProtocolError();
    }
    for (const auto& image : image_candidates) {
      if (!candidate_ids.insert(image.candidate_id()).second) throw ProtocolError();
    }

    QuotaFigures figures = read_analysis_figures(value, current, expected_authenticated);
    // The id already equals expected_request_id; this read adds the 64-character bound and the NUL
    // check.
    std::string checked_request_id = read_text(request_id, kRequestIdMaximum);
    AnalysisReceipt receipt(read_text(value.at("analysis_receipt"), kReceiptMaximum));
    const MediaKind kind = from_text<MediaKind>(read_text(value.at("kind"), kKindMaximum));
    DateTime ticket_expires_at = read_date_time(value.at("ticket_expires_at"));
    // An absent title and an empty one both give an empty string.
    std::string title =
        value.contains("title") ? read_text(value.at("title"), kTitleMaximum, EmptyText::ALLOWED) : std::string();

    // The record ties the kind to the candidates it requires.
    return AnalysisResult({.request_id = std::move(checked_request_id),
                           .analysis_receipt = std::move(receipt),
                           .kind = kind,
                           .videos = std::move(video_candidates),
                           .images = std::move(image_candidates),
                           .ticket_expires_at = std::move(ticket_expires_at),
                           .quota = std::move(figures.quota),
                           .display_quota = std::move(figures.display_quota),
                           .permanent_quota = std::move(figures.permanent_quota),
                           .title = std::move(title)});
  });
}

AnalysisRelease parse_release(const Json& value, bool expected_authenticated) {
  const bool current = is_current_schema(value);
  if (current) {
    exact_members(value, {"schema_version", "released", "reserved_quota", "display_quota", "permanent_quota"});
  } else {
    exact_members(value, {"released", "quota"});
  }
  return refusing_as_protocol_error([&] {
    QuotaFigures figures = read_analysis_figures(value, current, expected_authenticated);
    // false is a valid answer: the backend had nothing left to release.
    const bool released = read_boolean(value.at("released"));
    return AnalysisRelease({.released = released,
                            .quota = std::move(figures.quota),
                            .display_quota = std::move(figures.display_quota),
                            .permanent_quota = std::move(figures.permanent_quota)});
  });
}

TransferGrant parse_transfer_grant(const Json& value, std::optional<DateTime> now) {
  exact_members(value, {"target_url", "expires_at"});
  // The clock is read once here, so the same reference serves both the offset check and the
  // lifetime bound.
  const DateTime reference = now ? *now : DateTime::now_utc();
  const DateTime expires_at = read_date_time(value.at("expires_at"));
  if (!reference.is_utc()) throw ProtocolError();
  // Written at offset zero, whatever instant another offset would name.
  if (!expires_at.is_utc()) throw ProtocolError();
  // Already expired: unusable, and a fault of the answer.
  const std::int64_t lifetime = microseconds_between(reference, expires_at);
  // Example: a reference of 10:00:00 and an expiry of 10:10:00 give 600,000,000 microseconds,
  // equal to kTransferLifetimeUs, so the grant passes. One microsecond later is refused, and so is
  // an expiry equal to the reference.
  if (lifetime <= 0 || lifetime > kTransferLifetimeUs) throw ProtocolError();
  return refusing_as_protocol_error(
      [&] { return TransferGrant(read_text(value.at("target_url"), kTransferTargetMaximum), expires_at); });
}

RelayGrant parse_relay_grant(const Json& value, std::optional<DateTime> now, std::string_view relay_target_url) {
  exact_members(value, {"target_url", "expires_at", "relay_token", "source_binding"});
  const DateTime reference = now ? *now : DateTime::now_utc();
  const DateTime expires_at = read_date_time(value.at("expires_at"));
  if (!reference.is_utc()) throw ProtocolError();
  if (!expires_at.is_utc()) throw ProtocolError();
  // Only the upper bound is checked here; an expired grant is let through so the record can be
  // built and checked first.
  if (microseconds_between(reference, expires_at) > kRelayLifetimeUs) throw ProtocolError();

  // relay_target_url is handed to the RelayGrant record together with the fields. Any refusal by
  // the record becomes a ProtocolError.
  RelayGrant grant = refusing_as_protocol_error([&] {
    std::string target_url = read_text(value.at("target_url"), kRelayTargetMaximum);
    RelayToken relay_token(read_text(value.at("relay_token"), kRelayTokenMaximum));
    std::string source_binding = read_text(value.at("source_binding"), kSourceBindingMaximum);
    return RelayGrant({.target_url = std::move(target_url),
                       .expires_at = expires_at,
                       .relay_token = std::move(relay_token),
                       .source_binding = std::move(source_binding)},
                      relay_target_url);
  });
  // Only a well-formed grant is reported as expired; the caller may ask again.
  if (microseconds_between(reference, expires_at) <= 0) throw ClientError(ErrorCode::TICKET_EXPIRED);
  return grant;
}

DateTime utc_instant_from_unix_ms(std::int64_t unix_ms) {
  // Zero, negative stamps and stamps beyond kLastRepresentableMs are refused before conversion, so
  // from_unix_ms only sees values from 1 up to that bound.
  if (unix_ms <= 0 || unix_ms > kLastRepresentableMs) throw ProtocolError();
  return DateTime::from_unix_ms(unix_ms);
}

}  // namespace kovra
