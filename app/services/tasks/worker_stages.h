#pragma once
// The stage walk of a task run: the progress of its first stages and the
// short pause that follows each of the "AI" stages.

#include <functional>

#include "app/models/task_state.h"

namespace kovra {

// RECOGNIZING, ANALYZING, MATCHING, MATCHED, OPTIMIZING and DELIVERING are
// followed by a pause; READING and the stages from PREPARING on are not.
bool is_ai_delayed_stage(TaskStage stage);

// 3, 8, 14 and 21 for READING, RECOGNIZING, ANALYZING and MATCHING; the run
// gives every later stage its progress itself (0 here).
int opening_stage_progress(TaskStage stage);

// Draws one pause from `source` and keeps it between 1.0 and 5.0 s; an
// answer that is not finite, or a source failing with a value, domain,
// range or overflow error, gives 1.0. Other failures pass.
double ai_stage_pause_seconds(const std::function<double()>& source);

}  // namespace kovra
