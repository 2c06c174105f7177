/*
 * Turns pasted text into a submission plan. The text is decoded and split into trimmed non-blank
 * lines, then checked against the batch and line limits and the optional fingerprints. Each line
 * then becomes a planned task with its title, file-name stem, first link and fingerprint. Line
 * buffers are wiped before either throw and once planning ends.
 */
#include "app/services/tasks/task_submission.h"

#include <algorithm>
#include <optional>

#include "app/domain/errors.h"
#include "app/domain/material_validation.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case U'\v':
    case U'\f':
    case U'\x1c':
    case U'\x1d':
    case U'\x1e':
    case U'\x85':
    case U'\u2028':
    case U'\u2029':
      return true;
    default:
      return false;
  }
}

bool is_fingerprint(const std::string& text) { return text::is_lower_hex(text, 64); }

}  // namespace

std::vector<std::string> material_items(std::string_view material_text) {
  std::vector<std::string> items;
  const std::optional<std::u32string> code_points = text::decode_utf8(material_text);
  if (!code_points) throw ClientError(ErrorCode::PROTOCOL_ERROR);
  std::u32string line;
  auto finish_line = [&] {
    const std::string trimmed = text::strip_white_space(text::encode_utf8(line).value_or(std::string()));
    if (!trimmed.empty()) items.push_back(trimmed);
    line.clear();
  };
  for (std::size_t i = 0; i < code_points->size(); ++i) {
    const char32_t c = (*code_points)[i];
    if (!is_line_boundary(c)) {
      line.push_back(c);
      continue;
    }
    // CR LF is one boundary.
    if (c == U'\r' && i + 1 < code_points->size() && (*code_points)[i + 1] == U'\n') ++i;
    finish_line();
  }
  finish_line();
  return items;
}

std::string planned_task_title(std::size_t position) {
  std::string number = std::to_string(position);
  // Padded to two digits only: position 7 gives "07", 12 stays "12", 100 stays "100".
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return std::string(TASK_TITLE_PREFIX) + number;
}

SubmissionPlan plan_submission(std::string_view material_text, const CreateTasksOptions& options) {
  std::vector<std::string> items = material_items(material_text);
  const bool too_long = std::any_of(items.begin(), items.end(), [](const std::string& item) {
    return text::code_point_count(item) > MAX_MATERIAL_CHARS;
  });
  if (items.size() > MAX_BATCH_ITEMS || too_long) {
    // Every item is wiped before the throw, so rejected material is not left in the vector's
    // strings.
    for (std::string& item : items) SecretText::wipe_buffer(item);
    throw ClientError(ErrorCode::PROTOCOL_ERROR);
  }
  if (options.source_fingerprints) {
    const auto& fingerprints = *options.source_fingerprints;
    // One fingerprint per line: four lines need exactly four 64-digit lower-case hex texts.
    if (fingerprints.size() != items.size() || !std::all_of(fingerprints.begin(), fingerprints.end(), is_fingerprint)) {
      for (std::string& item : items) SecretText::wipe_buffer(item);
      throw ClientError(ErrorCode::PROTOCOL_ERROR);
    }
  }

  SubmissionPlan plan;
  const std::string prefix = text::strip_white_space(options.filename_prefix.value_or(std::string()));
  plan.use_analysis_title = prefix.empty();
  // A start below 1 counts as 1. With no prefix and sequence_start 5, three lines get the stems
  // "5", "6" and "7"; with a prefix, every line gets that same stem.
  const long long first_number = std::max(1, options.sequence_start);
  for (std::size_t i = 0; i < items.size(); ++i) {
    PlannedTask task;
    task.submitted_link = first_valid_link(items[i]);
    task.material = SecretText(std::move(items[i]));
    task.title = planned_task_title(i + 1);
    task.filename_stem = prefix.empty() ? std::to_string(first_number + static_cast<long long>(i)) : prefix;
    if (options.source_fingerprints) task.source_fingerprint = (*options.source_fingerprints)[i];
    plan.tasks.push_back(std::move(task));
  }
  // Each item was moved into its task; the left-over strings are wiped as well before the vector
  // goes.
  for (std::string& item : items) SecretText::wipe_buffer(item);
  return plan;
}

}  // namespace kovra
