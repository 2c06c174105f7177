#pragma once
// What the backend's analysis of one link found, and the short-lived grants
// to fetch its media. Every record is immutable and checks its fields when
// built; the backend client turns any refusal into a ProtocolError.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/build_config.h"
#include "app/domain/account.h"
#include "app/domain/datetime.h"
#include "app/domain/enum_text.h"
#include "app/domain/secrets.h"

namespace kovra {

// Why fetching a media file failed; sent to the backend with a relay request.
enum class MediaFailureReason { FORBIDDEN, UNAVAILABLE, NETWORK, INTEGRITY };

template <>
struct EnumTraits<MediaFailureReason> {
  static constexpr std::string_view name = "MediaFailureReason";
  static constexpr std::array<std::pair<MediaFailureReason, std::string_view>, 4> values{{
      {MediaFailureReason::FORBIDDEN, "media_forbidden"},
      {MediaFailureReason::UNAVAILABLE, "media_unavailable"},
      {MediaFailureReason::NETWORK, "media_network"},
      {MediaFailureReason::INTEGRITY, "media_integrity"},
  }};
};

// What an analysed link holds.
enum class MediaKind { VIDEO, IMAGE, MIXED };

template <>
struct EnumTraits<MediaKind> {
  static constexpr std::string_view name = "MediaKind";
  static constexpr std::array<std::pair<MediaKind, std::string_view>, 3> values{{
      {MediaKind::VIDEO, "video"},
      {MediaKind::IMAGE, "image"},
      {MediaKind::MIXED, "mixed"},
  }};
};

namespace detail {
constexpr std::string_view RELAY_SCHEME = "https://";
constexpr std::string_view RELAY_HOST = build::API_HOST;
constexpr std::string_view RELAY_PATH = "/media/downloader/v1/relay";
inline constexpr auto RELAY_TARGET_CHARS = [] {
  std::array<char, RELAY_SCHEME.size() + RELAY_HOST.size() + RELAY_PATH.size()> chars{};
  std::size_t at = 0;
  for (std::string_view part : {RELAY_SCHEME, RELAY_HOST, RELAY_PATH}) {
    for (char c : part) chars[at++] = c;
  }
  return chars;
}();
}  // namespace detail

// The relay endpoint on the service's API host; the only address a relay
// grant may name and the only one the transfer engine relays through.
inline constexpr std::string_view RELAY_TARGET_URL{detail::RELAY_TARGET_CHARS.data(),
                                                   detail::RELAY_TARGET_CHARS.size()};

// One downloadable version of the link's video.
class VideoCandidate {
 public:
  struct Fields {
    std::string candidate_id;  // 1 to 128 characters
    TransferTicket transfer_handle;
    std::string quality_label;  // 0 to 64 characters
    bool is_original;
    std::int64_t width;
    std::int64_t height;
    std::int64_t bitrate_bps;
    std::int64_t size_bytes;
    std::int64_t source_order;  // smaller is an earlier source
    bool operator==(const Fields&) const = default;
  };

  // Refuses with InvalidValue: "invalid candidate identifier", "quality label
  // exceeds the allowed size", "resource numeric values cannot be negative".
  explicit VideoCandidate(Fields fields);

  const std::string& candidate_id() const { return fields_.candidate_id; }
  const TransferTicket& transfer_handle() const { return fields_.transfer_handle; }
  const std::string& quality_label() const { return fields_.quality_label; }
  bool is_original() const { return fields_.is_original; }
  std::int64_t width() const { return fields_.width; }
  std::int64_t height() const { return fields_.height; }
  std::int64_t bitrate_bps() const { return fields_.bitrate_bps; }
  std::int64_t size_bytes() const { return fields_.size_bytes; }
  std::int64_t source_order() const { return fields_.source_order; }

  std::string repr() const;
  bool operator==(const VideoCandidate&) const = default;

 private:
  Fields fields_;
};

// One downloadable image of the link.
class ImageCandidate {
 public:
  struct Fields {
    std::string candidate_id;  // 1 to 128 characters
    TransferTicket transfer_handle;
    std::int64_t ordinal;
    std::int64_t size_bytes;
    bool operator==(const Fields&) const = default;
  };

  // Refuses with InvalidValue: "invalid candidate identifier", "resource
  // numeric values cannot be negative".
  explicit ImageCandidate(Fields fields);

  const std::string& candidate_id() const { return fields_.candidate_id; }
  const TransferTicket& transfer_handle() const { return fields_.transfer_handle; }
  std::int64_t ordinal() const { return fields_.ordinal; }
  std::int64_t size_bytes() const { return fields_.size_bytes; }

  std::string repr() const;
  bool operator==(const ImageCandidate&) const = default;

