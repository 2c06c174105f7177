// A packaged build opens the history fingerprint key file itself and checks
// its owner against the effective user: neither can be handed in.

#include <gtest/gtest.h>

#include "app/storage/history_fingerprint.h"

namespace kovra {
namespace {

template <typename Options>
concept HasFileSeams = requires(Options options) {
  options.open_file;
  options.owner;
};

static_assert(!HasFileSeams<HistoryFingerprintKeyStoreOptions>);

TEST(HistoryKeySeams, OnlyTheProtectorRandomSourceAndHardenerCanBeGiven) {
  HistoryFingerprintKeyStoreOptions options;
  EXPECT_FALSE(options.protector);
  EXPECT_FALSE(options.random_bytes);
  EXPECT_FALSE(options.permission_hardener);
}

}  // namespace
}  // namespace kovra
