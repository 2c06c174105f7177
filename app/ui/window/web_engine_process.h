#pragma once
// What the process settles for the embedded web engine before the
// application object exists: the engine reads its switches from the
// program's arguments and its environment once, when it starts, and a
// Chromium engine started as root without its sandbox switch ends the whole
// process.
//
// - Packaged builds drop the engine's own switches: the program's arguments
//   from "--webEngineArgs" on, and the environment variables that carry
//   engine switches, open a debugging port, turn the sandbox off or write
//   TLS secrets to a file (WEB_ENGINE_SWITCH_VARIABLES). Development builds
//   and tests keep them (the web-view tests map host names and trust a test
//   CA through them).
// - Run as root, the engine starts with its sandbox off, said once in the
//   log, so that signing in, collecting products or renewing never ends the
//   program and the downloads running beside them.
// - The engine's start-up dump of its set-up (category
//   "qt.webenginecontext", information level) is turned off.
//
// Variables that only say where the engine's files lie (QTWEBENGINEPROCESS_PATH,
// QTWEBENGINE_RESOURCES_PATH, QTWEBENGINE_LOCALES_PATH,
// QTWEBENGINE_DICTIONARIES_PATH) and the rendering and accessibility
// workarounds (QTWEBENGINE_DISABLE_GPU_THREAD,
// QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY) are kept: an installation may
// need them, and they neither open a port nor change what a page is trusted
// as.

#include <sys/types.h>

#include <array>

namespace kovra {

inline constexpr std::array<const char*, 6> WEB_ENGINE_SWITCH_VARIABLES{
    "QTWEBENGINE_CHROMIUM_FLAGS",    // any engine switch: host mapping, certificate errors ignored, ...
    "QTWEBENGINE_REMOTE_DEBUGGING",  // an unauthenticated DevTools port
    "QTWEBENGINE_DISABLE_SANDBOX",   // the program decides the sandbox itself
    "SSLKEYLOGFILE",                 // TLS session keys written to a file
    "CHROME_SANDBOX_DEBUGGING",      // sandboxed processes opened to debuggers
    "CHROME_DEVEL_SANDBOX",          // another sandbox helper program
};

// The program's argument that hands every later argument to the engine.
inline constexpr const char* WEB_ENGINE_ARGUMENTS_MARK = "--webEngineArgs";

enum class WebEngineSandbox {
  kept,
  // The engine refuses to start as root with its sandbox on.
  off_for_root,
};

WebEngineSandbox web_engine_sandbox(uid_t effective_user);

// Cuts `argv` before its first WEB_ENGINE_ARGUMENTS_MARK (never the program
// name): `argc` becomes that index and argv[argc] null.
void drop_web_engine_arguments(int& argc, char** argv);

// The start-up step, before the application object is made: the start-up
// dump turned off; in packaged builds drop_web_engine_arguments and every
// WEB_ENGINE_SWITCH_VARIABLES cleared; then, for `effective_user` root,
// QTWEBENGINE_DISABLE_SANDBOX set and one log line.
void prepare_web_engine_process(int& argc, char** argv, uid_t effective_user);
void prepare_web_engine_process(int& argc, char** argv);  // for this process's effective user

}  // namespace kovra
