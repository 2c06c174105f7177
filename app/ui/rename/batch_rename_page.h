#pragma once
// The batch rename tab: on the left the files card (list buttons, the
// checkable file table, a drop hint and the counts), on the right the rules
// card with the rule panel, below both the message line and the undo, stop
// and start buttons. A passive view: it touches no file and runs no job; it
// reports the user's requests through its signals and is driven by the
// batch rename controller through the RenameView operations.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/ports/rename_view.h"
#include "app/ui/rename/rename_dialogs.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QTableWidgetItem;

namespace kovra {

class RenameFileTable;
class RenameRulePanel;

class BatchRenamePage : public QWidget, public RenameView {
  Q_OBJECT

 public:
  explicit BatchRenamePage(QWidget* parent = nullptr);

  // Replaces the file choosers and the question box (tests).
  void set_dialogs(RenameDialogs dialogs);

  // --- RenameView.
  void bind(QObject* receiver, RenameIntents& intents) override;
  std::vector<std::filesystem::path> all_paths() const override;
  std::vector<std::filesystem::path> selected_paths() const override;
  rename::RenameOptions options() const override;
  bool recursive() const override;
  void add_files(const std::vector<std::filesystem::path>& paths) override;
  void set_plan(const std::vector<rename::RenameEntry>& entries) override;
  void apply_results(const std::vector<rename::RenameResult>& items) override;
  void invalidate_plan() override;
  void set_busy(bool busy, const std::string& message) override;
  void set_message(const std::string& text, bool error) override;
  void set_undo_available(bool available) override;
  void show_save_retry(bool enabled) override;
  std::vector<std::filesystem::path> choose_files() override;
  std::optional<std::filesystem::path> choose_folder() override;
  bool confirm(const std::string& title, const std::string& text) override;

  bool busy() const { return busy_; }
  int ready_count() const { return ready_count_; }

  // The usable paths of dropped URLs, in their order: local files only,
  // without a host.
  static std::vector<std::filesystem::path> local_drop_paths(const QMimeData* data);

  QFrame* files_card;
  QLabel* count_label;
  QPushButton* files_button;
  QPushButton* folders_button;
  QPushButton* completed_button;
  QPushButton* clear_button;
  QCheckBox* recursive_checkbox;
  QCheckBox* select_all_checkbox;
  RenameFileTable* table;
  QFrame* drop_zone;
  QPushButton* remove_button;
  QLabel* selection_label;
  QFrame* rules_card;
  QScrollArea* rules_scroll;
  RenameRulePanel* rule_panel;
  QFrame* bottom_bar;
  QLabel* message_label;
  QLabel* local_hint;
  QPushButton* undo_button;
  QPushButton* cancel_button;
  QPushButton* execute_button;

 Q_SIGNALS:
  void files_requested();
  void folders_requested();
  void completed_requested();
  void dropped_paths(const std::vector<std::filesystem::path>& paths);
  void options_changed();
  void selection_changed();
  void execute_requested();
  void undo_requested();
  void cancel_requested();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  static QPushButton* make_button(const QString& text, const QString& icon = QString());

  void note_selection_change();
  void note_options_change();
  void item_changed(QTableWidgetItem* item);
  void select_all(bool checked);
  void clear_rows();
  void remove_checked_rows();
  void refresh_counts();

  bool busy_ = false;
  int ready_count_ = 0;
  bool undo_available_ = false;
  RenameDialogs dialogs_;
};

}  // namespace kovra
