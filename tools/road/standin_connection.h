#pragma once
// What kovra-road needs from the stand-in's "standin.json": its addresses,
// the CA and public-key files, the key id and the demo account.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kovra::road {

// The file is missing, unreadable or not what kovra-standin writes. The
// message names the fault, never a value from the file.
class StandinFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StandinConnection {
  std::string api_base_url;
  std::string web_base_url;
  std::string web_host;
  std::filesystem::path ca_file;
  std::filesystem::path public_key_file;
  std::string key_id;
  std::string demo_email;
  // Goes to the sign-in and nowhere else; wiped with the record.
  std::string demo_password;

  StandinConnection() = default;
  StandinConnection(const StandinConnection&) = default;
  StandinConnection& operator=(const StandinConnection&) = default;
  ~StandinConnection();
};

// Reads and checks the file (at most 1 MiB of strict JSON); raises StandinFileError.
StandinConnection read_standin_connection(const std::filesystem::path& file);

}  // namespace kovra::road
