/*
 * Reads the standin file up to a size bound, parses it as strict JSON and copies eight required
 * non-empty text members into a StandinConnection. Every failure becomes a StandinFileError whose
 * message names the fault or the member and never the file's contents. The record's destructor
 * wipes the demo password.
 */
#include "tools/road/standin_connection.h"

#include <fstream>

#include "app/domain/bytes.h"
#include "app/domain/json.h"

namespace kovra::road {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

std::string text_member(const Json& object, const char* name) {
  const auto member = object.find(name);
  // A missing, non-string or empty member all give the same error, naming the member.
  if (member == object.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) {
    throw StandinFileError(std::string("the stand-in file has no text \"") + name + "\"");
  }
  return member->get<std::string>();
}

}  // namespace

// Each copy made by the defaulted copy operations wipes its own password when it is destroyed.
StandinConnection::~StandinConnection() { wipe(demo_password); }

StandinConnection read_standin_connection(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StandinFileError("cannot read the stand-in file " + file.string());
  std::string content;
  // Asking for one byte past the limit lets a file of exactly MAX_FILE_BYTES pass, while a larger
  // one is caught without reading all of it.
  content.resize(MAX_FILE_BYTES + 1);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Shrinks to the bytes actually read.
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > MAX_FILE_BYTES) throw StandinFileError("the stand-in file is too large");
  // kovra-standin ends the line with a line break.
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();

  Json object;
  try {
    object = json::parse_strict(content);
  } catch (const std::exception&) {
    throw StandinFileError("the stand-in file is not JSON");
  }
  if (!object.is_object()) throw StandinFileError("the stand-in file is not one JSON object");

  StandinConnection connection;
  connection.api_base_url = text_member(object, "api_base_url");
  connection.web_base_url = text_member(object, "web_base_url");
  connection.web_host = text_member(object, "web_host");
  connection.ca_file = text_member(object, "ca_file");
  connection.public_key_file = text_member(object, "public_key_file");
  connection.key_id = text_member(object, "key_id");
  connection.demo_email = text_member(object, "demo_email");
  connection.demo_password = text_member(object, "demo_password");
  return connection;
}

}  // namespace kovra::road
