/*
 * Runs nginx as a child process for a test. The constructor checks that the program exists and
 * then tries up to three free loopback ports. Each try writes a configuration for that port into
 * the temporary prefix, spawns nginx and polls until it accepts connections, exits or runs out of
 * time. stop, which the destructor also calls, asks the process to end and kills it if it lingers.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/loopback_port.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/wait_limit.h"

// Passed to posix_spawn so nginx inherits the test's environment.
extern char** environ;

namespace kovra::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* NGINX_PROGRAM = "/usr/sbin/nginx";
// Waits for what must happen: a slow machine under load meets them.
constexpr auto START_LIMIT = WAIT_LIMIT;
constexpr auto STOP_LIMIT = WAIT_LIMIT;
constexpr auto POLL_INTERVAL = 10ms;
// A port found free can be taken before nginx binds it, so each attempt asks for a new one.
constexpr int START_ATTEMPTS = 3;

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// A file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string configuration(const NginxOptions& options, const std::filesystem::path& prefix, std::uint16_t port) {
  const std::string p = prefix.string();
  std::ostringstream conf;
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "pid " << p << "/nginx.pid;\n"
       << "error_log " << p << "/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log off;\n"
       // Every temporary path inside the prefix: the compiled-in ones are
       // system folders that a normal user cannot create.
       << "  client_body_temp_path " << p << "/client_body;\n"
       << "  proxy_temp_path " << p << "/proxy;\n"
       << "  fastcgi_temp_path " << p << "/fastcgi;\n"
       << "  uwsgi_temp_path " << p << "/uwsgi;\n"
       << "  scgi_temp_path " << p << "/scgi;\n"
       << "  types { video/mp4 mp4; video/webm webm; image/jpeg jpg; image/png png; text/plain txt; }\n"
       << "  default_type application/octet-stream;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << " ssl;\n"
       << "    server_name localhost;\n"
       << "    ssl_certificate " << options.certificate_file.string() << ";\n"
       << "    ssl_certificate_key " << options.private_key_file.string() << ";\n"
       << "    ssl_protocols TLSv1.3;\n"
       << "    root " << options.root.string() << ";\n"
       << "    location / { }\n";
  for (const NginxRedirect& redirect : options.redirects) {
    conf << "    location = " << redirect.path << " { return " << redirect.status << " " << redirect.target << "; }\n";
  }
  conf << "  }\n"
       << "}\n";
  return conf.str();
}

}  // namespace

NginxOptions localhost_nginx_options(const std::filesystem::path& root) {
  return NginxOptions{root, test_pki().localhost().certificate, test_pki().localhost().private_key};
}

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
  if (::access(NGINX_PROGRAM, X_OK) != 0) {
    throw std::runtime_error("nginx fixture: nginx is not installed (scripts/setup.sh installs it)");
  }
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    if (try_start(free_loopback_port())) return;
  }
  // Reached only after every attempt failed; the message carries the prefix's error log as nginx
  // left it.
  throw std::runtime_error("nginx fixture: nginx did not start:\n" + read_text(prefix_.path() / "error.log"));
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::try_start(std::uint16_t port) {
  const auto conf_path = prefix_.path() / "nginx.conf";
  // Rewritten on each attempt, because the listen line carries that attempt's port.
  std::ofstream(conf_path) << configuration(options_, prefix_.path(), port);
  const std::string error_log = (prefix_.path() / "error.log").string();
  const std::string output_log = (prefix_.path() / "output.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // nginx reads nothing from standard input, and its standard output and standard error are
  // appended to output.log in the prefix.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string prefix_argument = prefix_.path().string() + "/";
  const std::string conf_argument = conf_path.string();
  // "-e" names the error log before the configuration is read, so nginx
  // never touches its compiled-in log path.
  const char* argv[] = {"nginx", "-p", prefix_argument.c_str(), "-c", conf_argument.c_str(),
                        "-e", error_log.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, NGINX_PROGRAM, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn is not a port clash, so it throws at once instead of using up the remaining
  // attempts.
  if (spawned != 0) throw std::runtime_error("nginx fixture: cannot start nginx");

  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // waitpid also reaps the exited child, so a failed attempt leaves no zombie behind.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // exited: most likely the port was taken
    if (accepts_connections(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

void NginxServer::stop() {
  // A pid below zero means nginx never started or was already stopped, which is what makes
  // repeated calls harmless.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + STOP_LIMIT;
  // A return of 0 means the child is still running; any other result, an error included, ends the
  // wait.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  // Reset so that the destructor does nothing after an explicit stop.
  pid_ = -1;
}

}  // namespace kovra::testing
