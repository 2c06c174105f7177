#include "app/transfers/transfer_attempt.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "app/domain/text.h"
#include "app/platform/http_errors.h"
#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/checkpoint_identity.h"
#include "app/transfers/checkpoint_store.h"
#include "app/transfers/file_finalizer.h"
#include "app/transfers/media_signature.h"
#include "app/transfers/partial_writer.h"
#include "app/transfers/path_forms.h"
#include "app/transfers/publication.h"
#include "app/transfers/relay_answers.h"
#include "app/transfers/request_failures.h"
#include "app/transfers/response_checks.h"
#include "app/transfers/transfer_control.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
constexpr std::string_view ACCEPT_LANGUAGE = "zh-CN,zh;q=0.9";
constexpr std::string_view FRESH_SUFFIX = "_fresh";

[[noreturn]] void fail(TransferFailureKind kind, TransferFailureFlags flags = {}) {
  throw TransferFailure(kind, flags);
}
[[noreturn]] void fail_kept(TransferFailureKind kind, TransferFailureFlags flags = {}) {
  flags.preserve_partial = true;
  throw TransferFailure(kind, flags);
}

// Runs `work`; a file-system error in it ends the transfer as LOCAL with the
// partial kept.
template <typename Work>
void as_local_failure(Work&& work) {
  try {
    work();
  } catch (const posix::FileError&) {
    fail_kept(TransferFailureKind::LOCAL);
  } catch (const std::system_error&) {
    fail_kept(TransferFailureKind::LOCAL);
  }
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The answer's validator: its entity tag, else its modification date.
std::string response_validator(const HttpHeaders& headers) {
  const std::string etag = text::strip_white_space(header_value(headers, "ETag"));
  return etag.empty() ? text::strip_white_space(header_value(headers, "Last-Modified")) : etag;
}

// The body must arrive as it was stored: the request asked for the identity
// encoding, and the size and signature checks count raw bytes.
bool is_identity_encoded(const HttpHeaders& headers) {
  std::string encoding = text::strip_white_space(header_value_or(headers, "Content-Encoding", "identity"));
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return encoding == "identity";
}

bool first_bytes_are_media(std::span<const std::uint8_t> bytes, std::string_view kind) {
  const std::size_t length = std::min(bytes.size(), MEDIA_PREFIX_BYTES);
  return validate_media_prefix(std::string_view(reinterpret_cast<const char*>(bytes.data()), length), kind);
}

bool partial_starts_as_media(const std::filesystem::path& partial, std::string_view kind) {
  const Bytes prefix = open_checkpoint_file(
      partial, CheckpointMode::read,
      [](CheckpointStream& stream, const FileSnapshot&) { return stream.read(MEDIA_PREFIX_BYTES); });
  return validate_media_prefix(prefix, kind);
}

}  // namespace

TransferAttempt::TransferAttempt(const TransferSettings& settings, const TransferCommand& command, AttemptStart start)
    : settings_(settings), command_(command), start_(start) {}

void TransferAttempt::poll() const { wait_for_control(command_, settings_.road.pause_step); }

AttemptOutcome TransferAttempt::run() {
  poll();
  check_command();
  stem_ = command_.checkpoint_stem.empty() ? command_.filename_stem : command_.checkpoint_stem;
  as_local_failure([&] { discover_partial(); });
  check_record();
  observe_checkpoint(command_, partial_, offset_, checkpoint_.resource_binding);
  return request();
}

void TransferAttempt::check_command() {
  if (command_.delivery_mode != DELIVERY_DIRECT && command_.delivery_mode != DELIVERY_RELAY_ORIGINAL) {
    fail_kept(TransferFailureKind::UNSAFE);
  }
  is_relay_ = command_.delivery_mode == DELIVERY_RELAY_ORIGINAL;
  if (is_relay_) {
    if (command_.source_url != settings_.relay_endpoint || !command_.relay_token ||
        !text::is_lower_hex(command_.source_binding, 64)) {
      fail_kept(TransferFailureKind::UNSAFE);
    }
  } else if (command_.relay_token) {
    fail_kept(TransferFailureKind::UNSAFE);
  }
  request_url_ = validate_https_public_url(command_.source_url, settings_.road.address_policy);
}

