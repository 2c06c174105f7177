/*
 * Converts accounts and publications to and from JSON objects whose member names follow the struct
 * fields, with each candidate kept as its own object in a list. Writers emit every member, and an
 * account's expiry only when it is set. Readers fetch each member with at() and get(), so a
 * missing or mistyped member throws instead of taking a default. Enumerations are stored as text:
 * entitlements through entitlement_text, media types through media_type_text.
 */
#include "devsupport/standin/standin_records_json.h"

#include <stdexcept>

namespace kovra::devsupport::standin {
namespace {

// Reverses entitlement_text by trying each of the three values in turn; text that none of them
// produces throws invalid_argument, so a stored account with an unknown entitlement fails to read
// instead of getting a default.
Entitlement entitlement_from_text(const std::string& text) {
  for (Entitlement entitlement : {Entitlement::SUBSCRIBER, Entitlement::FREE, Entitlement::NONE}) {
    if (text == entitlement_text(entitlement)) return entitlement;
  }
  throw std::invalid_argument("unknown entitlement " + text);
}

Json candidate_json(const CandidateSpec& candidate) {
  return Json{{"candidate_id", candidate.candidate_id},
              {"media_name", candidate.media_name},
              {"type", media_type_text(candidate.type)},
              {"quality_label", candidate.quality_label},
              {"is_original", candidate.is_original},
              {"width", candidate.width},
              {"height", candidate.height},
              {"bitrate_bps", candidate.bitrate_bps},
              {"size_bytes", candidate.size_bytes},
              {"order", candidate.order}};
}

// Reads exactly the members candidate_json writes; an unknown type text reads as an image, whereas
// an unknown entitlement throws.
CandidateSpec candidate_from_json(const Json& object) {
  return CandidateSpec{.candidate_id = object.at("candidate_id").get<std::string>(),
                       .media_name = object.at("media_name").get<std::string>(),
                       .type = media_type_from_text(object.at("type").get<std::string>()),
                       .quality_label = object.at("quality_label").get<std::string>(),
                       .is_original = object.at("is_original").get<bool>(),
                       .width = object.at("width").get<std::int64_t>(),
                       .height = object.at("height").get<std::int64_t>(),
                       .bitrate_bps = object.at("bitrate_bps").get<std::int64_t>(),
                       .size_bytes = object.at("size_bytes").get<std::int64_t>(),
                       .order = object.at("order").get<std::int64_t>()};
}

Json candidates_json(const std::vector<CandidateSpec>& candidates) {
  Json list = Json::array();
  for (const CandidateSpec& candidate : candidates) list.push_back(candidate_json(candidate));
  return list;
}

// Keeps the stored order; an entry that fails candidate_from_json throws and abandons the whole
// list.
std::vector<CandidateSpec> candidates_from_json(const Json& list) {
  std::vector<CandidateSpec> candidates;
  for (const Json& entry : list) candidates.push_back(candidate_from_json(entry));
  return candidates;
}

}  // namespace

// Anything other than VIDEO is written as image, so both values round-trip through
// media_type_from_text.
const char* media_type_text(MediaType type) { return type == MediaType::VIDEO ? "video" : "image"; }

MediaType media_type_from_text(const std::string& text) {
  return text == "video" ? MediaType::VIDEO : MediaType::IMAGE;
}

Json account_spec_json(const AccountSpec& account) {
  Json object{{"email", account.email},
              {"password", account.password},
              {"subject_id", account.subject_id},
              {"entitlement", entitlement_text(account.entitlement)},
              {"entitlement_active", account.entitlement_active},
              {"daily_limit", account.daily_limit},
              {"lifetime_limit", account.lifetime_limit},
              {"disabled", account.disabled}};
  // The expiry is written only when set, so its absence in the JSON stands for no expiry;
  // account_spec_from_json reads it back the same way.
  if (account.entitlement_expires_ms) object["entitlement_expires_ms"] = *account.entitlement_expires_ms;
  return object;
}

AccountSpec account_spec_from_json(const Json& object) {
  AccountSpec account{.email = object.at("email").get<std::string>(),
                      .password = object.at("password").get<std::string>(),
                      .subject_id = object.at("subject_id").get<std::string>(),
                      .entitlement = entitlement_from_text(object.at("entitlement").get<std::string>()),
                      .entitlement_active = object.at("entitlement_active").get<bool>(),
                      .daily_limit = object.at("daily_limit").get<std::int64_t>(),
                      .lifetime_limit = object.at("lifetime_limit").get<std::int64_t>(),
                      .disabled = object.at("disabled").get<bool>()};
  // The only optional member: when absent, entitlement_expires_ms stays empty.
  if (object.contains("entitlement_expires_ms")) {
    account.entitlement_expires_ms = object.at("entitlement_expires_ms").get<std::int64_t>();
  }
  return account;
}

Json publication_json(const Publication& publication) {
  return Json{{"title", publication.title},
              {"kind", publication.kind},
              {"videos", candidates_json(publication.videos)},
              {"images", candidates_json(publication.images)}};
}

// The videos and images lists are read separately and keep their stored order.
Publication publication_from_json(const Json& object) {
  return Publication{.title = object.at("title").get<std::string>(),
                     .kind = object.at("kind").get<std::string>(),
                     .videos = candidates_from_json(object.at("videos")),
                     .images = candidates_from_json(object.at("images"))};
}

}  // namespace kovra::devsupport::standin
