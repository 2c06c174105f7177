#include "app/services/downloads/candidate_commands.h"

#include <optional>

#include "app/domain/errors.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::detail {
namespace {

using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureFlags;
using transfers::TransferFailureKind;

struct MappedRefusal {
  TransferFailureKind kind;
  TransferFailureFlags flags;
};

std::optional<MappedRefusal> direct_refusal(ErrorCode code) {
  switch (code) {
    // A resource the backend no longer hands out calls for a fresh analysis
    // on the direct road, as an expired ticket does.
    case ErrorCode::TICKET_EXPIRED:
    case ErrorCode::RESOURCE_UNAVAILABLE:
      return MappedRefusal{TransferFailureKind::AUTHORIZATION, {}};
    case ErrorCode::NETWORK_UNSTABLE:
    case ErrorCode::ANALYSIS_BUSY:
    case ErrorCode::GATEWAY_TIMEOUT:
    case ErrorCode::GATEWAY_UNAVAILABLE:
      return MappedRefusal{TransferFailureKind::TRANSIENT, {}};
    default:
      return std::nullopt;
  }
}

// Every mapped relay refusal keeps the partial file: the direct partial may
// still be finished later.
std::optional<MappedRefusal> relay_refusal(ErrorCode code) {
  switch (code) {
    case ErrorCode::TICKET_EXPIRED:
      return MappedRefusal{TransferFailureKind::AUTHORIZATION, {.preserve_partial = true, .relay_token_expired = true}};
    case ErrorCode::RESOURCE_UNAVAILABLE:
      return MappedRefusal{TransferFailureKind::UNAVAILABLE,
                           {.preserve_partial = true, .media_reason = MediaFailureReason::UNAVAILABLE}};
    case ErrorCode::NETWORK_UNSTABLE:
    case ErrorCode::ANALYSIS_BUSY:
    case ErrorCode::GATEWAY_TIMEOUT:
    case ErrorCode::GATEWAY_UNAVAILABLE:
      return MappedRefusal{TransferFailureKind::TRANSIENT, {.preserve_partial = true}};
    default:
      return std::nullopt;
  }
}

// Calls the exchange; a mapped refusal leaves as a transfer failure that
// carries nothing of the client error, any other error unchanged.
template <typename Grant, typename Exchange, typename Map>
Grant exchange_grant(Exchange&& exchange, Map&& map) {
  std::optional<MappedRefusal> refusal;
  try {
    return exchange();
  } catch (const ClientError& error) {
    refusal = map(error.code());
    if (!refusal) throw;
  }
  throw TransferFailure(refusal->kind, refusal->flags);
}

}  // namespace

CandidateCommands::CandidateCommands(ResolveTransfer resolver, ResolveRelay relay_resolver)
    : resolver_(std::move(resolver)), relay_resolver_(std::move(relay_resolver)) {}

TransferCommand CandidateCommands::direct(const std::string& request_id, const std::string& candidate_id,
                                          const TransferTicket& handle, TransferCommand values) const {
  const TransferGrant grant = exchange_grant<TransferGrant>(
      [&] { return resolver_(request_id, candidate_id, handle); }, direct_refusal);
  TransferCommand command = std::move(values);
  command.source_url = grant.target_url();
  command.source_binding = sha256_hex(grant.target_url());
  command.delivery_mode = std::string(transfers::DELIVERY_DIRECT);
  command.relay_token.reset();
  return command;
}

TransferCommand CandidateCommands::relay(const std::string& request_id, const std::string& candidate_id,
                                         const TransferTicket& handle, MediaFailureReason reason,
                                         const std::string& source_binding, TransferCommand values) const {
  // An oversized candidate never reaches the backend.
  if (values.expected_size > values.max_bytes) {
    throw TransferFailure(TransferFailureKind::UNAVAILABLE,
                          {.preserve_partial = true, .media_reason = MediaFailureReason::UNAVAILABLE});
  }
  const RelayGrant grant = exchange_grant<RelayGrant>(
      [&] { return relay_resolver_(request_id, candidate_id, handle, reason); }, relay_refusal);
  // A grant for another source would finish the partial with foreign bytes;
  // an empty binding (no direct command was built) matches nothing.
  if (source_binding.empty() || grant.source_binding() != source_binding) {
    throw TransferFailure(TransferFailureKind::UNSAFE, {.preserve_partial = true});
  }
  TransferCommand command = std::move(values);
  command.source_url = grant.target_url();
  command.delivery_mode = std::string(transfers::DELIVERY_RELAY_ORIGINAL);
  command.relay_token = grant.relay_token();
  command.source_binding = grant.source_binding();
  return command;
}

}  // namespace kovra::detail
