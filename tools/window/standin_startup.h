#pragma once
// The start-up of the program's window against a running local stand-in:
// the stand-in's settings, loopback admitted with its CA for the media
// downloads, every state file in the run's own folder and every protected
// store keyed from that folder too. Nothing reaches the internet, the user's
// own state or the user's key store.
//
// Layout of the run's state folder (created owner-only):
//   service/         the session file and the task recovery records
//   window/          the history, preferences and the tools' journals
//   run-protector.key

#include <filesystem>
#include <optional>

#include "app/ui/window/application.h"
#include "tools/road/standin_connection.h"

namespace kovra::window_run {

// `output_folder`, when given, becomes the remembered save folder the
// window's field starts with.
StartupOptions standin_startup_options(const road::StandinConnection& connection,
                                       const std::filesystem::path& state_folder,
                                       const std::optional<std::filesystem::path>& output_folder = std::nullopt);

}  // namespace kovra::window_run
