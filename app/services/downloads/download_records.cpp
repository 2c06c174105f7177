#include "app/services/downloads/download_records.h"

#include <string_view>

namespace kovra {

DownloadBatchFailure::DownloadBatchFailure(transfers::TransferFailureKind kind, Details details)
    : kind(kind),
      completed_count(details.completed_count),
      failed_count(details.failed_count),
      completed_resources(std::move(details.completed_resources)),
      selected_video_id(std::move(details.selected_video_id)) {}

const char* DownloadBatchFailure::what() const noexcept {
  const std::string_view text = to_text(kind);
  // Value texts are string literals, so they end in a NUL.
  return text.empty() ? "download failure" : text.data();
}

}  // namespace kovra