void TransferAttempt::use_destination(std::optional<std::filesystem::path> destination) {
  destination_ = std::move(destination);
  partial_ = destination_ ? std::optional(partial_path(*destination_)) : std::nullopt;
  offset_ = partial_ ? checkpoint_size(*partial_) : 0;
  checkpoint_ = read_checkpoint(partial_);
}

void TransferAttempt::look_up(const std::string& stem) { use_destination(find_checkpoint(command_.output_dir, stem)); }

void TransferAttempt::forget_partial() {
  destination_.reset();
  partial_.reset();
  offset_ = 0;
  checkpoint_ = TransferCheckpoint{};
}

bool TransferAttempt::bound_partial_trusted() const {
  return partial_ && trusted_bound_checkpoint(checkpoint_, command_, offset_, *partial_);
}

void TransferAttempt::discover_partial() {
  const std::filesystem::path& output_dir = command_.output_dir;
  ensure_safe_output_directory(output_dir);
  if (start_ == AttemptStart::fresh_partial) return;

  use_destination(command_.destination ? command_.destination : find_checkpoint(output_dir, stem_));

  if (!destination_ && !command_.checkpoint_stem.empty() && !command_.legacy_checkpoint_stem.empty()) {
    if (const auto legacy = find_checkpoint(output_dir, command_.legacy_checkpoint_stem)) {
      move_checkpoint(*legacy, output_dir / safe_filename(stem_, name_extension(*legacy)));
      look_up(stem_);
    }
  }

  // A direct partial of another source, or one recorded before partials
  // were bound to their source, stays where it is; this source gets a stem
  // of its own.
  const auto bound_elsewhere = [&] {
    return offset_ != 0 &&
           (checkpoint_.source_binding != command_.source_binding || checkpoint_.resource_binding.empty());
  };
  if (!is_relay_ && !command_.source_binding.empty() && bound_elsewhere()) {
    stem_ = source_checkpoint_stem(stem_, command_.source_binding);
    look_up(stem_);
    if (bound_elsewhere()) forget_partial();
  }

  cross_mode_ = false;
  if (is_relay_ && !destination_ && !command_.cross_mode_checkpoint_stem.empty()) adopt_direct_partial();

  if (is_relay_ && offset_ != 0 && !bound_partial_trusted()) {
    stem_ += FRESH_SUFFIX;
    look_up(stem_);
    if (offset_ != 0 && !bound_partial_trusted()) forget_partial();
  }
}

// A relay transfer may take over the partial that a direct transfer of the
// same media left, when its record binds it to this source.
void TransferAttempt::adopt_direct_partial() {
  const std::filesystem::path& output_dir = command_.output_dir;
  const std::string& direct_stem = command_.cross_mode_checkpoint_stem;
  auto direct_destination = find_checkpoint(output_dir, direct_stem);
  if (!direct_destination) return;
  if (read_checkpoint(partial_path(*direct_destination)).source_binding != command_.source_binding) {
    direct_destination = find_checkpoint(output_dir, source_checkpoint_stem(direct_stem, command_.source_binding));
    if (!direct_destination) return;
  }
  const std::filesystem::path direct_partial = partial_path(*direct_destination);
  const TransferCheckpoint direct_checkpoint = read_checkpoint(direct_partial);
  const std::int64_t direct_offset = checkpoint_size(direct_partial);
  if (!trusted_bound_checkpoint(direct_checkpoint, command_, direct_offset, direct_partial)) return;
  destination_ = *direct_destination;
  partial_ = direct_partial;
  checkpoint_ = direct_checkpoint;
  offset_ = direct_offset;
  cross_mode_ = true;
}

