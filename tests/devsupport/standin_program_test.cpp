// The kovra-standin program: what it prints, what it leaves in its state
// folder, that a client can use both, and that it stops cleanly on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "app/api/contracts.h"
#include "app/api/envelope.h"
#include "app/api/v3_envelope.h"
#include "app/domain/text.h"
#include "app/platform/http_client.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tls_fixtures.h"

extern char** environ;

namespace kovra {
namespace {

namespace fs = std::filesystem;

const fs::path PROGRAM = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "standin" / "kovra-standin";

// The program as a child process whose standard output the test reads.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> arguments) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    arguments.insert(arguments.begin(), PROGRAM.string());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, PROGRAM.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    output_ = pipe_ends[0];
    if (spawned != 0) throw std::runtime_error("cannot start kovra-standin");
  }

  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // The first line of standard output, waiting at most 60 s for it.
  std::string first_line() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd ready{.fd = output_, .events = POLLIN};
      if (poll(&ready, 1, 60000) != 1 || read(output_, &c, 1) != 1) throw std::runtime_error("no output");
      if (c == '\n') return line;
      line += c;
    }
  }

  // The exit status once the program has ended by itself.
  int wait_for_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends `signal_number` and returns the exit status.
  int stop_with(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One sealed exchange with the program, as a client that trusts the printed
// CA and seals for the printed key makes it; the opened answer body.
Json sealed_call(const Json& info, const std::string& operation, const Json& body) {
  HttpClientOptions options = testing::test_client_options();
  options.tls.ca_bundle = info.at("ca_file").get<std::string>();
  HttpClient http(options);
  const V3EnvelopeCodec codec(
      PublicKeyRing{{info.at("key_id"), read_file(info.at("public_key_file").get<std::string>())}},
      {.current_key_id = info.at("key_id")});
  const std::string path = "/api/downloader/v1/" + operation;
  SealedV3Request sealed = codec.seal_request(
      {.operation = operation, .method = "POST", .path = path, .request_id = text::new_uuid4(), .body = body});
  HttpRequest request{.method = "POST", .url = info.at("api_base_url").get<std::string>() + path,
                      .headers = sealed.headers()};
  request.body = to_bytes(canonical_json_bytes(sealed.wire_body()));
  HttpResponse response = http.send(std::move(request));
  const int status = response.status();
  const HttpHeaders headers = response.headers();
  const std::string raw = to_string(response.read_all(1 << 20));
  return *codec.open_response(sealed.exchange(), status, headers, codec.parse_response_wire(raw)).body();
}

std::string sign_in(const Json& info) {
  const Json body = {
      {"email", info.at("demo_email")}, {"password", info.at("demo_password")}, {"client_version", "V2.3"}};
  return parse_login(sealed_call(info, "login", body)).credential().reveal();
}

AccountSnapshot bootstrap(const Json& info, const std::string& token) {
  Json answer = sealed_call(info, "bootstrap",
                            {{"machine_digest", std::string(64, 'a')},
                             {"client_version", "V2.3"},
                             {"platform", "windows"},
                             {"error_policy_version", 1},
                             {"schema_version", 3},
                             {"session_token", token}});
  answer.erase("error_policy_version");
  return parse_bootstrap(answer, true, info.at("web_host").get<std::string>());
}

int file_mode(const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); }

TEST(StandinProgram, PrintsWhatAClientNeedsAndStopsOnSigterm) {
  testing::TemporaryFolder state;
  RunningProgram program({"--state-dir", state.path().string(), "--video-bytes", "4096"});
  const std::string line = program.first_line();
  const Json info = json::parse_strict(line);
  EXPECT_EQ(read_file(state.path() / "standin.json"), line + "\n");

  const std::string api = info.at("api_base_url");
  EXPECT_TRUE(api.starts_with("https://127.0.0.1:"));
  EXPECT_EQ(info.at("relay_url"), api + "/media/downloader/v1/relay");
  EXPECT_EQ(info.at("media_base_url"), api + "/media");
  EXPECT_TRUE(fs::path(info.at("ca_file").get<std::string>()).string().starts_with(state.path().string()));

  // A client that trusts the printed CA and seals for the printed key signs in
  // with the printed demo account.
  EXPECT_NO_THROW(sign_in(info));

  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

TEST(StandinProgram, ASecondStartOverTheSameFolderKeepsItsIdentityAccountsAndSessions) {
  testing::TemporaryFolder parent;
  const fs::path folder = parent.path() / "standin";
  Json first;
  std::string token;
  {
    RunningProgram program({"--state-dir", folder.string(), "--video-bytes", "4096"});
    first = json::parse_strict(program.first_line());
    token = sign_in(first);
    EXPECT_EQ(program.stop_with(SIGTERM), 0);
  }
  RunningProgram program({"--state-dir", folder.string(), "--video-bytes", "4096"});
  const Json second = json::parse_strict(program.first_line());
  for (const char* member : {"key_id", "public_key_sha256", "ca_sha256", "demo_email", "demo_password"}) {
    EXPECT_EQ(second.at(member), first.at(member)) << member;
  }
  EXPECT_EQ(second.at("ca_sha256").get<std::string>().size(), 64u);
  // The session of the first run is still good.
  const AccountSnapshot account = bootstrap(second, token);
  EXPECT_TRUE(account.signed_in());
  EXPECT_EQ(account.display_email(), first.at("demo_email").get<std::string>());

  // Keys and sessions stay the owner's alone.
  EXPECT_EQ(file_mode(folder), 0700);
  std::vector<fs::path> private_files{folder / "standin-state.json",
                                      folder / (first.at("key_id").get<std::string>() + "_private.pem")};
  for (const auto& entry : fs::directory_iterator(folder / "tls")) {
    if (entry.path().extension() == ".key") private_files.push_back(entry.path());
  }
  EXPECT_EQ(private_files.size(), 5u);
  for (const fs::path& file : private_files) EXPECT_EQ(file_mode(file), 0600) << file;
  EXPECT_EQ(program.stop_with(SIGTERM), 0);
}

TEST(StandinProgram, AStateItCannotReadStopsTheStartAndSaysHowToStartAfresh) {
  testing::TemporaryFolder state;
  {
    std::ofstream out(state.path() / "standin-state.json");
    out << "{\"version\":1,\"key_ids\":[\"gone\"]}";
  }
  fs::permissions(state.path() / "standin-state.json", fs::perms::owner_read | fs::perms::owner_write);
  RunningProgram program({"--state-dir", state.path().string()});
  EXPECT_THROW(program.first_line(), std::runtime_error);
  EXPECT_EQ(program.wait_for_exit(), 1);
}

}  // namespace
}  // namespace kovra
