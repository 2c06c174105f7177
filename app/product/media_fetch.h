#pragma once
// The fetch of one product asset: follows redirects by hand (each target a
// media address), refuses pages and error answers, enforces the size limits
// while the body streams into an exclusive partial file, checks that the
// content's real type fits the asset's kind, and moves the file to its name
// with the extension found. Whatever happens, no partial file remains.

#include <cstdint>
#include <filesystem>

#include "app/product/media_session.h"
#include "app/product/product_records.h"
#include "app/transfers/control_event.h"

namespace kovra::product {

inline constexpr const char* REDIRECT_REFUSED_MESSAGE = "素材重定向到了不受支持的地址。";
inline constexpr const char* TOO_MANY_REDIRECTS_MESSAGE = "素材重定向次数过多。";
inline constexpr const char* TOO_LARGE_MESSAGE = "素材大小超过安全上限。";
inline constexpr const char* EMPTY_FILE_MESSAGE = "素材文件为空。";
inline constexpr const char* WRONG_KIND_MESSAGE = "素材实际格式与采集类型不一致。";

inline constexpr int MAX_REDIRECTS = 5;
inline constexpr std::size_t PIECE_BYTES = 65536;
inline constexpr std::size_t HEAD_BYTES = 64;
inline constexpr std::string_view PART_SUFFIX = ".part";

// The byte accounting of one run. `total` counts every byte received,
// those of assets that later failed included.
struct ByteBudget {
  std::int64_t max_bytes = MAX_BYTES;
  std::int64_t max_total = MAX_TOTAL;
  std::int64_t total = 0;
};

struct SavedAsset {
  std::filesystem::path file;  // the partial file's path with its extension in place of ".part"
  std::int64_t bytes = 0;
};

// Fetches `asset` into `part` (a path ending in ".part") and returns the
// saved file. Throws ProductError with the messages above and those of
// _extension, InvalidValue for an unreadable Content-Length or redirect
// target, MediaAddressError, MediaStatusError, HttpTransportError and
// file-system errors (the asset failed); CollectionCancelled when `cancel`
// is set at a check or while the exchange waits.
SavedAsset fetch_asset(MediaSession& session, const ProductAsset& asset, const std::filesystem::path& part,
                       ByteBudget& budget, const transfers::ControlEvent& cancel);

}  // namespace kovra::product