void TransferAttempt::check_record() {
  validator_ = command_.validator.empty() ? checkpoint_.validator : command_.validator;
  const std::string& fingerprint = command_.candidate_fingerprint;
  if (offset_ == 0) return;

  if (!checkpoint_.candidate_fingerprint.empty() && !fingerprint.empty() &&
      checkpoint_.candidate_fingerprint != fingerprint) {
    fail_kept(TransferFailureKind::INTEGRITY);
  }
  if (checkpoint_.candidate_fingerprint.empty() && !fingerprint.empty()) {
    // An older record is claimed for this candidate. Its bindings and
    // delivery mode carry over: without them the next attempt would no
    // longer trust the partial and start it again.
    if (checkpoint_.total != 0 && command_.expected_size != 0 && checkpoint_.total != command_.expected_size) {
      fail_kept(TransferFailureKind::INTEGRITY);
    }
    as_local_failure([&] {
      write_checkpoint(*partial_, CheckpointWrite{
                                      .validator = validator_,
                                      .total = checkpoint_.total,
                                      .candidate_fingerprint = fingerprint,
                                      .source_binding = checkpoint_.source_binding,
                                      .resource_binding = checkpoint_.resource_binding,
                                      .delivery_mode = checkpoint_.delivery_mode.empty() ? std::string(DELIVERY_DIRECT)
                                                                                         : checkpoint_.delivery_mode,
                                  },
                       *settings_.file_ops);
    });
    checkpoint_.candidate_fingerprint = fingerprint;
  }
  // Without a validator only a recorded total that covers the partial
  // proves it a prefix of the resource.
  if (validator_.empty() && checkpoint_.total < offset_) {
    as_local_failure([&] {
      safe_unlink_checkpoint(*partial_);
      safe_unlink_checkpoint(validator_path(*partial_));
    });
    destination_.reset();
    partial_.reset();
    offset_ = 0;
  }
}

HttpHeaders TransferAttempt::request_headers() const {
  HttpHeaders headers;
  headers.add("Accept", "*/*");
  headers.add("Accept-Encoding", "identity");
  headers.add("Accept-Language", std::string(ACCEPT_LANGUAGE));
  headers.add("Range", "bytes=" + std::to_string(offset_) + "-");
  headers.add("User-Agent", std::string(USER_AGENT));
  if (offset_ != 0 && !validator_.empty()) headers.add("If-Range", validator_);
  if (is_relay_) headers.add("Authorization", "Bearer " + command_.relay_token->reveal());
  return headers;
}

AttemptOutcome TransferAttempt::request() {
  std::optional<HttpClient> client;
  std::optional<HttpResponse> response;
  try {
    // A recorded validator that no header can carry makes the partial
    // unusable (InvalidValue), like any other bad record content.
    const HttpHeaders headers = request_headers();
    poll();
    client.emplace(HttpClientOptions{
        .tls = settings_.tls,
        .timeouts = settings_.timeouts,
        .reuse_connections = false,
        .decode_content = false,
        .user_agent = "",
        .transport = settings_.transport,
    });
    response.emplace(open_final(*client, request_url_, headers, command_, settings_.road));
    AttemptOutcome outcome = accept(*response);
    response.reset();
    client.reset();
    return outcome;
  } catch (...) {
    response.reset();
    client.reset();
    settle_request_failure(partial_, is_relay_);
  }
}

AttemptRestart TransferAttempt::restart_with(TransferCommand command, bool names_same_partial) const {
  command.cross_mode_checkpoint_stem.clear();
  command.destination.reset();
  return AttemptRestart{std::move(command), names_same_partial};
}

