#pragma once
// How the product collection engine fails.
//
// Every refusal of its input is a ProductError: a value error (it derives
// from std::invalid_argument) whose text is a finished Chinese message that a
// caller shows unchanged. A user's stop is CollectionCancelled, which is
// neither a value error nor a file error. Malformed page data may also end in
// InvalidValue; the callers of extract_product take any std::invalid_argument
// to mean that the page is not ready yet.
//
// Once a download has made its product folder, every refusal, cancellation,
// file-system error and HTTP client error that leaves it carries that folder
// as `output_dir` (the files kept so far): ProductError and
// CollectionCancelled are marked on the caught object itself, file and HTTP
// errors leave as ProductFileError and ProductTransportError.

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "app/platform/http_errors.h"
#include "app/transfers/control_event.h"

namespace kovra::product {

// The product folder that an error of a download leaves behind.
class ProductFolderMark {
 public:
  const std::optional<std::filesystem::path>& output_dir() const { return output_dir_; }
  void set_output_dir(std::filesystem::path folder) { output_dir_ = std::move(folder); }

 protected:
  ProductFolderMark() = default;
  ProductFolderMark(const ProductFolderMark&) = default;
  ProductFolderMark& operator=(const ProductFolderMark&) = default;
  ~ProductFolderMark() = default;

 private:
  std::optional<std::filesystem::path> output_dir_;
};

// A refusal whose text is the user message.
class ProductError : public std::invalid_argument, public ProductFolderMark {
 public:
  explicit ProductError(const std::string& user_message) : std::invalid_argument(user_message) {}
};

inline constexpr const char* CANCELLED_MESSAGE = "已取消采集，已完成的文件已保留。";

// The user stopped the collection; what was saved stays.
class CollectionCancelled : public std::runtime_error, public ProductFolderMark {
 public:
  CollectionCancelled() : std::runtime_error(CANCELLED_MESSAGE) {}
};

// The download's one cancellation check: raises CollectionCancelled when the
// cancel event is set, otherwise does nothing.
void _check(const transfers::ControlEvent& cancel);

// A file-system error of a download that has its product folder.
class ProductFileError : public std::filesystem::filesystem_error, public ProductFolderMark {
 public:
  ProductFileError(const std::string& what, std::error_code code, std::filesystem::path folder)
      : std::filesystem::filesystem_error(what, code) {
    set_output_dir(std::move(folder));
  }
};

// An HTTP client failure of a download that has its product folder.
class ProductTransportError : public HttpTransportError, public ProductFolderMark {
 public:
  ProductTransportError(HttpFailureKind kind, std::filesystem::path folder) : HttpTransportError(kind) {
    set_output_dir(std::move(folder));
  }
};

// Throws the filesystem_error of a failed file call: `what` and the errno
// value it failed with.
[[noreturn]] void file_failure(const char* what, int error_number);

// The product folder that `error` carries, if it carries one. Never throws.
std::optional<std::filesystem::path> output_dir_of(const std::exception_ptr& error) noexcept;

}  // namespace kovra::product
