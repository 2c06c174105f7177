#pragma once
// How an armed fault spoils one sealed answer: some changes go into the
// answer before it is sealed (time, nonce, associated data, plaintext), the
// others into the sealed bytes on their way out (replay, repeated wire
// member, size, compression).

#include <optional>

#include "devsupport/envelope_peer.h"
#include "devsupport/standin/standin_faults.h"
#include "devsupport/tls_test_server.h"

namespace kovra::devsupport::standin {

// The changes of `fault` to the answer to `request` before it is sealed.
void spoil_before_sealing(PeerAnswer& answer, const ApiFault& fault, const PeerRequest& request);

// The changes of `fault` to the sealed answer `response` (made from
// `sealed`); `previous` is the service's previous sealed answer, if any.
void spoil_after_sealing(ServerResponse& response, const SealedAnswer& sealed, const ApiFault& fault,
                         const std::optional<ServerResponse>& previous);

}  // namespace kovra::devsupport::standin