AttemptOutcome TransferAttempt::accept(HttpResponse& response) {
  poll();
  const int status = response.status();
  const HttpHeaders& headers = response.headers();
  if (is_relay_ && status != 200 && status != 206 && status != 416) raise_relay_error(response);

  if (is_relay_) {
    resource_binding_ = relay_resource_binding(response);
  } else if (const auto binding = response.extensions().find(std::string(FINAL_URI_BINDING_KEY));
             binding != response.extensions().end()) {
    resource_binding_ = binding->second;
  }

  if (!is_identity_encoded(headers)) fail_kept(TransferFailureKind::INTEGRITY);

  if (status == 401 || status == 403) {
    fail_kept(TransferFailureKind::AUTHORIZATION, {.media_reason = MediaFailureReason::FORBIDDEN});
  }
  if (status == 404 || status == 410) {
    fail_kept(TransferFailureKind::UNAVAILABLE,
              {.source_expired = true, .media_reason = MediaFailureReason::UNAVAILABLE});
  }
  if (status == 429 || status >= 500) {
    fail(TransferFailureKind::TRANSIENT, {.media_reason = MediaFailureReason::NETWORK});
  }

  // The partial belongs to another source or another version of the
  // resource: it stays, and the transfer starts again under a fresh stem.
  if (offset_ != 0 && (status == 200 || status == 206 || status == 416)) {
    const bool other_source =
        !checkpoint_.source_binding.empty() && checkpoint_.source_binding != command_.source_binding;
    const bool other_resource =
        !checkpoint_.resource_binding.empty() && checkpoint_.resource_binding != resource_binding_;
    const bool other_version =
        is_relay_ && text::strip_white_space(header_value(headers, "ETag")) != checkpoint_.validator;
    if (other_source || other_resource || other_version) {
      response.close();
      TransferCommand fresh = command_;
      fresh.checkpoint_stem = stem_ + std::string(FRESH_SUFFIX);
      const bool same_name =
          written_name(*destination_) == safe_filename(fresh.checkpoint_stem, name_extension(*destination_));
      return restart_with(std::move(fresh), same_name);
    }
  }

  if (status == 416) return complete_partial(response);
  if (status != 200 && status != 206) {
    fail(TransferFailureKind::UNAVAILABLE, {.media_reason = MediaFailureReason::UNAVAILABLE});
  }

  if (cross_mode_) {
    if (auto restart = confirm_adoption(response)) return *std::move(restart);
  }

  const std::string content_type = header_value(headers, "Content-Type");
  if (!content_type_allowed(content_type, command_.kind)) fail(TransferFailureKind::INTEGRITY);
  if (!destination_) {
    destination_ = reserve_checkpoint(command_, stem_, extension_for_content_type(content_type, command_.kind));
    partial_ = partial_path(*destination_);
    offset_ = 0;
  }
  return stream_body(response);
}

// A 416 to a range from the partial's end: the partial may already hold the
// whole resource, and then it is published as it is.
TransferResult TransferAttempt::complete_partial(HttpResponse& response) {
  const HttpHeaders& headers = response.headers();
  if (is_relay_ || !command_.source_binding.empty()) {
    // A bound source must prove completion with an empty answer.
    if (!response.read_chunk(1).empty()) fail_kept(TransferFailureKind::UNSAFE);
  }
  const std::int64_t server_total = unsatisfied_content_range_total(headers);
  const std::string served_validator = response_validator(headers);

  bool trusted_complete = partial_ && destination_ && offset_ > 0 && checkpoint_.total == offset_ &&
                          server_total == offset_ && server_total <= command_.max_bytes &&
                          !(!validator_.empty() && !served_validator.empty() && validator_ != served_validator);
  if (trusted_complete && (is_relay_ || !command_.source_binding.empty())) {
    const std::string declared_length = header_value_or(headers, "Content-Length", "0");
    trusted_complete = is_strong_etag(served_validator) && served_validator == checkpoint_.validator &&
                       resource_binding_ == checkpoint_.resource_binding &&
                       checkpoint_.source_binding == command_.source_binding && !cross_mode_ && declared_length == "0";
  }
  if (!trusted_complete) fail_kept(TransferFailureKind::INTEGRITY);
  if (!partial_starts_as_media(*partial_, command_.kind)) fail_kept(TransferFailureKind::INTEGRITY);

  const std::filesystem::path published =
      publish_partial(command_, *destination_, *partial_, server_total, PublishSync::sync_data, *settings_.file_ops);
  cleanup_published_checkpoint_metadata(*partial_);
  return TransferResult{published, server_total, true};
}

