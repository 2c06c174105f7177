#include "devsupport/standin/standin_wire.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace kovra::devsupport::standin {
namespace {

std::string reason(int status) {
  // Statuses other than these four get the reason "Error".
  switch (status) {
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Temporarily Unavailable";
    case 504:
      return "Gateway Time-out";
    case 524:
      return "A Timeout Occurred";
    default:
      return "Error";
  }
}

std::string zlib_compress(std::string_view data, int window_bits) {
  z_stream stream{};
  // A window of 15 + 16 gives a gzip wrapper and a window of 15 a zlib wrapper; memory level 9 and
  // best compression favour size over speed.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound sizes the output so that a single deflate call with Z_FINISH completes the
  // stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is freed before the result is checked, so a failed deflate still releases it.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string gateway_page_html(int status) {
  const std::string line = std::to_string(status) + " " + reason(status);
  return "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
         "</h1></center>\r\n<hr><center>gateway</center>\r\n</body>\r\n</html>\r\n";
}

std::string with_repeated_first_member(const Json& object) {
  const std::string text = object.dump();
  if (object.empty()) return R"({"repeated":1,"repeated":1})";
  const auto first = object.begin();
  // {"a":1,"b":2} becomes {"a":1,"a":1,"b":2}: the copied first member, then the whole text after
  // its opening brace.
  return "{" + Json(first.key()).dump() + ":" + first.value().dump() + "," + text.substr(1);
}

std::string with_repeated_payload_member(const Json& plaintext) {
  Json rest = plaintext;
  // "body" wins when both members exist; a plaintext with neither throws from at().
  const std::string member = rest.contains("body") ? "body" : "error";
  const Json payload = rest.at(member);
  rest.erase(member);
  std::string text = rest.dump();
  // Dropping the closing brace lets the altered payload go last: {"id":1} with body {"x":1}
  // becomes {"id":1,"body":{"x":1,"x":1}}.
  text.pop_back();
  return text + ",\"" + member + "\":" + with_repeated_first_member(payload) + "}";
}

std::string oversized_wire(const Json& wire, std::size_t bytes) {
  const std::string head = R"({"ciphertext":")";
  const std::string tail = R"(","nonce":)" + wire.at("nonce").dump() + R"(,"tag":)" + wire.at("tag").dump() + "}";
  const std::size_t overhead = head.size() + tail.size();
  // Example: an overhead of 60 and bytes 101 give 41, rounded up to 44, for 104 bytes in all. When
  // bytes does not exceed the overhead, 4 filler characters are used.
  std::size_t filler = bytes > overhead ? bytes - overhead : 4;
  filler += (4 - filler % 4) % 4;  // whole Base64 groups, and never short of `bytes`
  return head + std::string(filler, 'A') + tail;
}

std::string compress(std::string_view encoding, std::string_view data) {
  if (encoding == "gzip") return zlib_compress(data, 15 + 16);
  if (encoding == "deflate") return zlib_compress(data, 15);
  if (encoding == "zstd") {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error("zstd");
    out.resize(size);
    return out;
  }
  throw std::invalid_argument("unknown content encoding");
}

}  // namespace kovra::devsupport::standin
