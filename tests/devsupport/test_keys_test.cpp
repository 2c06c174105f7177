#include "devsupport/test_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kovra::devsupport {
namespace {

// The shared keys come from the build's key folder, private to the owner,
// so that the processes of one run share them.
TEST(SharedTestKeys, AreTheKeysOfTheBuildsKeyFolder) {
  const KeyPair first = shared_rsa_key(0);
  EXPECT_EQ(EVP_PKEY_get_bits(first.get()), 3072);
  EXPECT_NE(public_pem(first), public_pem(shared_rsa_key(1)));

  const std::filesystem::path file = shared_key_folder() / "rsa3072-0.pem";
  struct stat status {};
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 077, 0u);
  EXPECT_EQ(private_pem(first), [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }());
}

}  // namespace
}  // namespace kovra::devsupport
