// Renews the build's shared RSA test keys: the CTest fixture that every test
// of a run requires, so the run makes its keys once and its test processes
// read them (see devsupport/test_keys.h).
//
//   kovra_test_keys [COUNT]   renews keys 0 to COUNT - 1 (default 2) and
//                             every other key the folder holds

#include <cstdio>
#include <cstdlib>

#include "devsupport/test_keys.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2;
  if (count < 1) {
    std::fprintf(stderr, "usage: kovra_test_keys [COUNT]\n");
    return 2;
  }
  const int renewed = kovra::devsupport::renew_shared_rsa_keys(count);
  std::printf("renewed %d shared test keys in %s\n", renewed, kovra::devsupport::shared_key_folder().c_str());
  return renewed >= count ? 0 : 1;
}
