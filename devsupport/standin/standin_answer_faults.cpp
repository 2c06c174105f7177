/*
 * Applies one armed ApiFault to an answer in two passes. spoil_before_sealing edits the PeerAnswer
 * that seal_answer will encrypt, and spoil_after_sealing edits the ServerResponse built from the
 * sealed result. A kind not handled in a pass leaves that pass unchanged. DUPLICATE_MEMBER acts in
 * the first pass when the repeat goes into the plaintext or body, and in the second when it goes
 * into the wire.
 */
#include "devsupport/standin/standin_answer_faults.h"

#include "devsupport/standin/standin_wire.h"

namespace kovra::devsupport::standin {

void spoil_before_sealing(PeerAnswer& answer, const ApiFault& fault, const PeerRequest& request) {
  using Kind = ApiFault::Kind;
  switch (fault.kind) {
    case Kind::REUSED_REQUEST_NONCE:
      // Seals with the nonce the request arrived with instead of the fresh one.
      answer.nonce = request.request_nonce;
      break;
    case Kind::WRONG_ASSOCIATED_DATA:
      // Only the associated data's status changes: a 200 answer uses 201, and any other status
      // uses 200. Plaintext and headers stay consistent, but the tag no longer matches the AAD a
      // client rebuilds.
      answer.aad_status_code = answer.status_code == 200 ? 201 : 200;
      break;
    case Kind::DUPLICATE_MEMBER:
      if (fault.duplicate_at == DuplicateAt::PLAINTEXT) {
        answer.plaintext_bytes = with_repeated_first_member(answer.plaintext);
      } else if (fault.duplicate_at == DuplicateAt::BODY) {
        answer.plaintext_bytes = with_repeated_payload_member(answer.plaintext);
      }
      break;
    case Kind::MUTATED_ANSWER:
      fault.mutate(answer);
      break;
    default:
      break;
  }
}

void spoil_after_sealing(ServerResponse& response, const SealedAnswer& sealed, const ApiFault& fault,
                         const std::optional<ServerResponse>& previous) {
  using Kind = ApiFault::Kind;
  switch (fault.kind) {
    case Kind::REPLAYED_ANSWER:
      // When there is no previous answer, the response goes out unchanged.
      if (previous) response = *previous;
      break;
    case Kind::DUPLICATE_MEMBER:
      if (fault.duplicate_at == DuplicateAt::WIRE) response.body = with_repeated_first_member(sealed.wire);
      break;
    case Kind::OVERSIZED_BODY:
      response.body = oversized_wire(sealed.wire, fault.bytes);
      break;
    case Kind::COMPRESSED_BODY:
      // Pads with spaces to at least fault.bytes before compressing, so a 300-byte body with bytes
      // 1000 gains 700 spaces.
      if (response.body.size() < fault.bytes) response.body.append(fault.bytes - response.body.size(), ' ');
      response.body = compress(fault.encoding, response.body);
      response.headers.emplace_back("Content-Encoding", fault.encoding);
      break;
    default:
      break;
  }
}

}  // namespace kovra::devsupport::standin
