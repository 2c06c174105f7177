/*
 * Derives what ties a partial file to its source: a source-bound stem, a strong-ETag test and a
 * SHA-256 identity over a JSON array. trusted_bound_checkpoint compares the stored record with the
 * command first, and only then opens the partial through open_checkpoint_file to test its first
 * bytes. observe_checkpoint hands the identity and the offset to the command's receivers.
 */
#include "app/transfers/checkpoint_identity.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/domain/digest.h"
#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/media_signature.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

// Whole characters from the start of `value`.
std::string leading_characters(std::string_view value, std::size_t count) {
  // Counts code points, not bytes: each step takes one byte plus any following continuation bytes
  // (10xxxxxx), so count 1 over "é" (bytes C3 A9) takes both bytes and never splits a character.
  std::size_t end = 0;
  for (std::size_t taken = 0; end < value.size() && taken < count; ++taken) {
    ++end;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(value.substr(0, end));
}

// Text for the identity array; a path that is not UTF-8 is read leniently so
// that it still has an identity.
std::string json_text(std::string_view value) {
  // In invalid text each byte at or above 0x80 becomes its own U+FFFD, so "a" followed by byte FF
  // gives "a" followed by U+FFFD.
  if (text::is_valid_utf8(value)) return std::string(value);
  std::string lenient;
  for (char c : value) {
    lenient += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : text::encode_utf8(U'\uFFFD');
  }
  return lenient;
}

}  // namespace

std::string source_checkpoint_stem(std::string_view stem, std::string_view source_binding) {
  // Only the text after the last underscore counts; with no underscore, or a tail that is not 64
  // lower-case hex digits, the short suffix below is used.
  const std::size_t separator = stem.rfind('_');
  if (separator != std::string_view::npos) {
    const std::string_view tail = stem.substr(separator + 1);
    if (text::is_lower_hex(tail, 64)) {
      // The new hash is again 64 hex digits, so the stem keeps its length.
      return std::string(stem.substr(0, separator)) + "_" +
             sha256_hex(std::string(tail) + ":" + std::string(source_binding));
    }
  }
  return std::string(stem) + "_" + leading_characters(source_binding, 16);
}

bool is_strong_etag(std::string_view value) {
  const auto decoded = text::decode_utf8(value);
  // Decoded code points are checked, so the two-character tag "" passes, W/"x" fails at its first
  // character, U+00E9 passes and U+0100 fails.
  if (!decoded || decoded->size() < 2 || decoded->front() != U'"' || decoded->back() != U'"') return false;
  for (std::size_t i = 1; i + 1 < decoded->size(); ++i) {
    const char32_t c = (*decoded)[i];
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF))) return false;
  }
  return true;
}

std::string checkpoint_identity(std::string_view delivery_mode, const std::filesystem::path& partial,
                                std::string_view source_binding, std::string_view resource_binding) {
  const Json values = Json::array({json_text(delivery_mode), json_text(identity_form(partial)),
                                   json_text(source_binding), json_text(resource_binding)});
  return sha256_hex(json::write_compact_ascii(values));
}

bool trusted_bound_checkpoint(const TransferCheckpoint& checkpoint, const TransferCommand& command,
                              std::int64_t offset, const std::filesystem::path& partial) {
  // Offset 0 is never trusted; an expected size of 0 lets any total up to max_bytes pass.
  const bool record_fits = offset > 0 && checkpoint.source_binding == command.source_binding &&
                           text::is_lower_hex(checkpoint.resource_binding, 64) &&
                           is_strong_etag(checkpoint.validator) && checkpoint.total >= offset &&
                           checkpoint.total <= command.max_bytes &&
                           (command.expected_size == 0 || checkpoint.total == command.expected_size) &&
                           checkpoint.candidate_fingerprint == command.candidate_fingerprint;
  if (!record_fits) return false;
  // A partial shorter than MEDIA_PREFIX_BYTES yields fewer bytes; an unsafe or changed file throws
  // instead of returning false.
  const Bytes prefix = open_checkpoint_file(
      partial, CheckpointMode::read,
      [](CheckpointStream& stream, const FileSnapshot&) { return stream.read(MEDIA_PREFIX_BYTES); });
  return validate_media_prefix(prefix, command.kind);
}

void observe_checkpoint(const TransferCommand& command, const std::optional<std::filesystem::path>& partial,
                        std::int64_t offset, std::string_view resource_binding) {
  if (command.checkpoint_identity_observed && partial && !resource_binding.empty()) {
    command.checkpoint_identity_observed(
        checkpoint_identity(command.delivery_mode, *partial, command.source_binding, resource_binding));
  }
  if (command.checkpoint_observed) command.checkpoint_observed(offset);
}

}  // namespace kovra::transfers
