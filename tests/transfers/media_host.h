#pragma once
// An in-process media host for engine tests: it serves one media file with
// byte ranges, If-Range and an entity tag like a content server, records
// every request, and lets a test replace any answer. The engine reaches it
// through the HTTP client's in-process transport, with a resolver that knows
// only the host's public address.

#include <netdb.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/text.h"
#include "app/transfers/http_transfer.h"

namespace kovra::transfers::testing {

inline constexpr const char* MEDIA_HOST = "media.example.com";
inline constexpr const char* MEDIA_ADDRESS = "93.184.216.34";
inline constexpr const char* MEDIA_URL = "https://media.example.com/v/clip.mp4";

// `size` bytes that begin like an MP4 file.
inline std::string media_bytes(std::size_t size, char seed = 'a') {
  std::string bytes(
      "\x00\x00\x00\x18"
      "ftypisom\x00\x00\x02\x00"
      "isomiso2",
      24);
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(seed + i % 23));
  bytes.resize(size);
  return bytes;
}

inline std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return text::lower_hex(digest, length);
}

class MediaHost {
 public:
  std::string content;
  std::string etag = "\"v1\"";
  std::string content_type = "video/mp4";
  // Extra fields of every answer.
  HttpHeaders extra_headers;
  // When not 0, the file's body goes out in deliveries of this many bytes as
  // the engine reads it, as from a network, instead of in one piece.
  std::size_t delivery = 0;
  // The bytes of the file's body delivered so far in such deliveries.
  mutable std::size_t delivered = 0;
  // Answers a request in place of the file when it returns an answer.
  std::function<std::optional<InProcessAnswer>(const HttpRequest&)> answer_first;
  std::vector<HttpRequest> requests;

  InProcessAnswer answer(const HttpRequest& request) {
    requests.push_back(request);
    if (answer_first) {
      if (auto answer = answer_first(request)) return *answer;
    }
    return serve_file(request);
  }

  InProcessAnswer serve_file(const HttpRequest& request) const {
    InProcessAnswer answer;
    answer.headers = extra_headers;
    if (!etag.empty()) answer.headers.add("ETag", etag);
    const auto if_range = request.headers.get("If-Range");
    const auto range = request.headers.get("Range");
    std::size_t start = 0;
    if (range && range->starts_with("bytes=") && (!if_range || *if_range == etag)) {
      start = std::stoull(range->substr(6));
      if (start >= content.size()) {
        answer.status = 416;
        answer.headers.add("Content-Range", "bytes */" + std::to_string(content.size()));
        answer.headers.add("Content-Length", "0");
        return answer;
      }
      answer.status = 206;
      answer.headers.add("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) +
                                              "/" + std::to_string(content.size()));
    }
    answer.headers.add("Content-Type", content_type);
    answer.headers.add("Content-Length", std::to_string(content.size() - start));
    if (delivery == 0) {
      answer.body = to_bytes(std::string_view(content).substr(start));
      return answer;
    }
    answer.body_source = [this, at = start]() mutable -> Bytes {
      const std::string_view piece = std::string_view(content).substr(at, delivery);
      at += piece.size();
      delivered += piece.size();
      return to_bytes(piece);
    };
    return answer;
  }

  const HttpRequest& last_request() const { return requests.back(); }
};

// The engine of a test: it reaches `host` in-process, resolves
// media.example.com to the host's public address and fails a test that
// would wait for real on a pause.
inline HttpTransferOptions options_for(std::shared_ptr<MediaHost> host, std::size_t chunk_size = 1024) {
  HttpTransferOptions options;
  options.transport = InProcessTransport([host](const HttpRequest& request) { return host->answer(request); });
  options.chunk_size = chunk_size;
  options.resolver = [](const std::string& name) -> std::vector<std::string> {
    if (name == MEDIA_HOST) return {MEDIA_ADDRESS};
    throw NameResolutionError(EAI_NONAME);
  };
  options.pause_step = [](const ControlEvent*) { throw std::logic_error("a test transfer waited for real"); };
  return options;
}

inline TransferCommand video_command(const std::filesystem::path& folder, std::string url = MEDIA_URL) {
  return TransferCommand{.source_url = std::move(url), .output_dir = folder, .filename_stem = "clip", .kind = "video"};
}

}  // namespace kovra::transfers::testing
