#pragma once
// What a press of the primary button submits: the pasted lines checked (how
// many, how long, the file-name prefix, a link in each), the account's
// access, the repeats of completed downloads and the quota settled with the
// user, and the save folder made whole, safe and writable. Every refusal is
// told on the notice line before anything is spent, and the page's status
// stands on the line while a dialog asks. Nothing is created here: the page
// creates and starts the batch the road hands back. UI thread only.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/errors.h"
#include "app/models/account_state.h"
#include "app/models/task_state.h"

class QWidget;

namespace kovra {

class HistoryFingerprintService;
class MaterialInputCard;
class SubmissionDialogs;

// The save folder must be a whole path: a submission or 「打开下载目录」 with
// a blank or relative folder stops with this, before anything is spent.
inline constexpr const char* INCOMPLETE_OUTPUT_FOLDER_NOTICE = "请选择完整的保存位置";

// The batch the road settled on.
struct SubmittedBatch {
  // The chosen pasted lines, one per line, and their history fingerprints
  // in the same order.
  std::string material_text;
  std::vector<std::string> fingerprints;
  std::filesystem::path output_dir;  // whole, safe and writable
  std::optional<std::string> filename_prefix;
};

class SubmissionRoad {
 public:
  // What the road reads of the page and tells it.
  struct Page {
    QWidget* window = nullptr;  // the dialogs' parent
    MaterialInputCard* card = nullptr;
    std::function<void(const QString& text, const QString& role)> notice;
    // A dialog is about to open.
    std::function<void()> before_dialog;
    std::function<AccountState()> account;
    std::function<void()> show_login_dialog;
    std::function<void()> show_subscription;
  };

  explicit SubmissionRoad(std::shared_ptr<SubmissionDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

  void attach(Page page) { page_ = std::move(page); }

  // The batch the card's lines make once every check has passed and the
  // user has answered every question; nothing, after a notice that says
  // why, otherwise. `fingerprints` is null when its key could not be opened
  // (every submission is refused with the message of `fingerprint_error`);
  // `tasks` are the page's, for the repeats of completed downloads.
  std::optional<SubmittedBatch> plan(const HistoryFingerprintService* fingerprints,
                                     std::optional<ErrorCode> fingerprint_error, const SharedTasks& tasks);

  // The card's folder when it names one from the root once a leading tilde
  // is expanded; nothing for a blank field or a relative path.
  // ClientError(LOCAL_STORAGE_ERROR) for a tilde naming an unknown user.
  std::optional<std::filesystem::path> complete_output_path() const;

 private:
  // The refusal of the pasted lines themselves, if any.
  std::optional<QString> pasted_lines_refusal(const std::vector<std::string>& items) const;
  // The chosen folder made ready for the batch; nothing after a notice.
  std::optional<std::filesystem::path> ready_output_folder();
  void notice(const QString& text, const QString& role) const { page_.notice(text, role); }

  std::shared_ptr<SubmissionDialogs> dialogs_;
  Page page_;
};

}  // namespace kovra
