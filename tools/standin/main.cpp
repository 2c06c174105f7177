// kovra-standin: runs the local stand-in of the backend service on 127.0.0.1
// until SIGINT or SIGTERM. It prints one JSON line on standard output with
// what a client needs (addresses, CA and key files, key id, accounts, a
// recovery ticket of the demo account) and, with --state-dir, writes the
// same object to "standin.json" there, and keeps its keys, certificates,
// accounts, quota, sessions, analyses and media there for the next start
// over the same folder. Each request is logged to standard
// error as one line (no bodies, no secrets).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "devsupport/standin/standin_service.h"

namespace {

namespace fs = std::filesystem;
using kovra::Json;
using kovra::devsupport::standin::ExchangeRecord;
using kovra::devsupport::standin::StandinOptions;
using kovra::devsupport::standin::StandinService;

constexpr const char* DEMO_RECOVERY_LINK = "https://v.douyin.com/standin-recovered/";

constexpr const char* USAGE =
    "usage: kovra-standin [options]\n"
    "  --state-dir DIR        keep the CA, keys, accounts, quota, sessions and media in DIR and take them\n"
    "                         up again at the next start over DIR (default: a temporary folder, removed)\n"
    "  --port N               listen on port N of 127.0.0.1 (default: a free port)\n"
    "  --web-host NAME        host of the first-party links (default: 127.0.0.1)\n"
    "  --media-dir DIR        serve the files of DIR at /media/<name>; its videos become the renditions\n"
    "  --media-base-url URL   point direct grants at URL/<name> instead (another media server)\n"
    "  --video-bytes N        size of a generated original rendition (default: 2 MiB)\n"
    "  --schema 2|3           quota schema of the answers (default: 3)\n"
    "  --no-error-policy      do not confirm the error-policy opt-in\n"
    "  --tls12-listener       also listen with TLS 1.2 only\n"
    "  --wrong-host-listener  also listen with a certificate for another host\n"
    "  --payment-provider     also answer as the payment provider's gateway and cashier hosts\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "kovra-standin: " << message << "\n" << USAGE;
  std::exit(2);
}

std::uint64_t number_argument(const std::string& text, std::uint64_t maximum) {
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used);
    if (used == text.size() && value <= maximum) return value;
  } catch (const std::exception&) {
  }
  usage_error("not a number: " + text);
}

StandinOptions parse_arguments(int argc, char** argv) {
  StandinOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(argument) + " needs a value");
      return argv[++i];
    };
    if (argument == "--state-dir") {
      options.state_dir = value();
      options.keep_state = true;
    } else if (argument == "--port") {
      options.port = static_cast<std::uint16_t>(number_argument(value(), 65535));
    } else if (argument == "--web-host") {
      options.web_host = value();
    } else if (argument == "--media-dir") {
      options.media_folder = value();
    } else if (argument == "--media-base-url") {
      options.media_base_url = value();
    } else if (argument == "--video-bytes") {
      options.catalogue.video_bytes = number_argument(value(), std::uint64_t{1} << 36);
    } else if (argument == "--schema") {
      const std::string schema = value();
      if (schema != "2" && schema != "3") usage_error("--schema takes 2 or 3");
      options.answers.schema = schema == "2" ? 2 : 3;
    } else if (argument == "--no-error-policy") {
      options.answers.confirm_error_policy = false;
    } else if (argument == "--tls12-listener") {
      options.tls12_listener = true;
    } else if (argument == "--wrong-host-listener") {
      options.wrong_host_listener = true;
    } else if (argument == "--payment-provider") {
      options.payment_provider = true;
    } else if (argument == "--help" || argument == "-h") {
      std::cout << USAGE;
      std::exit(0);
    } else {
      usage_error("unknown option " + std::string(argument));
    }
  }
  return options;
}

void write_state_file(const fs::path& folder, const std::string& text) {
  const fs::path target = folder / "standin.json";
  const fs::path temporary = folder / "standin.json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, target);
}

void log_exchange(const ExchangeRecord& record) {
  std::string line = record.method + " " + record.path;
  if (!record.operation.empty()) line += " (" + record.operation + ")";
  if (!record.range.empty()) line += " [" + record.range + "]";
  line += " -> " + std::to_string(record.status);
  if (!record.error_code.empty()) line += " " + record.error_code;
  if (!record.refusal.empty()) line += " refused: " + record.refusal;
  if (record.faulted) line += " [fault]";
  std::cerr << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  StandinOptions options = parse_arguments(argc, argv);
  options.on_exchange = log_exchange;
  const bool keep_state = !options.state_dir.empty();

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    StandinService service(std::move(options));
    Json info_object = service.connection_info();
    // A recovery ticket of the demo account, so that resume can be tried by
    // hand as well (tests issue their own through the model).
    info_object["demo_recovery_ticket"] =
        service.model().issue_recovery_ticket(DEMO_RECOVERY_LINK, info_object.at("demo_email").get<std::string>());
    service.save_state();
    const std::string info = info_object.dump();
    if (keep_state) write_state_file(service.state_dir(), info);
    std::cout << info << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    std::cerr << "kovra-standin: stopping" << std::endl;
    service.stop();
  } catch (const std::exception& error) {
    std::cerr << "kovra-standin: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
