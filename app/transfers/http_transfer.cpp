#include "app/transfers/http_transfer.h"

#include <cmath>
#include <exception>
#include <vector>

#include "app/build_config.h"
#include "app/domain/resource.h"
#include "app/transfers/checkpoint_store.h"
#include "app/transfers/request_failures.h"
#include "app/build_flavour.h"

namespace kovra::transfers {
namespace {

constexpr std::chrono::milliseconds LONGEST_CONNECT_TIMEOUT{10000};

HttpTimeouts timeouts_of(std::chrono::duration<double> timeout, std::uint64_t floor_bytes) {
  const auto limit = std::chrono::milliseconds(std::llround(timeout.count() * 1000.0));
  return HttpTimeouts{
      .connect = std::min(limit, LONGEST_CONNECT_TIMEOUT),
      .read = limit,
      .write = limit,
      .pool = limit,
      .floor_window = limit,
      .floor_bytes = floor_bytes,
  };
}

TransferSettings settings_of(HttpTransferOptions options) {
  TransferSettings settings{
      .transport = std::move(options.transport),
      .timeouts = timeouts_of(options.timeout, options.floor_bytes),
      .chunk_size = options.chunk_size,
      .write_behind_window = options.write_behind_window,
      // Media hosts are outside the service: TLS 1.2 stays acceptable there.
      .tls = TlsSettings{.ca_bundle = build::CA_BUNDLE_PATH,
                         .min_version = TlsVersion::TLS_1_2,
                         .max_version = TlsVersion::TLS_1_3},
      .relay_endpoint = std::string(RELAY_TARGET_URL),
      .road = RequestRoad{.resolver = std::move(options.resolver),
                          .max_redirects = options.max_redirects,
                          .in_process = false,
                          .pause_step = std::move(options.pause_step)},
  };
  settings.road.in_process = settings.transport.has_value();
#if !KOVRA_PACKAGED_BUILD
  settings.road.address_policy = options.address_policy;
  if (options.ca_bundle) settings.tls.ca_bundle = *options.ca_bundle;
  if (options.relay_endpoint) settings.relay_endpoint = *options.relay_endpoint;
  if (options.file_ops) settings.file_ops = std::move(options.file_ops);
#endif
  return settings;
}

}  // namespace

HttpTransfer::HttpTransfer(HttpTransferOptions options) : settings_(settings_of(std::move(options))) {}

TransferResult HttpTransfer::transfer(const TransferCommand& command) {
  TransferCommand current = command;
  AttemptStart start = AttemptStart::look_up_partial;
  bool restarted = false;
  // Partials of the attempts given up so far, latest last: a failure of a
  // later attempt passes their failure handling too, as it would leave a
  // chain of nested attempts.
  std::vector<std::optional<std::filesystem::path>> earlier_partials;
  bool is_relay = false;
  while (true) {
    TransferAttempt attempt(settings_, current, start);
    AttemptOutcome outcome;
    try {
      outcome = attempt.run();
    } catch (...) {
      std::exception_ptr failure = std::current_exception();
      for (auto partial = earlier_partials.rbegin(); partial != earlier_partials.rend(); ++partial) {
        try {
          std::rethrow_exception(failure);
        } catch (...) {
          try {
            settle_request_failure(*partial, is_relay);
          } catch (...) {
            failure = std::current_exception();
          }
        }
      }
      std::rethrow_exception(failure);
    }
    if (auto* result = std::get_if<TransferResult>(&outcome)) return *result;

    // Restarts are a loop, not a recursion, and bounded: a call looks for a
    // partial again at most once. A restart whose fresh stem names the
    // partial just given up (a stem cut to the name limit no longer grows),
    // and any further restart, go to a fresh numbered partial from byte 0,
    // which cannot ask for another.
    auto& restart = std::get<AttemptRestart>(outcome);
    is_relay = attempt.is_relay();
    earlier_partials.push_back(attempt.partial());
    start = restarted || restart.names_same_partial ? AttemptStart::fresh_partial : AttemptStart::look_up_partial;
    restarted = true;
    current = std::move(restart.command);
  }
}

bool HttpTransfer::has_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id) {
  return transfers::has_task_checkpoint(output_dir, task_id);
}

void HttpTransfer::discard_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id) {
  transfers::discard_task_checkpoint(output_dir, task_id);
}

}  // namespace kovra::transfers
