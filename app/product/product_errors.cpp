/*
 * Shared failure helpers: the cancellation check, the product folder recovered from any caught
 * exception, and errno turned into filesystem_error.
 */
#include "app/product/product_errors.h"

namespace kovra::product {

void _check(const transfers::ControlEvent& cancel) {
  if (cancel.is_set()) throw CollectionCancelled();
}

std::optional<std::filesystem::path> output_dir_of(const std::exception_ptr& error) noexcept {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ProductFolderMark& mark) {
    // Copying the path can throw, so it is caught here to keep the function noexcept.
    try {
      return mark.output_dir();
    } catch (...) {
      return std::nullopt;
    }
  } catch (...) {
  }
  return std::nullopt;
}

void file_failure(const char* what, int error_number) {
  throw std::filesystem::filesystem_error(what, std::error_code(error_number, std::generic_category()));
}

}  // namespace kovra::product
