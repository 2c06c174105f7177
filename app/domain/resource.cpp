/*
 * Checks the fields of the analysis records and grants when they are built, and writes their
 * debugging texts. Each constructor moves its fields in and then checks them in a fixed order,
 * throwing InvalidValue with the first message that applies; the two candidate kinds share the
 * identifier and non-negativity helpers. The repr methods quote texts, use the nested values' own
 * repr and list candidates in the backend's order. Every stream operator writes exactly that repr,
 * so the grants' redacted forms are what reaches a stream.
 */
#include "app/domain/resource.h"

#include <initializer_list>
#include <ostream>

#include "app/domain/repr.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Shared by both candidate kinds; the message does not say which value failed.
void require_non_negative(std::initializer_list<std::int64_t> values) {
  // Stops at the first negative value; zero passes, so a width or size of 0 is accepted.
  for (std::int64_t value : values) {
    if (value < 0) throw InvalidValue("resource numeric values cannot be negative");
  }
}

void require_candidate_id(const std::string& candidate_id) {
  // Counts code points, not bytes: a 128-letter id of multibyte letters is accepted though it
  // takes more than 128 bytes.
  const std::size_t length = text::code_point_count(candidate_id);
  if (length < 1 || length > 128) throw InvalidValue("invalid candidate identifier");
}

template <typename T>
std::string list_repr(const std::vector<T>& items) {
  // Items are joined by ", " between brackets; an empty vector gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].repr();
  }
  return out + "]";
}

}  // namespace

VideoCandidate::VideoCandidate(Fields fields) : fields_(std::move(fields)) {
  require_candidate_id(fields_.candidate_id);
  // Only the upper bound is checked, so an empty label is accepted; the id check runs first, so a
  // bad id is the one reported.
  if (text::code_point_count(fields_.quality_label) > 64) throw InvalidValue("quality label exceeds the allowed size");
  require_non_negative(
      {fields_.width, fields_.height, fields_.bitrate_bps, fields_.size_bytes, fields_.source_order});
}

std::string VideoCandidate::repr() const {
  return "VideoCandidate(candidate_id=" + repr::quoted(candidate_id()) +
         ", transfer_handle=" + transfer_handle().repr() + ", quality_label=" + repr::quoted(quality_label()) +
         ", is_original=" + repr::boolean(is_original()) + ", width=" + std::to_string(width()) +
         ", height=" + std::to_string(height()) + ", bitrate_bps=" + std::to_string(bitrate_bps()) +
         ", size_bytes=" + std::to_string(size_bytes()) + ", source_order=" + std::to_string(source_order()) + ")";
}

ImageCandidate::ImageCandidate(Fields fields) : fields_(std::move(fields)) {
  require_candidate_id(fields_.candidate_id);
  require_non_negative({fields_.ordinal, fields_.size_bytes});
}

std::string ImageCandidate::repr() const {
  return "ImageCandidate(candidate_id=" + repr::quoted(candidate_id()) +
         ", transfer_handle=" + transfer_handle().repr() + ", ordinal=" + std::to_string(ordinal()) +
         ", size_bytes=" + std::to_string(size_bytes()) + ")";
}

TransferGrant::TransferGrant(std::string target_url, DateTime expires_at)
    : target_url_(std::move(target_url)), expires_at_(std::move(expires_at)) {
  // The address is only measured and searched for NUL here; a NUL anywhere in it is refused.
  const std::size_t length = text::code_point_count(target_url_);
  if (length < 1 || length > 8192 || text::contains_nul(target_url_)) throw InvalidValue("invalid transfer target");
  // UTC is required, not merely an offset as the recovery record accepts.
  if (!expires_at_.is_utc()) throw InvalidValue("transfer expiry must be UTC");
}

RelayGrant::RelayGrant(Fields fields, std::string_view relay_target_url) : fields_(std::move(fields)) {
  // An exact text comparison: a different letter case, a trailing slash or a query all fail.
  if (fields_.target_url != relay_target_url) throw InvalidValue("invalid relay target");
  // An expiry outside UTC and a binding that is not 64 lower-case hexadecimal digits are refused
  // with the same message.
  if (!fields_.expires_at.is_utc() || !text::is_lower_hex(fields_.source_binding, 64)) {
    throw InvalidValue("invalid relay grant");
  }
}

AnalysisResult::AnalysisResult(Fields fields) : fields_(std::move(fields)) {
  const std::size_t id_length = text::code_point_count(fields_.request_id);
  if (id_length < 1 || id_length > 64) throw InvalidValue("invalid request identifier");
  if (text::code_point_count(fields_.title) > 180 || text::contains_nul(fields_.title)) {
    throw InvalidValue("invalid analysis title");
  }
  // Only the candidates that the kind requires are checked; a VIDEO result that also carries
  // images is accepted.
  const bool has_videos = !fields_.videos.empty();
  const bool has_images = !fields_.images.empty();
  switch (fields_.kind) {
    case MediaKind::VIDEO:
      if (!has_videos) throw InvalidValue("video analysis result requires a video candidate");
      break;
    case MediaKind::IMAGE:
      if (!has_images) throw InvalidValue("image analysis result requires an image candidate");
      break;
    case MediaKind::MIXED:
      if (!has_videos || !has_images) throw InvalidValue("mixed analysis result requires video and image candidates");
      break;
  }
}

std::string AnalysisResult::repr() const {
  // The kind goes through repr::member, so a value outside the enum reads '<invalid>'.
  return "AnalysisResult(request_id=" + repr::quoted(request_id()) +
         ", analysis_receipt=" + analysis_receipt().repr() + ", kind=" + repr::member(kind()) +
         ", videos=" + list_repr(videos()) + ", images=" + list_repr(images()) +
         ", ticket_expires_at=" + repr::date_time(ticket_expires_at()) + ", quota=" + quota().repr() +
         ", display_quota=" + display_quota().repr() + ", permanent_quota=" + permanent_quota().repr() +
         ", title=" + repr::quoted(title()) + ")";
}

std::string AnalysisRelease::repr() const {
  return "AnalysisRelease(released=" + repr::boolean(released()) + ", quota=" + quota().repr() +
         ", display_quota=" + display_quota().repr() + ", permanent_quota=" + permanent_quota().repr() + ")";
}

std::ostream& operator<<(std::ostream& out, const VideoCandidate& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const ImageCandidate& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const TransferGrant& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const RelayGrant& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const AnalysisResult& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const AnalysisRelease& value) { return out << value.repr(); }

}  // namespace kovra
