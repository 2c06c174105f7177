#pragma once
// Compressed answers for the tests of the clients' content decoding. A test
// program that includes this links zlib.

#include <zlib.h>

#include <string>

namespace kovra::testing {

// zlib with window bits 31 writes gzip, with 15 the zlib ("deflate") format.
inline std::string zlib_compress(const std::string& data, int window_bits, int level = Z_BEST_SPEED) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace kovra::testing
