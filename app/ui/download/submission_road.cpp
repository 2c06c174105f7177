/*
 * Turns the card's pasted materials into a SubmittedBatch, or into one notice and no batch. plan
 * checks in this order: the pasted lines and prefix, local access, the fingerprint service,
 * fingerprinting each item, the duplicate questions, the quota question and cap, and last the
 * output folder. Because the folder comes last, nothing touches the disk for a batch refused
 * earlier. Every dialog is preceded by page_.before_dialog, and plan never clears the paste box.
 */
#include "app/ui/download/submission_road.h"

#include <QCheckBox>
#include <algorithm>
#include <system_error>

#include "app/domain/material_validation.h"
#include "app/domain/recovery.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/services/intake/submission_policy.h"
#include "app/services/tasks/task_submission.h"
#include "app/storage/history_fingerprint.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/submission_dialogs.h"

namespace kovra {
namespace {

QString message_of(ErrorCode code) { return qt_text(user_message(code)); }

const QString WARNING_ROLE = QStringLiteral("warning");
const QString ERROR_ROLE = QStringLiteral("error");

// Joins with the Chinese enumeration comma: {2, 5, 7} gives "2、5、7", and an empty list gives the
// empty string.
std::string joined_numbers(const std::vector<int>& numbers) {
  std::string joined;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) joined += "、";
    joined += std::to_string(numbers[i]);
  }
  return joined;
}

}  // namespace

// The first failing check decides the message, so an over-long item is reported before a bad
// prefix or an invalid link.
std::optional<QString> SubmissionRoad::pasted_lines_refusal(const std::vector<std::string>& items) const {
  if (items.empty()) return QStringLiteral("请先粘贴需要处理的素材内容");
  if (items.size() > MAX_BATCH_ITEMS) return QStringLiteral("单次最多处理 %1 条素材，请分批提交").arg(MAX_BATCH_ITEMS);
  for (const std::string& item : items) {
    // Length is counted in code points, not bytes, so one Han character counts as one.
    if (text::code_point_count(item) > MAX_MATERIAL_CHARS) return QStringLiteral("单条素材内容过长，请只保留分享内容或链接");
  }
  if (page_.card->filename_prefix_checkbox->isChecked()) {
    const std::optional<std::string> prefix = page_.card->filename_prefix();
    // Because the card trims the prefix, a field of only spaces is refused as empty.
    if (!prefix || prefix->empty()) return QStringLiteral("请输入批量文件前缀名");
    if (!page_.card->has_valid_filename_prefix()) return QStringLiteral("文件前缀仅支持中文、英文字母和数字");
  }
  const std::vector<int> invalid = invalid_material_numbers(items);
  // A single invalid item gets a fuller hint; several get their numbers listed in one message.
  if (invalid.size() == 1) {
    return qt_text("第 " + std::to_string(invalid.front()) +
                   " 条素材未识别到有效链接，请粘贴视频分享链接或包含链接的完整文案");
  }
  if (invalid.size() > 1) return qt_text("第 " + joined_numbers(invalid) + " 条素材未识别到有效链接，请检查后重新提交");
  return std::nullopt;
}

