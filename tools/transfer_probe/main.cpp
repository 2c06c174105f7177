// kovra-transfer-probe --ca-file PEM [--kind video|image] [--stem STEM]
//                      [--expected-size N] URL OUTDIR
//
// Runs one transfer with the engine, trusting only the CA certificates in
// PEM and admitting loopback addresses besides public ones, and prints one
// line of JSON: {"ok":true,"path":...,"bytes_written":N,"resumed":bool} or
// {"ok":false,"kind":"<failure kind>","preserve_partial":bool}. Exit status
// 0 either way, 2 for bad usage, 1 for any other error. A loopback server is
// reached by its address (https://127.0.0.1:PORT/...), or by a name that
// resolves to it other than "localhost".

#include <QCoreApplication>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"
#include "app/transfers/http_transfer.h"

namespace {

constexpr int USAGE = 2;
constexpr int FAILED = 1;

struct ProbeArguments {
  std::string ca_file;
  std::string kind = "video";
  std::string stem = "probe";
  std::int64_t expected_size = 0;
  std::string url;
  std::string output_dir;
};

bool parse_size(std::string_view text, std::int64_t& size) {
  if (text.empty() || text.size() > 18) return false;
  size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + (c - '0');
  }
  return true;
}

std::optional<ProbeArguments> parse(const std::vector<std::string_view>& arguments) {
  ProbeArguments parsed;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--ca-file" && has_value) {
      parsed.ca_file = arguments[++i];
    } else if (argument == "--kind" && has_value) {
      parsed.kind = arguments[++i];
      if (parsed.kind != "video" && parsed.kind != "image") return std::nullopt;
    } else if (argument == "--stem" && has_value) {
      parsed.stem = arguments[++i];
      if (parsed.stem.empty()) return std::nullopt;
    } else if (argument == "--expected-size" && has_value) {
      if (!parse_size(arguments[++i], parsed.expected_size)) return std::nullopt;
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(argument);
    }
  }
  if (parsed.ca_file.empty() || positional.size() != 2) return std::nullopt;
  parsed.url = positional[0];
  parsed.output_dir = positional[1];
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const auto arguments = parse(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!arguments) {
    std::cerr << "usage: kovra-transfer-probe --ca-file PEM [--kind video|image] [--stem STEM] "
                 "[--expected-size N] URL OUTDIR\n";
    return USAGE;
  }

  using namespace kovra::transfers;
  HttpTransferOptions options;
  options.ca_bundle = arguments->ca_file;
  options.address_policy = AddressPolicy::admitting_loopback();
  const TransferCommand command{
      .source_url = arguments->url,
      .output_dir = arguments->output_dir,
      .filename_stem = arguments->stem,
      .kind = arguments->kind,
      .expected_size = arguments->expected_size,
  };
  kovra::Json line = kovra::Json::object();
  try {
    const TransferResult result = HttpTransfer(options).transfer(command);
    line["ok"] = true;
    line["path"] = result.path.string();
    line["bytes_written"] = result.bytes_written;
    line["resumed"] = result.resumed;
  } catch (const TransferFailure& failure) {
    line["ok"] = false;
    line["kind"] = std::string(kovra::to_text(failure.kind));
    line["preserve_partial"] = failure.preserve_partial;
  } catch (const std::exception& error) {
    std::cerr << "kovra-transfer-probe: " << error.what() << "\n";
    return FAILED;
  }
  std::cout << kovra::json::write_compact(line) << std::endl;
  return 0;
}
