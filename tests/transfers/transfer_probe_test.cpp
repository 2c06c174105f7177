// The transfer probe tool reports one transfer as one line of JSON.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/domain/json.h"
#include "app/platform/tool_runner.h"
#include "tests/support/nginx_server.h"
#include "tests/support/tls_fixtures.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

namespace fs = std::filesystem;

// KOVRA_TEST_BINARY_DIR is defined by the build, so the probe is run from the build tree.
const fs::path PROBE = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "transfer_probe" / "kovra-transfer-probe";

// One run of the probe, which a machine ten times slower than usual still
// ends within the limit.
platform::ToolRun probe(const std::vector<std::string>& arguments) {
  try {
    // An empty third argument and a 60-second limit. A ToolRunError is turned into a runtime_error
    // whose text says what the test was waiting for.
    return platform::run_tool(PROBE, arguments, {}, std::chrono::seconds(60));
  } catch (const platform::ToolRunError& error) {
    throw std::runtime_error(std::string("waited 60 s for the transfer probe to report its transfer: ") +
                             error.what());
  }
}

Json output_line(const platform::ToolRun& run) {
  // Copies the raw output bytes into a string so the line can be checked and parsed.
  const std::string text(run.standard_output.data(), run.standard_output.data() + run.standard_output.size());
  EXPECT_TRUE(text.ends_with("\n")) << text;
  // Only the first line is parsed, and strictly, so the report must be exactly one JSON value that
  // ends in a newline.
  return json::parse_strict(text.substr(0, text.find('\n')));
}

TEST(TransferProbeTest, ReportsAPublishedFileAndAFailureAsJson) {
  ASSERT_TRUE(fs::exists(PROBE)) << PROBE;
  testing::ScratchFolder root;
  testing::ScratchFolder output;
  const std::string content = testing::media_bytes(100000);
  // The file is written into the folder that nginx serves, so the probe fetches exactly these
  // 100000 bytes.
  std::ofstream(root / "media.mp4", std::ios::binary) << content;
  kovra::testing::NginxServer nginx(kovra::testing::localhost_nginx_options(root.path()));
  const std::string base = "https://127.0.0.1:" + std::to_string(nginx.port());
  const std::string ca = kovra::testing::test_pki().ca_bundle().string();

  const auto published = probe(
      {"--ca-file", ca, "--stem", "sample", "--expected-size", "100000", base + "/media.mp4", output.path().string()});
  EXPECT_EQ(published.exit_status, 0) << published.standard_error;
  const Json done = output_line(published);
  EXPECT_EQ(done, Json::parse(R"({"ok":true,"path":")" + (output / "sample.mp4").string() +
                              R"(","bytes_written":100000,"resumed":false})"));
  EXPECT_EQ(testing::read_file(output / "sample.mp4"), content);

  const auto missing = probe({"--ca-file", ca, base + "/missing.mp4", output.path().string()});
  // A missing file on the server is still exit status 0. The failure is carried in the JSON with
  // its kind and with preserve_partial set.
  EXPECT_EQ(missing.exit_status, 0);
  EXPECT_EQ(output_line(missing), Json::parse(R"({"ok":false,"kind":"unavailable","preserve_partial":true})"));

  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {base + "/media.mp4", output.path().string()},
           {"--ca-file", ca, "--kind", "audio", base + "/media.mp4", output.path().string()},
           {"--ca-file", ca, "--expected-size", "12x", base + "/media.mp4", output.path().string()},
           {"--ca-file", ca, base + "/media.mp4"}}) {
    // Each set must give exit status 2: no CA file, an audio kind, a size that is not a whole
    // number, and no output folder.
    EXPECT_EQ(probe(arguments).exit_status, 2);
  }
}

}  // namespace
}  // namespace kovra::transfers
