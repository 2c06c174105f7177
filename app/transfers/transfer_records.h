#pragma once
// The parts of the transfer vocabulary that the checkpoint store reads: the
// failure kinds and the command fields that name, bind and bound a
// download's files. The transfer engine extends TransferCommand with its
// request fields (destination, validator, address attempt, events, progress
// and control receivers, relay token).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/enum_text.h"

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

// Immutable description of one transfer; it checks nothing when built.
struct TransferCommand {
  std::string source_url;
  std::filesystem::path output_dir;
  std::string filename_stem;
  std::string kind;  // "video" or "image"
  std::int64_t expected_size = 0;
  std::string candidate_fingerprint;
  // Stem of the partial file's name; empty means filename_stem, and then the
  // file is published under the partial's own destination.
  std::string checkpoint_stem;
  std::string legacy_checkpoint_stem;
  std::function<void(std::int64_t offset)> checkpoint_observed;
  std::int64_t max_bytes = DEFAULT_MAX_TRANSFER_BYTES;
  std::string delivery_mode = std::string(DELIVERY_DIRECT);
  std::string source_binding;
  std::string cross_mode_checkpoint_stem;
  std::function<void(const std::string& identity)> checkpoint_identity_observed;
};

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
