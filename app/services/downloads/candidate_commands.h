#pragma once
// Turns one video candidate into a transfer command: a direct command from
// a fresh transfer grant, or an original-quality relay command from a fresh
// relay grant. These are the only places a download asks the backend for
// permission to fetch; every call asks anew, nothing is cached. Refusals of
// the grant exchange become the transfer failures the attempt loop and the
// road act on.

#include <string>
#include <string_view>

#include "app/domain/digest.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/services/downloads/download_records.h"
#include "app/transfers/transfer_records.h"

namespace kovra::detail {

// 4 GiB: the largest file the relay is asked for.
inline constexpr std::int64_t RELAY_MAX_BYTES = std::int64_t{1} << 32;

class CandidateCommands {
 public:
  CandidateCommands(ResolveTransfer resolver, ResolveRelay relay_resolver);

  bool can_relay() const { return static_cast<bool>(relay_resolver_); }

  // A direct command: `values` with the grant's address and its source
  // binding. Ticket and resource refusals become AUTHORIZATION, busy and
  // gateway refusals TRANSIENT; other ClientErrors pass unchanged.
  transfers::TransferCommand direct(const std::string& request_id, const std::string& candidate_id,
                                    const TransferTicket& handle, transfers::TransferCommand values) const;

  // A relay command for a candidate whose direct fetch failed for `reason`:
  // refused as UNAVAILABLE before any exchange when values.expected_size is
  // above values.max_bytes, and as UNSAFE when the grant is bound to another
  // source than `source_binding` (the latest direct command's). Every mapped
  // refusal keeps the partial file.
  transfers::TransferCommand relay(const std::string& request_id, const std::string& candidate_id,
                                   const TransferTicket& handle, MediaFailureReason reason,
                                   const std::string& source_binding, transfers::TransferCommand values) const;

 private:
  ResolveTransfer resolver_;
  ResolveRelay relay_resolver_;
};

}  // namespace kovra::detail
