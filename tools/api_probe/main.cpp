// kovra-api-probe --base-url URL --web-url URL --ca-file PEM --public-key PEM
//                 --key-id ID OPERATION [ARGS_JSON]
//
// Calls one operation of the backend API client against a development
// backend (a local stand-in) and prints one line of JSON on standard output:
// {"ok":true,"result":{...}} with the returned record's fields, secrets
// revealed, or {"ok":false,"error_code":"<code>"}; exit status 0 in both
// cases, 2 for bad usage. ARGS_JSON is one JSON object of the operation's
// arguments by name; secrets are plain texts, "credential" may be left out
// or null where it is optional, "failure_reason" is its wire text.
//
// A development program only: it trusts the two hosts it is given.

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/kovra_client.h"
#include "app/api/link_parts.h"
#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/json.h"

namespace {

using namespace kovra;

// The exit status only for mistakes in the command line or in ARGS_JSON; a call that fails still
// ends with 0 and reports its error in the printed JSON.
constexpr int BAD_USAGE = 2;
constexpr const char* USAGE =
    "usage: kovra-api-probe --base-url URL --web-url URL --ca-file PEM --public-key PEM --key-id ID "
    "OPERATION [ARGS_JSON]\n"
    "OPERATION: login, logout, web_session_ticket, bootstrap, analyze, release, resume, exchange_transfer, "
    "exchange_relay, announcement\n";

// Kept apart from the client's own errors so that main can catch caller mistakes before any client
// exists and answer them with the usage text and status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operation's arguments, taken member by member; anything left over is
// a misspelt name.
class Arguments {
 public:
  // The object is always a JSON object here, because read_command_line refuses anything else and
  // leaves an empty object when ARGS_JSON is left out.
  explicit Arguments(Json object) : object_(std::move(object)) {}

  // A member that is null counts as missing, because optional_text returns no value both for an
  // absent name and for null.
  std::string text(const std::string& name) {
    const std::optional<std::string> value = optional_text(name);
    if (!value) throw UsageError("missing argument " + name);
    return *value;
  }

  // The name is marked as taken before the lookup, so every member the operation asks for passes
  // finish; a present member that is not a string, such as a number, is refused at once.
  std::optional<std::string> optional_text(const std::string& name) {
    taken_.insert(name);
    const auto member = object_.find(name);
    if (member == object_.end() || member->is_null()) return std::nullopt;
    if (!member->is_string()) throw UsageError("argument " + name + " must be a text");
    return member->get<std::string>();
  }

  // Must run after every read of the operation: a member never asked for fails here, so a misspelt
  // {"emial": ...} for login reports "unknown argument emial" instead of being ignored.
  void finish() const {
    for (const auto& [name, value] : object_.items()) {
      if (!taken_.contains(name)) throw UsageError("unknown argument " + name);
    }
  }

