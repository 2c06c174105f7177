#pragma once
// The program's real components, built as the program builds them but aimed
// at the local stand-in: its addresses as trusted test hosts, its CA and
// public key, loopback admitted for the media downloads.

#include <memory>

#include "app/api/kovra_client.h"
#include "app/services/account/session_service.h"
#include "app/services/downloads/download_manager.h"
#include "app/transfers/http_transfer.h"
#include "tools/road/standin_connection.h"

namespace kovra::road {

struct RoadComponents {
  std::shared_ptr<KovraApiClient> client;
  std::shared_ptr<SessionService> session;  // over an in-memory credential store
  std::shared_ptr<transfers::HttpTransfer> engine;
  // Over the session's exchanges and the engine, with the program's settings.
  std::shared_ptr<DownloadManager> downloads;
};

// The digest that stands for this device: the tool runs on no identified
// device, so a fixed one is used, the same in every run.
MachineDigest development_device_digest();

// The API settings of a running stand-in: its addresses, CA bundle and key.
ApiSettings standin_settings(const StandinConnection& connection);

// Raises ConfigurationError when the files or addresses cannot be used.
RoadComponents build_road_components(const StandinConnection& connection);

}  // namespace kovra::road
