#pragma once
// The browser environment of the web-view test program, made once before
// the application object and the web engine exist (the engine reads it when
// it starts):
//   - a home folder of its own (HOME and the XDG folders) whose NSS database
//     trusts the run's test CA, so the test CA is trusted inside this program
//     only;
//   - one stand-in service on 127.0.0.1, answering as the service's web host
//     and as the payment provider;
//   - the engine's host mapping (QTWEBENGINE_CHROMIUM_FLAGS): the web host,
//     the gateway and the first cashier host go to the stand-in's port, the
//     second cashier host too, whose name its certificate lacks (a
//     certificate error on demand), and every other name to nowhere, so no
//     test reaches the network.
// The flags the script sets (--no-sandbox --disable-gpu) are kept.

#include <filesystem>
#include <memory>

#include "devsupport/standin/standin_service.h"
#include "tests/support/temporary_folder.h"

namespace kovra::testing {

class WebEngineEnvironment {
 public:
  // Sets it all up; raises std::runtime_error when the NSS tools fail.
  static void start();
  static void stop();
  static WebEngineEnvironment& get();

  devsupport::standin::StandinService& standin() { return *standin_; }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  WebEngineEnvironment();

  TemporaryFolder home_;
  std::unique_ptr<devsupport::standin::StandinService> standin_;
};

}  // namespace kovra::testing