 private:
  Json object_;
  std::set<std::string> taken_;
};

// A wrapper built from an argument; a value it refuses is the caller's mistake.
template <typename Secret>
Secret secret(Arguments& arguments, const std::string& name) {
  // The wrapper's constructor judges the text; its InvalidValue becomes a usage fault, so a
  // malformed value ends with status 2 and not with an error line. A missing argument passes
  // through as the UsageError text() throws.
  try {
    return Secret(arguments.text(name));
  } catch (const InvalidValue&) {
    throw UsageError("argument " + name + " is no valid value of its kind");
  }
}

// Absent or null gives no credential; a present text must still be a valid credential, under the
// same usage fault as secret().
std::optional<SessionCredential> optional_credential(Arguments& arguments) {
  const std::optional<std::string> token = arguments.optional_text("credential");
  if (!token) return std::nullopt;
  try {
    return SessionCredential(*token);
  } catch (const InvalidValue&) {
    throw UsageError("argument credential is no valid value of its kind");
  }
}

// The pointer is into the optional it is given. The prepared calls capture their optional by value
// and call this inside the call, so it points into that copy, which lives as long as the call
// does.
const SessionCredential* pointer_to(const std::optional<SessionCredential>& credential) {
  return credential ? &*credential : nullptr;
}

// A missing time is written as JSON null rather than left out, so every field of the result is
// always present.
Json optional_time(const std::optional<DateTime>& time) { return time ? Json(time->iso_text()) : Json(nullptr); }

// Enumerations go through to_text, so the output carries their wire texts and not their numbers.
Json quota_json(const QuotaSnapshot& quota) {
  Json out = Json::object();
  out["scope"] = std::string(to_text(quota.scope()));
  out["limit"] = quota.limit();
  out["used"] = quota.used();
  out["remaining"] = quota.remaining();
  out["resets_at"] = optional_time(quota.resets_at());
  return out;
}

Json account_json(const AccountSnapshot& account) {
  Json out = Json::object();
  out["server_time"] = account.server_time().iso_text();
  out["signed_in"] = account.signed_in();
  out["display_email"] = account.display_email();
  Json entitlement = Json::object();
  entitlement["mode"] = std::string(to_text(account.entitlement().mode()));
  entitlement["active"] = account.entitlement().active();
  entitlement["expires_at"] = optional_time(account.entitlement().expires_at());
  out["entitlement"] = entitlement;
  out["quota"] = quota_json(account.quota());
  out["permanent_quota"] = quota_json(account.permanent_quota());
  Json links = Json::object();
  links["user_center"] = account.links().user_center();
  links["purchase"] = account.links().purchase();
  links["renew"] = account.links().renew();
  out["links"] = links;
  out["subject_id"] = account.subject_id();
  return out;
}

// Receipts and transfer handles are revealed in plain text, so that a later release or exchange
// can be called with them as arguments.
Json analysis_json(const AnalysisResult& analysis) {
  Json out = Json::object();
  out["request_id"] = analysis.request_id();
  out["analysis_receipt"] = analysis.analysis_receipt().reveal();
  out["kind"] = std::string(to_text(analysis.kind()));
  Json videos = Json::array();
  for (const VideoCandidate& video : analysis.videos()) {
    Json entry = Json::object();
    entry["candidate_id"] = video.candidate_id();
    entry["transfer_handle"] = video.transfer_handle().reveal();
    entry["quality_label"] = video.quality_label();
    entry["is_original"] = video.is_original();
    entry["width"] = video.width();
    entry["height"] = video.height();
    entry["bitrate_bps"] = video.bitrate_bps();
    entry["size_bytes"] = video.size_bytes();
    entry["source_order"] = video.source_order();
    videos.push_back(entry);
  }
  out["videos"] = videos;
  Json images = Json::array();
  for (const ImageCandidate& image : analysis.images()) {
    Json entry = Json::object();
    entry["candidate_id"] = image.candidate_id();
    entry["transfer_handle"] = image.transfer_handle().reveal();
    entry["ordinal"] = image.ordinal();
    entry["size_bytes"] = image.size_bytes();
    images.push_back(entry);
  }
  out["images"] = images;
  out["ticket_expires_at"] = analysis.ticket_expires_at().iso_text();
  out["quota"] = quota_json(analysis.quota());
  out["display_quota"] = quota_json(analysis.display_quota());
  out["permanent_quota"] = quota_json(analysis.permanent_quota());
  out["title"] = analysis.title();
  return out;
}

Json release_json(const AnalysisRelease& release) {
  Json out = Json::object();
  out["released"] = release.released();
  out["quota"] = quota_json(release.quota());
  out["display_quota"] = quota_json(release.display_quota());
  out["permanent_quota"] = quota_json(release.permanent_quota());
  return out;
}

using Call = std::function<Json(KovraApiClient&)>;

// Reads the operation's arguments (every usage fault shows here, before any
// client exists) and returns the call to make.
Call prepare(const std::string& operation, Arguments& arguments) {
  // Each branch reads its arguments in a fixed order, so the first missing one names the fault:
  // login with {} reports "missing argument email". It then calls finish and returns a call that
  // captures the read values by value.
  if (operation == "login") {
    const std::string email = arguments.text("email");
    const std::string password = arguments.text("password");
    const std::string version = arguments.text("client_version");
    arguments.finish();
    return [=](KovraApiClient& client) {
      const LoginSession session = client.login(email, password, version);
      Json out = Json::object();
      out["credential"] = session.credential().reveal();
      out["expires_at"] = session.expires_at().iso_text();
      return out;
    };
  }
  // Both need the credential; logout returns an empty result object, and web_session_ticket
  // returns the revealed ticket.
  if (operation == "logout" || operation == "web_session_ticket") {
    const auto credential = secret<SessionCredential>(arguments, "credential");
    arguments.finish();
    return [=](KovraApiClient& client) {
      Json out = Json::object();
      if (operation == "logout") {
        client.logout(credential);
      } else {
        out["ticket"] = client.web_session_ticket(credential).reveal();
      }
      return out;
    };
  }
  // The credential is optional here, so the call gets a null pointer when it is left out.
  if (operation == "bootstrap") {
    const auto digest = secret<MachineDigest>(arguments, "machine_digest");
    const std::string version = arguments.text("client_version");
    const auto credential = optional_credential(arguments);
    arguments.finish();
    return
        [=](KovraApiClient& client) { return account_json(client.bootstrap(digest, version, pointer_to(credential))); };
  }
  // analyze needs "material" and resume needs "recovery_ticket". Each reads only its own, so
  // passing recovery_ticket to analyze fails in finish as an unknown argument. The ticket is
  // dereferenced only on the resume path, where it was always set.
  if (operation == "analyze" || operation == "resume") {
    const std::string request_id = arguments.text("request_id");
    const auto digest = secret<MachineDigest>(arguments, "machine_digest");
    const bool analyze = operation == "analyze";
    const std::string material = analyze ? arguments.text("material") : std::string();
    const std::optional<TransferTicket> ticket =
        analyze ? std::nullopt : std::optional<TransferTicket>(secret<TransferTicket>(arguments, "recovery_ticket"));
    const std::string version = arguments.text("client_version");
    const auto credential = optional_credential(arguments);
    arguments.finish();
    return [=](KovraApiClient& client) {
      return analysis_json(analyze ? client.analyze(request_id, digest, material, version, pointer_to(credential))
                                   : client.resume(request_id, digest, *ticket, version, pointer_to(credential)));
    };
  }
  if (operation == "release") {
    const std::string request_id = arguments.text("request_id");
    const auto digest = secret<MachineDigest>(arguments, "machine_digest");
    const auto receipt = secret<AnalysisReceipt>(arguments, "analysis_receipt");
    const auto credential = optional_credential(arguments);
    arguments.finish();
    return [=](KovraApiClient& client) {
      return release_json(client.release(request_id, digest, receipt, pointer_to(credential)));
    };
  }
  // Both share the handle, the ids and the digest. Only exchange_relay reads failure_reason, and
  // whether a reason is set later picks which client call runs and which fields are printed.
  if (operation == "exchange_transfer" || operation == "exchange_relay") {
    const std::string request_id = arguments.text("analysis_request_id");
    const std::string candidate_id = arguments.text("candidate_id");
    const auto handle = secret<TransferTicket>(arguments, "handle");
    const auto digest = secret<MachineDigest>(arguments, "machine_digest");
    std::optional<MediaFailureReason> reason;
    if (operation == "exchange_relay") {
      // try_from_text gives no value for a text that names no media failure reason, and that is
      // refused as bad usage.
      reason = try_from_text<MediaFailureReason>(arguments.text("failure_reason"));
      if (!reason) throw UsageError("argument failure_reason is no media failure reason");
    }
    const auto credential = optional_credential(arguments);
    arguments.finish();
    return [=](KovraApiClient& client) {
      Json out = Json::object();
      if (!reason) {
        const TransferGrant grant =
            client.exchange_transfer(request_id, candidate_id, handle, digest, pointer_to(credential));
        out["target_url"] = grant.target_url();
        out["expires_at"] = grant.expires_at().iso_text();
        return out;
      }
      const RelayGrant grant =
          client.exchange_relay(request_id, candidate_id, handle, digest, *reason, pointer_to(credential));
      out["target_url"] = grant.target_url();
      out["expires_at"] = grant.expires_at().iso_text();
      out["relay_token"] = grant.relay_token().reveal();
      out["source_binding"] = grant.source_binding();
      return out;
    };
  }
  // It takes no arguments, so any member in ARGS_JSON fails finish.
  if (operation == "announcement") {
    arguments.finish();
    return [](KovraApiClient& client) {
      Json out = Json::object();
      out["text"] = client.announcement();
      return out;
    };
  }
  throw UsageError("unknown operation " + operation);
}

// The arguments default to an empty object, so an operation given without ARGS_JSON still goes
// through Arguments and its checks.
struct CommandLine {
  std::map<std::string, std::string> options;
  std::string operation;
  Json arguments = Json::object();
};

CommandLine read_command_line(int argc, char** argv) {
  static const std::set<std::string> names{"--base-url", "--web-url", "--ca-file", "--public-key", "--key-id"};
  CommandLine line;
  int at = 1;
  // Options must all come before the operation; the loop stops at the first word that does not
  // start with "--". An unknown option, a repeated one, or one with no value after it, such as a
  // trailing "--key-id", is refused.
  while (at < argc && std::string(argv[at]).starts_with("--")) {
    const std::string name = argv[at];
    if (!names.contains(name) || at + 1 >= argc || line.options.contains(name)) {
      throw UsageError("bad option " + name);
    }
    line.options[name] = argv[at + 1];
    at += 2;
  }
  // Unknown and repeated names are already refused, so a count of five means every required option
  // was given exactly once.
  if (line.options.size() != names.size()) throw UsageError("every option is required");
  if (at >= argc) throw UsageError("no operation");
  line.operation = argv[at++];
  if (at < argc) {
    try {
      // An ARGS_JSON that parses but is not an object, such as [] or 3, is refused on the next
      // line.
      line.arguments = json::parse_strict(argv[at++]);
    } catch (const JsonSyntaxError&) {
      throw UsageError("ARGS_JSON is not JSON");
    }
    if (!line.arguments.is_object()) throw UsageError("ARGS_JSON must be one object");
  }
  // Only one ARGS_JSON may follow the operation.
  if (at < argc) throw UsageError("too many arguments");
  return line;
}

// The lower-case host of an address, for the set of trusted test hosts; the
// settings judge the address itself.
std::string host_of(const std::string& address) {
  // An address that does not split gives an empty host; the settings still refuse that address
  // themselves.
  const std::optional<LinkParts> parts = split_link(address);
  std::string host = parts ? std::string(parts->host) : std::string();
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

KovraApiClient make_client(const CommandLine& line) {
  ApiSettings::Options options;
  options.base_url = line.options.at("--base-url");
  options.web_base_url = line.options.at("--web-url");
  options.trusted_test_hosts = {host_of(*options.base_url), host_of(*options.web_base_url)};
  options.ca_bundle_path = line.options.at("--ca-file");
  options.current_key_id = line.options.at("--key-id");
  // The ring holds the single given key under its id, and that id is also the current one.
  options.public_key_paths = KeyPathRing{{line.options.at("--key-id"), line.options.at("--public-key")}};
  return KovraApiClient(ApiSettings(options));
}

// endl flushes, so the one line is out before the program exits.
void print(const Json& line) { std::cout << json::write_compact(line) << std::endl; }

}  // namespace

// There are three phases in order: read the command line, prepare the call from ARGS_JSON, then
// build the client and make the call. Only the first two can end with BAD_USAGE.
int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = read_command_line(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << error.what() << "\n" << USAGE;
    return BAD_USAGE;
  }
  Call call;
  try {
    Arguments arguments(line.arguments);
    // Preparing before make_client means a usage fault never reaches the network or the settings.
    call = prepare(line.operation, arguments);
  } catch (const UsageError& error) {
    std::cerr << error.what() << "\n" << USAGE;
    return BAD_USAGE;
  }
  Json output = Json::object();
  try {
    // The client is built inside this try, so settings it refuses (a bad address, certificate or
    // key file) are reported as an error line with status 0, not as bad usage.
    KovraApiClient client = make_client(line);
    Json result = call(client);
    output["ok"] = true;
    output["result"] = std::move(result);
  } catch (const ClientError& error) {
    output["ok"] = false;
    output["error_code"] = std::string(to_text(error.code()));
  } catch (const std::exception&) {
    // Anything unforeseen is reported as the program reports it to the user.
    output["ok"] = false;
    output["error_code"] = std::string(to_text(ErrorCode::INTERNAL_ERROR));
  }
  // Every path that gets here prints exactly one JSON line and exits with 0, whether the call
  // succeeded or failed.
  print(output);
  return 0;
}