 private:
  Fields fields_;
};

// Permission to fetch one candidate directly. The address is not judged here:
// the transfer engine applies its own rules to it.
class TransferGrant {
 public:
  // Refuses with InvalidValue: "invalid transfer target" (empty, over 8192
  // characters, or holding NUL), "transfer expiry must be UTC".
  TransferGrant(std::string target_url, DateTime expires_at);

  const std::string& target_url() const { return target_url_; }
  const DateTime& expires_at() const { return expires_at_; }

  std::string repr() const { return "TransferGrant(<redacted>)"; }
  bool operator==(const TransferGrant&) const = default;

 private:
  std::string target_url_;
  DateTime expires_at_;
};

// Permission to fetch one original-quality video through the relay endpoint.
class RelayGrant {
 public:
  struct Fields {
    std::string target_url;  // must be RELAY_TARGET_URL
    DateTime expires_at;     // UTC
    RelayToken relay_token;
    std::string source_binding;  // 64 lower-case hexadecimal digits
    bool operator==(const Fields&) const = default;
  };

  // Refuses with InvalidValue: "invalid relay target", then "invalid relay grant".
  explicit RelayGrant(Fields fields) : RelayGrant(std::move(fields), RELAY_TARGET_URL) {}
  // The same checks against the relay address of another configured API host
  // (development builds and tests).
  explicit RelayGrant(Fields fields, std::string_view relay_target_url);

  const std::string& target_url() const { return fields_.target_url; }
  const DateTime& expires_at() const { return fields_.expires_at; }
  const RelayToken& relay_token() const { return fields_.relay_token; }
  const std::string& source_binding() const { return fields_.source_binding; }

  std::string repr() const { return "RelayGrant(<redacted>)"; }
  bool operator==(const RelayGrant&) const = default;

 private:
  Fields fields_;
};

// The backend's analysis of one link.
class AnalysisResult {
 public:
  struct Fields {
    std::string request_id;  // 1 to 64 characters
    AnalysisReceipt analysis_receipt;
    MediaKind kind;
    std::vector<VideoCandidate> videos;  // in the backend's order
    std::vector<ImageCandidate> images;  // in the backend's order
    DateTime ticket_expires_at;          // as the backend reports it
    QuotaSnapshot quota;
    QuotaSnapshot display_quota;
    QuotaSnapshot permanent_quota;
    std::string title;  // 0 to 180 characters, no NUL
    bool operator==(const Fields&) const = default;
  };

  // Refuses with InvalidValue: "invalid request identifier", "invalid analysis
  // title", then a message naming the candidates that the kind requires.
  explicit AnalysisResult(Fields fields);

  const std::string& request_id() const { return fields_.request_id; }
  const AnalysisReceipt& analysis_receipt() const { return fields_.analysis_receipt; }
  MediaKind kind() const { return fields_.kind; }
  const std::vector<VideoCandidate>& videos() const { return fields_.videos; }
  const std::vector<ImageCandidate>& images() const { return fields_.images; }
  const DateTime& ticket_expires_at() const { return fields_.ticket_expires_at; }
  const QuotaSnapshot& quota() const { return fields_.quota; }
  const QuotaSnapshot& display_quota() const { return fields_.display_quota; }
  const QuotaSnapshot& permanent_quota() const { return fields_.permanent_quota; }
  const std::string& title() const { return fields_.title; }

  std::string repr() const;
  bool operator==(const AnalysisResult&) const = default;

 private:
  Fields fields_;
};

// The backend's answer to the release of an analysis. `released` is a bool
// by type, so the record has nothing left to check.
class AnalysisRelease {
 public:
  struct Fields {
    bool released;
    QuotaSnapshot quota;
    QuotaSnapshot display_quota;
    QuotaSnapshot permanent_quota;
    bool operator==(const Fields&) const = default;
  };

  explicit AnalysisRelease(Fields fields) : fields_(std::move(fields)) {}

  bool released() const { return fields_.released; }
  const QuotaSnapshot& quota() const { return fields_.quota; }
  const QuotaSnapshot& display_quota() const { return fields_.display_quota; }
  const QuotaSnapshot& permanent_quota() const { return fields_.permanent_quota; }

  std::string repr() const;
  bool operator==(const AnalysisRelease&) const = default;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const VideoCandidate& value);
std::ostream& operator<<(std::ostream& out, const ImageCandidate& value);
std::ostream& operator<<(std::ostream& out, const TransferGrant& value);
std::ostream& operator<<(std::ostream& out, const RelayGrant& value);
std::ostream& operator<<(std::ostream& out, const AnalysisResult& value);
std::ostream& operator<<(std::ostream& out, const AnalysisRelease& value);

}  // namespace kovra
