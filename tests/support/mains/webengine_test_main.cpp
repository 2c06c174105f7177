#include "tests/support/mains/webengine_main.h"
#include "tests/support/webengine_environment.h"

// The web-view tests of the window: the stand-in service as web host and
// payment provider (tests/support/webengine_environment.h).
int main(int argc, char** argv) {
  using kovra::testing::WebEngineEnvironment;
  return kovra::testing::run_webengine_tests(argc, argv, &WebEngineEnvironment::start, &WebEngineEnvironment::stop);
}
