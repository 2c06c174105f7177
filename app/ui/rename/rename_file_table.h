#pragma once
// The file table of the batch rename tab: one checkable row per file with
// its present name, the name the preview would give it and a status. A row
// is selected for renaming exactly when its check cell is checked; the row's
// path lives only in its name cell. Bulk writes keep sorting off and raise
// the `updating` flag, so that the page does not take the check-state
// notifications they cause for the user's own changes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QTableWidget>

#include "app/rename/rename_records.h"

class QTableWidgetItem;

namespace kovra {

// The key that keeps rows unique: the path made absolute and normalised
// lexically, letter case kept (unlike rename::path_key, which folds case).
// Throws posix::FileError when a relative path meets an unreadable working
// folder.
std::string rename_row_key(const std::filesystem::path& path);

// The label of a plan or result status; "等待预览" for any other text.
QString rename_status_label(std::string_view status);

class RenameFileTable : public QTableWidget {
  Q_OBJECT

 public:
  enum Column { CHECK_COLUMN = 0, NAME_COLUMN = 1, TARGET_COLUMN = 2, STATUS_COLUMN = 3 };
  // The name cell keeps the path as text (shown in the tooltip) and, under
  // PATH_ROLE, its native form, so that names that are not valid UTF-8
  // survive the round trip.
  static constexpr int PATH_ROLE = Qt::UserRole + 1;

  explicit RenameFileTable(QWidget* parent = nullptr);

  // True while a bulk write or check change of the table runs.
  bool updating() const { return updating_; }

  // Appends one checked row per path whose key is not listed yet (nor came
  // earlier in the call), in the given order; true when a row was added.
  bool add_files(const std::vector<std::filesystem::path>& paths);
  // Shows the plan's entry on each checked row (the waiting state on the
  // others); returns the number of checked rows whose entry is "ready".
  int set_plan(const std::vector<rename::RenameEntry>& entries);
  // Shows each result on its row; a renamed row takes the result's target
  // as its path. Check states stay.
  void apply_results(const std::vector<rename::RenameResult>& items);

  // Checks or unchecks every row as one bulk change.
  void set_all_checked(bool checked);
  // Removes the checked rows; the others keep their order.
  void remove_checked();

  std::vector<std::filesystem::path> all_paths() const;
  std::vector<std::filesystem::path> selected_paths() const;
  std::filesystem::path row_path(int row) const;

  // Label, tooltip and colour of a status cell.
  static void set_status(QTableWidgetItem* item, std::string_view status, const std::string& message);

 private:
  class WriteFrame;

  bool updating_ = false;
};

}  // namespace kovra
