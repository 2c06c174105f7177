#pragma once
// One submission of pasted material, checked and planned before any task
// exists: one task per non-blank line, each with its title, file-name stem,
// link and link fingerprint.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/secret_text.h"
#include "app/services/tasks/task_service.h"

namespace kovra {

// The most material lines of one submission, and the most code points of
// one line (white space around it not counted).
inline constexpr std::size_t MAX_BATCH_ITEMS = 50;
inline constexpr std::size_t MAX_MATERIAL_CHARS = 20000;

// New tasks are titled with this and their place in the submission.
inline constexpr std::string_view TASK_TITLE_PREFIX = "AI智能素材 ";

struct PlannedTask {
  SecretText material;  // the trimmed line
  std::string title;
  std::string filename_stem;
  std::string submitted_link;      // the line's first valid link, or empty
  std::string source_fingerprint;  // empty when the caller gave none
};

struct SubmissionPlan {
  std::vector<PlannedTask> tasks;
  // No file-name prefix was given: the files are named after the analysis.
  bool use_analysis_title = true;
};

// The lines of `material_text`, split at every line boundary (LF, CR, CR LF,
// VT, FF, U+001C to U+001E, U+0085, U+2028, U+2029), trimmed of white space,
// blank ones dropped.
std::vector<std::string> material_items(std::string_view material_text);

// "AI智能素材 " and the 1-based position with at least two digits.
std::string planned_task_title(std::size_t position);

// Plans the submission. Raises ClientError(PROTOCOL_ERROR) for more than 50
// lines, a line over 20000 code points, or fingerprints that are not one
// 64-digit lower-case hexadecimal text per line.
SubmissionPlan plan_submission(std::string_view material_text, const CreateTasksOptions& options);

}  // namespace kovra