// A relay transfer that adopted a direct partial keeps it only when the relay
// serves the rest of the same resource.
std::optional<AttemptRestart> TransferAttempt::confirm_adoption(HttpResponse& response) {
  const int status = response.status();
  const std::int64_t length = content_length(response.headers());
  const RangeBounds bounds = status == 206 ? content_range_bounds(response.headers(), offset_, length) : RangeBounds{};
  if (status != 206 || bounds.total != checkpoint_.total ||
      (command_.expected_size != 0 && bounds.total != command_.expected_size)) {
    response.close();
    return restart_with(command_, false);
  }
  const std::filesystem::path relay_destination =
      command_.output_dir / safe_filename(stem_, name_extension(*destination_));
  move_checkpoint(*destination_, relay_destination);
  destination_ = relay_destination;
  partial_ = partial_path(relay_destination);
  return std::nullopt;
}

TransferResult TransferAttempt::stream_body(HttpResponse& response) {
  const int status = response.status();
  const HttpHeaders& headers = response.headers();
  const std::filesystem::path& partial = *partial_;
  const bool resumed = offset_ != 0 && status == 206;

  if (offset_ != 0 && !resumed) {
    // The server sent the whole resource: start the partial over.
    safe_unlink_checkpoint(validator_path(partial));
    open_checkpoint_file(partial, CheckpointMode::rewrite, [&](CheckpointStream& stream, const FileSnapshot&) {
      settings_.file_ops->fsync(stream.fd());
    });
    offset_ = 0;
  }

  const std::int64_t declared_length = content_length(headers);
  const RangeBounds range = status == 206 ? content_range_bounds(headers, offset_, declared_length) : RangeBounds{};
  if (resumed && checkpoint_.total != 0 && range.total != checkpoint_.total) fail_kept(TransferFailureKind::INTEGRITY);

  const std::int64_t declared_total = range.total != 0       ? range.total
                                      : declared_length != 0 ? saturating_add(offset_, declared_length)
                                                             : command_.expected_size;
  if (command_.max_bytes <= 0 || declared_total > command_.max_bytes ||
      (command_.expected_size != 0 && declared_total != 0 && declared_total != command_.expected_size)) {
    fail(TransferFailureKind::INTEGRITY);
  }

  const std::string served_validator = response_validator(headers);
  if (resumed && !validator_.empty() && !served_validator.empty() && validator_ != served_validator) {
    fail_kept(TransferFailureKind::INTEGRITY);
  }
  const std::string record_validator = !served_validator.empty() ? served_validator : resumed ? validator_ : "";

  // The record goes down before the first byte, so that a partial on disk
  // always says what it is a prefix of.
  if (!record_validator.empty() || declared_total != 0) {
    write_checkpoint(partial, CheckpointWrite{
                                  .validator = record_validator,
                                  .total = declared_total,
                                  .candidate_fingerprint = command_.candidate_fingerprint,
                                  .source_binding = command_.source_binding,
                                  .resource_binding = resource_binding_,
                                  .delivery_mode = command_.delivery_mode,
                              },
                     *settings_.file_ops);
  }
  observe_checkpoint(command_, partial_, offset_, resource_binding_);

  std::int64_t downloaded = offset_;
  open_checkpoint_file(partial, resumed ? CheckpointMode::append : CheckpointMode::rewrite,
                       [&](CheckpointStream& stream, const FileSnapshot&) {
                         downloaded = write_body(response, stream.fd(), declared_total);
                       });
  poll();

  const std::optional<MediaFailureReason> short_body_reason =
      is_relay_ ? std::nullopt : std::optional(MediaFailureReason::NETWORK);
  if ((declared_length != 0 && downloaded - offset_ != declared_length) || (status == 206 && downloaded != range.end)) {
    fail_kept(TransferFailureKind::TRANSIENT, {.media_reason = short_body_reason});
  }
  poll();
  if (!partial_starts_as_media(partial, command_.kind)) fail(TransferFailureKind::INTEGRITY);
  // The server served a range that stops before the end of the resource:
  // the next attempt continues from here.
  if (range.end == downloaded && downloaded < range.total) fail_kept(TransferFailureKind::TRANSIENT);
  if (command_.expected_size != 0 && downloaded != command_.expected_size) {
    fail_kept(TransferFailureKind::TRANSIENT, {.media_reason = short_body_reason});
  }

  // The writer synced the body on the descriptor that wrote it.
  const std::filesystem::path published =
      publish_partial(command_, *destination_, partial, std::max<std::int64_t>(0, declared_total),
                      PublishSync::already_synced, *settings_.file_ops);
  cleanup_published_checkpoint_metadata(partial);
  return TransferResult{published, downloaded, resumed};
}

