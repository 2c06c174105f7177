#pragma once
// The HTTP transfer engine: one resumable HTTPS media download per
// TransferCommand, on the calling thread, under the network safety rules
// (public addresses only, pinned and checked connections, redirects followed
// by hand, https only, no cookies carried between hops, no content decoding,
// no connection reuse, no proxies from the environment). Every failure
// leaves as one TransferFailure.
//
// One engine serves every task worker at once: it holds only its settings
// and builds a fresh HTTP client for every attempt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/http_client.h"
#include "app/ports/transfer_engine.h"
#include "app/transfers/public_address.h"
#include "app/transfers/transfer_attempt.h"
#include "app/transfers/transfer_control.h"
#include "app/transfers/transfer_failure.h"
#include "app/transfers/transfer_file_ops.h"
#include "app/transfers/transfer_records.h"
#include "app/build_flavour.h"

namespace kovra::transfers {

struct HttpTransferOptions {
  // Answers every request in-process (tests); none means the network.
  std::optional<InProcessTransport> transport;
  // Read, write and pool limit; the connect limit is the smaller of this and 10 s.
  std::chrono::duration<double> timeout{30.0};
  // An attempt that moves fewer bytes than this over a whole read limit
  // (headers included) is a read timeout, however steadily they trickle.
  std::uint64_t floor_bytes = 1024;
  // Redirects followed at most; each call sends at most this many + 1 requests.
  std::int64_t max_redirects = 4;
  // Bytes per piece of a streamed body.
  std::size_t chunk_size = 262144;
  // Bytes of a streamed body handed to the disk at a time (a multiple of the
  // page size; anything else leaves the write-out to the sync at publication).
  std::int64_t write_behind_window = WriteBehind::DEFAULT_WINDOW;
  Resolver resolver = system_resolver;
  PauseStep pause_step = wait_one_pause_step;
#if !KOVRA_PACKAGED_BUILD
  // Development seams: local servers with the run's own certificates.
  AddressPolicy address_policy;
  std::optional<std::filesystem::path> ca_bundle;
  std::optional<std::string> relay_endpoint;
  // The calls that write, sync and publish the partial: tests fail or hold
  // them to stand for a failing or stalled disk. None: the system's.
  std::shared_ptr<const TransferFileOps> file_ops;
#endif
};

class HttpTransfer final : public TransferEngine<TransferCommand, TransferResult> {
 public:
  explicit HttpTransfer(HttpTransferOptions options = {});

  // Downloads what the command describes and publishes it; throws
  // TransferFailure (and lets through what the command's own callbacks
  // throw when it is not one).
  TransferResult transfer(const TransferCommand& command) override;

  // Whether a partial download of the task is in the output folder.
  static bool has_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id);
  // Removes the task's partial files and their records; reports no file error.
  static void discard_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id);

  const HttpTimeouts& timeouts() const { return settings_.timeouts; }
  std::int64_t max_redirects() const { return settings_.road.max_redirects; }
  std::size_t chunk_size() const { return settings_.chunk_size; }

 private:
  TransferSettings settings_;
};

}  // namespace kovra::transfers
