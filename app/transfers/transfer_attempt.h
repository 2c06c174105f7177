#pragma once
// One attempt of a transfer: check the command, find the partial that an
// earlier attempt may have left, judge it, send the request, accept or
// refuse the answer, stream the body into the partial and publish the
// finished file. An attempt either returns the result, asks for a restart
// (the partial turned out to belong to another source or resource), or
// throws the failure that ends it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/platform/http_client.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/partial_writer.h"
#include "app/transfers/pinned_request.h"
#include "app/transfers/transfer_file_ops.h"
#include "app/transfers/transfer_records.h"
#include "app/transfers/write_behind.h"

namespace kovra::transfers {

// The engine's settings, as every attempt reads them.
struct TransferSettings {
  std::optional<InProcessTransport> transport;
  HttpTimeouts timeouts;
  std::size_t chunk_size = 262144;
  std::int64_t write_behind_window = WriteBehind::DEFAULT_WINDOW;
  TlsSettings tls;
  std::string relay_endpoint;
  RequestRoad road;
  // The partial's file calls; tests replace them to fail or stall the disk.
  std::shared_ptr<const TransferFileOps> file_ops = system_transfer_file_ops();
};

enum class AttemptStart {
  look_up_partial,  // resume what the stems name, if it can be trusted
  fresh_partial,    // ignore every partial: a new one from byte 0 under a free name
};

// The attempt to run instead of this one.
struct AttemptRestart {
  TransferCommand command;
  // The new stem names the very partial this attempt gave up (its name was
  // already cut to the length limit), so looking it up again cannot help.
  bool names_same_partial = false;
};

using AttemptOutcome = std::variant<TransferResult, AttemptRestart>;

class TransferAttempt {
 public:
  // The most body read ahead of the writer while it is busy.
  static constexpr std::size_t READ_AHEAD_BYTES = 4 * 1024 * 1024;

  TransferAttempt(const TransferSettings& settings, const TransferCommand& command, AttemptStart start);

  AttemptOutcome run();

  // The partial in use when the attempt ended (none when there was none).
  const std::optional<std::filesystem::path>& partial() const { return partial_; }
  bool is_relay() const { return is_relay_; }

 private:
  void check_command();
  void discover_partial();
  void look_up(const std::string& stem);
  void use_destination(std::optional<std::filesystem::path> destination);
  void forget_partial();
  void adopt_direct_partial();
  void check_record();
  HttpHeaders request_headers() const;

  AttemptOutcome request();
  AttemptOutcome accept(HttpResponse& response);
  AttemptRestart restart_with(TransferCommand command, bool names_same_partial) const;
  TransferResult complete_partial(HttpResponse& response);
  std::optional<AttemptRestart> confirm_adoption(HttpResponse& response);
  TransferResult stream_body(HttpResponse& response);
  std::int64_t write_body(HttpResponse& response, int fd, std::int64_t declared_total);

  void poll() const;
  bool bound_partial_trusted() const;

  const TransferSettings& settings_;
  const TransferCommand& command_;
  const AttemptStart start_;

  bool is_relay_ = false;
  std::string request_url_;
  std::string stem_;
  std::optional<std::filesystem::path> destination_;
  std::optional<std::filesystem::path> partial_;
  std::int64_t offset_ = 0;
  TransferCheckpoint checkpoint_;
  bool cross_mode_ = false;
  std::string validator_;
  std::string resource_binding_;
};

}  // namespace kovra::transfers
