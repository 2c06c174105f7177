#pragma once
// The vocabulary of one transfer: the failure kinds, the command that
// describes a transfer and the result of a successful one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/enum_text.h"
#include "app/domain/secrets.h"
#include "app/transfers/control_event.h"

namespace kovra::transfers {

enum class TransferFailureKind {
  AUTHORIZATION,
  UNAVAILABLE,
  TRANSIENT,
  LOCAL,
  CANCELLED,
  UNSAFE,
  INTEGRITY,
};

inline constexpr std::string_view DELIVERY_DIRECT = "direct";
inline constexpr std::string_view DELIVERY_RELAY_ORIGINAL = "relay_original";

// 50 GiB: the largest file a transfer accepts unless the command says less.
inline constexpr std::int64_t DEFAULT_MAX_TRANSFER_BYTES = std::int64_t{50} << 30;

// Bytes of the file so far (resumed bytes included) and the size it must
// reach (0 when unknown); called after every piece written.
using ProgressCallback = std::function<void(std::int64_t downloaded, std::int64_t total)>;

// Everything one transfer needs. It checks nothing when built: the transfer
// refuses what it cannot use. Copies with changed fields are plain copies.
// It carries a relay token and source addresses, so it has no text form
// beyond repr(), which shows no field.
struct TransferCommand {
  // The granted https address (direct) or the relay endpoint (relay).
  std::string source_url;
  std::filesystem::path output_dir;
  std::string filename_stem;
  std::string kind;  // "video" or "image"
  std::int64_t expected_size = 0;
  // A checkpoint destination to use instead of looking one up by stem.
  std::optional<std::filesystem::path> destination;
  // When not empty, resume against this validator instead of the recorded one.
  std::string validator;
  std::string candidate_fingerprint;
  // Stem of the partial file's name; empty means filename_stem, and then the
  // file is published under the partial's own destination.
  std::string checkpoint_stem;
  std::string legacy_checkpoint_stem;
  // Which of the host's resolved addresses the connection is pinned to
  // (modulo their number).
  std::int64_t address_attempt = 0;
  std::shared_ptr<const ControlEvent> pause_event;
  std::shared_ptr<const ControlEvent> cancel_event;
  // Set at the moment of a cancel: the partial stays for a later resume.
  std::shared_ptr<const ControlEvent> preserve_partial_event;
  ProgressCallback progress;
  std::function<void(std::int64_t offset)> checkpoint_observed;
  // When set, every control point calls it instead of testing the cancel and
  // pause events itself; whatever it throws ends the transfer.
  std::function<void()> control;
  std::int64_t max_bytes = DEFAULT_MAX_TRANSFER_BYTES;
  std::string delivery_mode = std::string(DELIVERY_DIRECT);
  std::optional<RelayToken> relay_token;
  std::string source_binding;
  std::string cross_mode_checkpoint_stem;
  std::function<void(const std::string& identity)> checkpoint_identity_observed;
};

// "TransferCommand(<redacted>)": no field, since fields carry secrets and addresses.
std::string repr(const TransferCommand& command);

// What a successful transfer returns.
struct TransferResult {
  std::filesystem::path path;      // the published file
  std::int64_t bytes_written = 0;  // its size, resumed bytes included
  bool resumed = false;            // it continued an earlier partial
  bool operator==(const TransferResult&) const = default;
};

std::string repr(const TransferResult& result);

}  // namespace kovra::transfers

namespace kovra {

template <>
struct EnumTraits<transfers::TransferFailureKind> {
  static constexpr std::string_view name = "TransferFailureKind";
  static constexpr std::array<std::pair<transfers::TransferFailureKind, std::string_view>, 7> values{{
      {transfers::TransferFailureKind::AUTHORIZATION, "authorization"},
      {transfers::TransferFailureKind::UNAVAILABLE, "unavailable"},
      {transfers::TransferFailureKind::TRANSIENT, "transient"},
      {transfers::TransferFailureKind::LOCAL, "local"},
      {transfers::TransferFailureKind::CANCELLED, "cancelled"},
      {transfers::TransferFailureKind::UNSAFE, "unsafe"},
      {transfers::TransferFailureKind::INTEGRITY, "integrity"},
  }};
};

}  // namespace kovra
