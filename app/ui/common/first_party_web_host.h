#pragma once
// The host of the service's own web pages that the window's fixed links name
// (the legal bar, the login dialog's pages, the footer's website and
// tutorial). A packaged build always names the built-in host.

#include <QString>
#include <string>

#include "app/build_flavour.h"

namespace kovra {

// build::WEB_HOST, or the development host while one is set.
QString first_party_web_host();

#if !KOVRA_PACKAGED_BUILD
// A development run against a local stand-in: the links name the stand-in's
// web host (the settings' web_host()) rather than the service on the
// internet. Set once at start-up, on the UI thread, before any window is
// built; an empty host restores the built-in one.
void set_development_web_host(const std::string& host);
#endif

}  // namespace kovra
