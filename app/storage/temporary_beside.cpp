/*
 * Builds a fresh hidden temporary path in the same folder as a file, ready for a replacing rename.
 */
#include "app/storage/temporary_beside.h"

#include <algorithm>
#include <string>

#include "app/domain/text.h"

namespace kovra {

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  std::string uuid = text::new_uuid4();
  // Dropping the hyphens leaves exactly the 32 hexadecimal digits that TEMPORARY_BESIDE_DIGITS
  // describes.
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return path.parent_path() / ("." + path.filename().string() + "." + uuid + ".tmp");
}

}  // namespace kovra
