/*
 * Runs a local nginx over TLS and checks that a byte-range request, and a resume guarded by
 * If-Range with the returned entity tag, each deliver exactly the requested bytes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/platform/http_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tls_fixtures.h"

namespace kovra {
namespace {

TEST(NginxFixture, ServesAByteRangeWithAnEntityTagOverTls13) {
  testing::TemporaryFolder root;
  std::string content(300000, '\0');
  // Each byte depends on its index modulo 251, a prime, so most reads from a wrong offset would
  // show as a mismatch.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  std::ofstream(root.path() / "media.mp4", std::ios::binary) << content;

  testing::NginxServer nginx(testing::localhost_nginx_options(root.path()));
  HttpClient client(testing::test_client_options());  // TLS 1.3 only
  const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/media.mp4";

  HttpRequest request{.url = url};
  request.headers.add("Range", "bytes=1000-");
  auto first = client.send(request);
  EXPECT_EQ(first.status(), 206);
  // The range runs from byte 1000 to the last, 299999, of 300000 bytes.
  EXPECT_EQ(first.headers().get("Content-Range"), "bytes 1000-299999/300000");
  const std::string etag = first.headers().value_or("ETag", "");
  EXPECT_FALSE(etag.empty());
  const Bytes rest = first.read_all(content.size());
  EXPECT_EQ(std::string(rest.begin(), rest.end()), content.substr(1000));

  // The entity tag holds the range: a resume would continue the same file.
  request.headers.set("Range", "bytes=299990-");
  request.headers.add("If-Range", etag);
  auto resumed = client.send(request);
  EXPECT_EQ(resumed.status(), 206);
  // Only 10 bytes remain after 299990, so the limit of 100 is never reached.
  const Bytes tail = resumed.read_all(100);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), content.substr(299990));

  nginx.stop();
}

}  // namespace
}  // namespace kovra
