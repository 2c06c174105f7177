/*
 * Derives the notice line from page activity. page_status ranks an unreachable service above
 * ongoing work, and both above the idle notice. status_notice replaces only lines the page set
 * itself, once they are outdated or when waiting begins.
 */
#include "app/services/intake/status_notice.h"

namespace kovra {

LineNotice page_status(const PageActivity& activity, const LineNotice& idle) {
  if (activity.waiting_on_service()) return LineNotice{std::string(SERVICE_UNREACHABLE_NOTICE), "warning"};
  if (activity.working()) return LineNotice{std::string(WORKING_NOTICE), "muted"};
  return idle;
}

std::optional<LineNotice> status_notice(const PageActivity& activity, bool was_waiting, std::string_view shown,
                                        const LineNotice& idle) {
  if (activity.waiting_on_service()) {
    // The tasks were already waiting at the last look, so whatever the line now shows is left
    // alone.
    if (was_waiting) return std::nullopt;
    return page_status(activity, idle);
  }
  const bool outdated = shown == SERVICE_UNREACHABLE_NOTICE || (shown == READY_NOTICE && activity.working()) ||
                        (shown == WORKING_NOTICE && !activity.working());
  if (!outdated) return std::nullopt;
  LineNotice status = page_status(activity, idle);
  if (status.text == shown) return std::nullopt;
  return status;
}

}  // namespace kovra
