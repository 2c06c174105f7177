#pragma once
// The service-side envelope lives in devsupport, where the stand-in service
// shares it; tests keep reaching it under these names.

#include "devsupport/envelope_peer.h"
#include "tests/support/test_keys.h"

namespace kovra::testing {

using devsupport::EnvelopePeer;
using devsupport::peer_aad;
using devsupport::peer_base64_decode;
using devsupport::peer_base64_encode;
using devsupport::peer_canonical;
using devsupport::peer_gcm_decrypt;
using devsupport::peer_hkdf;
using devsupport::PeerAnswer;
using devsupport::PeerRefusal;
using devsupport::PeerRequest;
using devsupport::SealedAnswer;

}  // namespace kovra::testing
