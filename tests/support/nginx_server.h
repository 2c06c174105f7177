#pragma once
// A real nginx for integration tests: a child process with a generated
// configuration in its own temporary prefix, serving one folder over TLS 1.3
// on 127.0.0.1 with byte ranges and entity tags. It runs as one foreground
// process (no privilege drop, no daemon), so it behaves the same for root and
// for a normal user, and it reads and writes nothing outside its prefix and
// the served folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace kovra::testing {

// An exact path that nginx answers with a redirect instead of a file.
struct NginxRedirect {
  std::string path;  // e.g. "/old.mp4"
  int status = 302;
  // The "return" target; nginx variables such as $host and $server_port
  // build absolute URLs.
  std::string target;
};

struct NginxOptions {
  std::filesystem::path root;  // the folder served at "/"
  std::filesystem::path certificate_file;
  std::filesystem::path private_key_file;
  std::vector<NginxRedirect> redirects;
};

class NginxServer {
 public:
  // Starts nginx and returns once it accepts connections; throws
  // std::runtime_error with nginx's error log when it does not start.
  explicit NginxServer(NginxOptions options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Ends the process and waits for it. Idempotent.
  void stop();

 private:
  bool try_start(std::uint16_t port);

  NginxOptions options_;
  TemporaryFolder prefix_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A NginxOptions serving `root` with the run's "localhost" certificate.
NginxOptions localhost_nginx_options(const std::filesystem::path& root);

}  // namespace kovra::testing
