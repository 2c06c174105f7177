#pragma once
// The naming-rule editor of the batch rename tab: four modes (one name with
// sequence numbers, find and replace, prefix and suffix, date and time), a
// live example of the uniform pattern and the collision choice. A passive
// view: it judges no rule (the rename engine does, per file of the preview),
// reports every edit through options_changed and hands the rule in force
// over through options().

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/rename/rename_records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace kovra {

class RenameRulePanel : public QWidget {
  Q_OBJECT

 public:
  // The mode ids in the order of their buttons and of the pages of `forms`.
  static constexpr const char* MODES[] = {"uniform", "replace", "affix", "date"};
  // Every line edit stops at this many characters.
  static constexpr int MAX_TEXT_LENGTH = 240;

  explicit RenameRulePanel(QWidget* parent = nullptr);

  // A new record of the rule on show. Texts go in as typed (not trimmed);
  // the fields of the modes not in force are filled all the same.
  rename::RenameOptions options() const;

  const std::string& mode() const { return mode_; }

  // The mode buttons, in the order of MODES.
  std::vector<std::pair<std::string, QPushButton*>> mode_buttons;
  QLabel* mode_hint;
  QStackedWidget* forms;

  QLineEdit* name_edit;
  QComboBox* position_combo;
  QSpinBox* start_spin;
  QSpinBox* step_spin;
  QSpinBox* padding_spin;
  QLineEdit* separator_edit;
  QLabel* example_label;

  QLineEdit* find_edit;
  QLineEdit* replacement_edit;
  QCheckBox* case_sensitive_checkbox;

  QLineEdit* prefix_edit;
  QLineEdit* suffix_edit;

  QComboBox* date_source_combo;
  QLineEdit* custom_date_edit;
  QComboBox* date_format_combo;
  QComboBox* date_position_combo;
  QLineEdit* date_separator_edit;

  QCheckBox* preserve_extension_checkbox;
  QComboBox* collision_combo;

 Q_SIGNALS:
  // After every edit and every real mode change, never merged or delayed.
  void options_changed();

 private:
  void set_mode(const std::string& mode);
  void changed();
  void update_example();

  std::string mode_ = "uniform";
};

// The example line's text for a uniform pattern: the name ("名称" when
// empty) and the start number padded with zeros, joined by the separator in
// the order of `position`.
QString uniform_example_text(const QString& name, int start, int padding, const QString& position,
                             const QString& separator);

}  // namespace kovra