std::optional<SubmittedBatch> SubmissionRoad::plan(const HistoryFingerprintService* fingerprints,
                                                   std::optional<ErrorCode> fingerprint_error,
                                                   const SharedTasks& tasks) {
  const std::vector<std::string> items = page_.card->material_items();
  // The prefix is read once here and reused when the batch is filled in, so both uses see the same
  // text.
  const std::optional<std::string> filename_prefix = page_.card->filename_prefix();
  if (const std::optional<QString> refusal = pasted_lines_refusal(items)) {
    notice(*refusal, WARNING_ROLE);
    return std::nullopt;
  }

  // A refusal always ends this submission: the dialog runs and the notice is written whatever the
  // answer. The login or subscription callback runs only if it is set, and the user must then
  // submit again.
  const AccessDecision access = local_access_decision(page_.account());
  if (!access.allowed()) {
    const AccessRefusal refusal{std::string(to_text(access.action())), access.reason()};
    page_.before_dialog();
    const AccessPromptAction answer = dialogs_->prompt_access(page_.window, refusal);
    notice(message_of(access_error_code(refusal)), WARNING_ROLE);
    if (answer == AccessPromptAction::LOGIN && page_.show_login_dialog) page_.show_login_dialog();
    if (answer == AccessPromptAction::PURCHASE && page_.show_subscription) page_.show_subscription();
    return std::nullopt;
  }

  if (!fingerprints) {
    // Without a recorded error, the failure is reported as LOCAL_HISTORY_ERROR.
    notice(message_of(fingerprint_error.value_or(ErrorCode::LOCAL_HISTORY_ERROR)), ERROR_ROLE);
    return std::nullopt;
  }
  std::vector<SubmissionItem> submission;
  // Any failure while fingerprinting drops the whole batch, so no partial submission is built.
  try {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string link = first_valid_link(items[i]);
      // Source indexes start at 1, matching DuplicateMatch.input_number and the numbering in the
      // notices.
      submission.emplace_back(static_cast<int>(i + 1), items[i], link, fingerprints->fingerprint(link));
    }
  } catch (const CredentialStorageError&) {
    notice(message_of(ErrorCode::LOCAL_HISTORY_ERROR), ERROR_ROLE);
    return std::nullopt;
  } catch (const posix::FileError&) {
    notice(message_of(ErrorCode::LOCAL_HISTORY_ERROR), ERROR_ROLE);
    return std::nullopt;
  } catch (const std::system_error&) {
    notice(message_of(ErrorCode::LOCAL_HISTORY_ERROR), ERROR_ROLE);
    return std::nullopt;
  } catch (const InvalidValue&) {
    notice(message_of(ErrorCode::PROTOCOL_ERROR), ERROR_ROLE);
    return std::nullopt;
  } catch (...) {
    notice(message_of(ErrorCode::INTERNAL_ERROR), ERROR_ROLE);
    return std::nullopt;
  }

  const DuplicateIndex duplicates = completed_duplicate_index(tasks);
  // This is counted before any question is asked, so the "all" buttons appear whenever two or more
  // items repeat, even on the last question.
  const auto duplicate_count = std::count_if(submission.begin(), submission.end(), [&](const SubmissionItem& item) {
    return duplicates.find(item.fingerprint()) != nullptr;
  });
  std::vector<SubmissionItem> selected;
  // This stays empty until the user picks YES_ALL or NO_ALL. After that, later repeats are taken
  // or dropped without asking.
  std::optional<bool> duplicate_default;
  for (const SubmissionItem& item : submission) {
    const DuplicateGroup* group = duplicates.find(item.fingerprint());
    if (!group) {
      selected.push_back(item);
      continue;
    }
    if (duplicate_default) {
      if (*duplicate_default) selected.push_back(item);
      continue;
    }
    const DuplicateMatch match{item.source_index(), group->titles(), group->hidden_count()};
    page_.before_dialog();
    switch (dialogs_->prompt_duplicate(page_.window, match, duplicate_count > 1)) {
      case DuplicateChoice::YES_ALL:
        duplicate_default = true;
        selected.push_back(item);
        break;
      case DuplicateChoice::NO_ALL:
        duplicate_default = false;
        break;
      case DuplicateChoice::YES:
        selected.push_back(item);
        break;
      case DuplicateChoice::NO:
        break;
    }
  }
  if (selected.empty()) {
    notice(QStringLiteral("没有需要创建的任务，输入内容已保留"), QStringLiteral("muted"));
    return std::nullopt;
  }

  bool quota_accepted = true;
  const std::int64_t available = access.available_quota();
  // The comparison is done in 64 bits; the dialog gets both counts narrowed to int.
  if (static_cast<std::int64_t>(selected.size()) > available) {
    page_.before_dialog();
    quota_accepted =
        dialogs_->confirm_quota(page_.window, static_cast<int>(selected.size()), static_cast<int>(available));
  }
  // cap_submission decides what remains from the quota answer; if nothing remains, the batch is
  // refused with a muted notice.
  const std::vector<SubmissionItem> final_items = cap_submission(selected, available, quota_accepted);
  if (final_items.empty()) {
    notice(QStringLiteral("未创建任务，输入内容已保留"), QStringLiteral("muted"));
    return std::nullopt;
  }

  std::optional<std::filesystem::path> output_dir = ready_output_folder();
  if (!output_dir) return std::nullopt;

  SubmittedBatch batch;
  for (const SubmissionItem& item : final_items) {
    // Materials are joined with newlines, and fingerprints stay in the same order as the
    // materials.
    if (!batch.material_text.empty()) batch.material_text += '\n';
    batch.material_text += item.material();
    batch.fingerprints.push_back(item.fingerprint());
  }
  batch.output_dir = std::move(*output_dir);
  // The prefix is attached only while the box is checked, as checked again here.
  if (page_.card->filename_prefix_checkbox->isChecked()) batch.filename_prefix = filename_prefix;
  return batch;
}

std::optional<std::filesystem::path> SubmissionRoad::ready_output_folder() {
  try {
    // output_path can raise ClientError when tilde expansion fails; the handlers below report it
    // as a storage error.
    std::optional<std::filesystem::path> output_dir = complete_output_path();
    if (!output_dir) {
      notice(QString::fromUtf8(INCOMPLETE_OUTPUT_FOLDER_NOTICE), WARNING_ROLE);
      return std::nullopt;
    }
    // A folder the tasks' recovery records cannot hold is refused before
    // anything is created in it.
    if (text::code_point_count(output_dir->string()) > RecoveryRecord::MAX_OUTPUT_DIR_CHARACTERS) {
      notice(message_of(ErrorCode::LOCAL_STORAGE_ERROR), ERROR_ROLE);
      return std::nullopt;
    }
    transfers::ensure_safe_output_directory(*output_dir);
    // Checked before any task exists: a folder found unwritable only
    // after the analysis would have spent the user's quota for nothing.
    transfers::probe_output_directory_writable(*output_dir);
    return output_dir;
  } catch (const ClientError&) {
    notice(message_of(ErrorCode::LOCAL_STORAGE_ERROR), ERROR_ROLE);
  } catch (const posix::FileError&) {
    notice(message_of(ErrorCode::LOCAL_STORAGE_ERROR), ERROR_ROLE);
  } catch (const std::system_error&) {
    notice(message_of(ErrorCode::LOCAL_STORAGE_ERROR), ERROR_ROLE);
  }
  // This is reached only after a handler has written its notice; other kinds of exception pass on
  // to the caller.
  return std::nullopt;
}

std::optional<std::filesystem::path> SubmissionRoad::complete_output_path() const {
  std::optional<std::filesystem::path> chosen = page_.card->output_path();
  // A relative folder would be taken against the working folder, which a
  // program started from a desktop menu does not choose.
  if (!chosen || !chosen->is_absolute()) return std::nullopt;
  return chosen;
}

}  // namespace kovra
