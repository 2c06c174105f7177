#pragma once
// What every web-view test program (and a probe of the web views) sets up before its web engine starts (the
// engine reads it once, when it starts): a home folder of the program's own
// whose NSS database trusts the run's test CA, and the engine's host mapping,
// so that the test CA is trusted and the test servers reached inside this
// program only, and no test reaches the network.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kovra::devsupport {

// Makes `home` the program's HOME, with its XDG folders below it, and gives
// it an NSS database that trusts `ca_file` for servers. Raises
// std::runtime_error when the NSS tools fail.
void make_web_view_home(const std::filesystem::path& home, const std::filesystem::path& ca_file);

// Maps each host to 127.0.0.1 at its port and every other name to nowhere
// (QTWEBENGINE_CHROMIUM_FLAGS), keeping the flags the test script sets
// (--no-sandbox --disable-gpu).
void map_web_view_hosts(const std::vector<std::pair<std::string, std::uint16_t>>& hosts);

}  // namespace kovra::devsupport
