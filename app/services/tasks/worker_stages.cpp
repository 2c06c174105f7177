/*
 * Holds the fixed tables of the stage walk and the clamp on the drawn AI pause; nothing here keeps
 * state between calls.
 */
#include "app/services/tasks/worker_stages.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kovra {

bool is_ai_delayed_stage(TaskStage stage) {
  switch (stage) {
    case TaskStage::RECOGNIZING:
    case TaskStage::ANALYZING:
    case TaskStage::MATCHING:
    // MATCHED gets a pause even though it has no opening progress of its own in
    // opening_stage_progress.
    case TaskStage::MATCHED:
    case TaskStage::OPTIMIZING:
    case TaskStage::DELIVERING:
      return true;
    default:
      return false;
  }
}

int opening_stage_progress(TaskStage stage) {
  switch (stage) {
    case TaskStage::READING:
      return 3;
    case TaskStage::RECOGNIZING:
      return 8;
    case TaskStage::ANALYZING:
      return 14;
    case TaskStage::MATCHING:
      return 21;
    default:
      return 0;
  }
}

double ai_stage_pause_seconds(const std::function<double()>& source) {
  double seconds = 1.0;
  try {
    seconds = source();
  } catch (const std::invalid_argument&) {
    seconds = 1.0;
  } catch (const std::domain_error&) {
    seconds = 1.0;
  } catch (const std::out_of_range&) {
    seconds = 1.0;
  } catch (const std::range_error&) {
    seconds = 1.0;
  } catch (const std::overflow_error&) {
    seconds = 1.0;
  }
  // std::clamp on NaN returns NaN, because every comparison with it is false, so a value that is
  // not finite is replaced first; after that, 0.3 gives 1.0, 7.2 gives 5.0 and 2.5 stays 2.5.
  if (!std::isfinite(seconds)) seconds = 1.0;
  return std::clamp(seconds, 1.0, 5.0);
}

}  // namespace kovra
