/*
 * Downloads one asset. fetch_asset follows redirects itself, re-checking each target and sending
 * every hop through the session. It then streams the accepted body into a PartialFile while
 * charging the run's ByteBudget. The Content-Type and the first body bytes decide the extension,
 * which must agree with the asset's kind before the partial file is renamed. send and read_piece
 * turn cancelled transfers into CollectionCancelled, and the PartialFile destructor removes the
 * file on any early exit.
 */
#include "app/product/media_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/product/product_errors.h"
#include "app/product/product_file_names.h"
#include "app/product/product_urls.h"
#include "app/transfers/url_parts.h"

namespace kovra::product {
namespace {

// The partial file of one asset: created exclusively, removed on every
// outcome but a successful move.
class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {
    // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symlink at the path, so the bytes
    // never land in a file this code did not create.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) file_failure("partial media file cannot be created", errno);
    fd_.reset(fd);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    fd_.reset();
    if (!moved_) ::unlink(path_.c_str());
  }

  void write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        file_failure("partial media file cannot be written", errno);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
  }

  void move_to(const std::filesystem::path& destination) {
    // release hands the descriptor to close, so the destructor cannot close it twice. If close or
    // rename throws, moved_ stays false and the destructor unlinks the file.
    if (::close(fd_.release()) != 0) file_failure("partial media file cannot be closed", errno);
    std::filesystem::rename(path_, destination);
    moved_ = true;
  }

 private:
  std::filesystem::path path_;
  posix::UniqueFd fd_;
  bool moved_ = false;
};

// A declared length as an integer; a value that is none fails the asset.
std::int64_t declared_length(const std::string& value) {
  const std::string digits = text::strip_white_space(value);
  std::int64_t length = 0;
  // from_chars does not accept "+", so one leading plus is skipped by hand. " 42 " reads as 42,
  // while "", "+", "4 2" or an out-of-range value throw.
  const char* begin = digits.data() + (digits.starts_with('+') ? 1 : 0);
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(begin, end, length);
  if (begin == end || error != std::errc() || stop != end) throw InvalidValue("Content-Length is not an integer");
  return length;
}

HttpResponse send(MediaSession& session, const std::string& url, const transfers::ControlEvent& cancel) {
  try {
    return session.get(url, [&cancel] { return cancel.is_set(); });
  } catch (const HttpTransportError& error) {
    if (error.kind() == HttpFailureKind::CANCELLED) throw CollectionCancelled();
    throw;
  }
}

std::span<const std::uint8_t> read_piece(HttpResponse& response) {
  try {
    return response.read_chunk(PIECE_BYTES);
  } catch (const HttpTransportError& error) {
    if (error.kind() == HttpFailureKind::CANCELLED) throw CollectionCancelled();
    throw;
  }
}

}  // namespace

SavedAsset fetch_asset(MediaSession& session, const ProductAsset& asset, const std::filesystem::path& part,
                       ByteBudget& budget, const transfers::ControlEvent& cancel) {
  std::string current = asset.url();
  // hop counts the requests already made, and the first request is hop 0. At most MAX_REDIRECTS
  // (5) redirects are followed, and a sixth 3xx answer, or one without Location, fails.
  for (int hop = 0;; ++hop) {
    if (!is_media_url(current)) throw ProductError(REDIRECT_REFUSED_MESSAGE);
    HttpResponse response = send(session, current, cancel);
    const int status = response.status();
    if (status >= 300 && status <= 399) {
      const std::string location = response.headers().value_or("Location", "");
      response.close();
      if (hop == MAX_REDIRECTS || location.empty()) throw ProductError(TOO_MANY_REDIRECTS_MESSAGE);
      current = transfers::resolve_reference(current, location);
      continue;
    }
    if (status < 200 || status > 299) throw MediaStatusError(status);

    const std::string content_type = response.headers().value_or("Content-Type", "");
    // This runs before any file exists, so a refused answer leaves nothing on disk.
    if (is_page_type(declared_media_type(content_type))) {
      throw ProductError(PAGE_OR_ERROR_MESSAGE);
    }
    if (const auto length = response.headers().get("Content-Length"); length && !length->empty()) {
      const std::int64_t announced = declared_length(*length);
      // This is an early check only. The streaming checks below still apply, because the header
      // may be absent or wrong.
      if (announced > budget.max_bytes || budget.total + announced > budget.max_total) {
        throw ProductError(TOO_LARGE_MESSAGE);
      }
    }

    PartialFile file(part);
    std::int64_t size = 0;
    std::vector<std::uint8_t> head;
    while (true) {
      const std::span<const std::uint8_t> piece = read_piece(response);
      if (piece.empty()) break;
      _check(cancel);
      const auto length = static_cast<std::int64_t>(piece.size());
      size += length;
      // Bytes count toward the run total as soon as they arrive, even if this asset fails later.
      budget.total += length;
      if (size > budget.max_bytes || budget.total > budget.max_total) throw ProductError(TOO_LARGE_MESSAGE);
      // Keeps only the first HEAD_BYTES (64) bytes, which _extension uses to detect the content's
      // type.
      if (head.size() < HEAD_BYTES) {
        head.insert(head.end(), piece.begin(), piece.begin() + std::min(HEAD_BYTES - head.size(), piece.size()));
      }
      file.write(piece);
    }
    if (size == 0) throw ProductError(EMPTY_FILE_MESSAGE);

    const std::string extension = _extension(content_type, head);
    // A video extension is required exactly when the asset is a video, so a picture asset answered
    // with video content also fails.
    if (is_video_extension(extension) != (asset.kind() == KIND_VIDEO)) throw ProductError(WRONG_KIND_MESSAGE);
    std::filesystem::path destination = part;
    destination.replace_extension(extension);
    file.move_to(destination);
    return SavedAsset{std::move(destination), size};
  }
}

}  // namespace kovra::product