// The writer puts each piece into the file while the next ones arrive. A
// piece is reported (progress) once it is in the file, and pause and cancel
// are seen after that and before the next piece is handed over, so a stop
// leaves exactly the reported bytes in the partial, as when each piece was
// written before the next was read. While the writer is busy (the disk is
// slow for a moment) the answer goes on being read into a bounded read-ahead
// instead of waiting, so a slow write does not stall receiving; once the
// writer is free the pieces waiting there go to it one after another, two a
// turn, so the backlog shrinks. A stop drops them; a failed connection hands
// them over, so the next attempt resumes after everything that arrived.
// Whichever way the loop ends, every piece handed over is in the file before
// the partial closes.
std::int64_t TransferAttempt::write_body(HttpResponse& response, int fd, std::int64_t declared_total) {
  const std::int64_t progress_total = declared_total != 0 ? declared_total : command_.expected_size;
  const auto report_progress = [&](std::int64_t in_file) {
    if (command_.progress) command_.progress(in_file, progress_total);
  };
  PartialWriter writer(fd, offset_, settings_.write_behind_window, report_progress, PartialWriter::DEFAULT_QUEUE_BYTES,
                       *settings_.file_ops);
  const auto check_controls = [&] {
    if (is_relay_ && command_.pause_event && command_.pause_event->is_set()) {
      fail_kept(TransferFailureKind::TRANSIENT, {.paused = true});
    }
    poll();
  };

  std::deque<Bytes> waiting;  // read and checked, not handed over yet
  std::size_t waiting_bytes = 0;
  bool unreported = false;  // a piece was handed over and not reported yet
  const auto report = [&] {
    if (!unreported) return;
    writer.settle();
    unreported = false;
    poll();
    check_controls();
  };
  const auto hand_over_one = [&] {
    report();
    waiting_bytes -= waiting.front().size();
    writer.append(std::move(waiting.front()));
    waiting.pop_front();
    unreported = true;
  };

  std::int64_t downloaded = offset_;
  check_controls();
  while (true) {
    Bytes piece;
    try {
      piece = response.take_chunk(settings_.chunk_size, writer.spare_buffer());
    } catch (const HttpTransportError&) {
      for (Bytes& arrived : waiting) writer.append(std::move(arrived));
      throw;
    }
    if (piece.empty()) break;
    const auto size = static_cast<std::int64_t>(piece.size());
    if (downloaded == 0 && !first_bytes_are_media(piece, command_.kind)) fail_kept(TransferFailureKind::INTEGRITY);
    if (saturating_add(downloaded, size) > command_.max_bytes ||
        (declared_total != 0 && saturating_add(downloaded, size) > declared_total)) {
      fail(TransferFailureKind::INTEGRITY);
    }
    waiting_bytes += piece.size();
    waiting.push_back(std::move(piece));
    downloaded += size;
    if (writer.idle() || waiting_bytes >= READ_AHEAD_BYTES) {
      hand_over_one();
      if (!waiting.empty()) hand_over_one();
    }
  }
  while (!waiting.empty()) hand_over_one();
  report();
  writer.finish();
  return downloaded;
}

}  // namespace kovra::transfers
