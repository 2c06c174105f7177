#pragma once
// The card where the user pastes share links ("materials"), one per line,
// picks the save folder and optionally one file-name prefix for the batch.
// A passive view: it checks no link, limit or folder; the owner reads the
// queries when process_requested arrives and locks the card while a batch
// runs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QString>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kovra {

// The materials of `text`: its lines (at every line boundary: LF, CR, CRLF,
// VT, FF, U+001C to U+001E, U+0085, U+2028, U+2029), trimmed of Unicode white
// space, blank ones dropped, in order.
std::vector<std::string> material_lines(const QString& text);

// Han characters, ASCII letters and digits, any number of them.
inline constexpr const char* FILENAME_PREFIX_PATTERN = "[\\p{Han}A-Za-z0-9]*";

class MaterialInputCard : public QFrame {
  Q_OBJECT

 public:
  static constexpr int MIN_WORKSPACE_HEIGHT = 304;

  // Opens the choose-a-folder dialog; the empty text means cancelled.
  using DirectoryChooser =
      std::function<QString(QWidget* parent, const QString& title, const QString& start_folder)>;

  // `default_output` is the remembered save folder; without one the field
  // shows "RororIzDownloads" in the home folder (not created here).
  explicit MaterialInputCard(std::optional<std::filesystem::path> default_output = std::nullopt,
                             QWidget* parent = nullptr);

  std::vector<std::string> material_items() const;
  // The save-folder field, trimmed, with a leading tilde expanded; nothing
  // when the field is blank (never the working directory: the owner refuses
  // a blank or relative folder). A tilde naming an unknown user raises
  // ClientError(LOCAL_STORAGE_ERROR).
  std::optional<std::filesystem::path> output_path() const;
  // Nothing while the prefix box is unchecked; else the trimmed field text.
  std::optional<std::string> filename_prefix() const;
  // Whether the prefix field's text matches FILENAME_PREFIX_PATTERN (the
  // empty text does).
  bool has_valid_filename_prefix() const;
  // Locks the save folder and the prefix while a batch runs.
  void set_batch_locked(bool locked);
  // Hides the title row, the capability line and the limit, moves the count
  // of pasted lines beside the paste box and the paste and clear buttons to
  // the end of the save row, so that a page with tasks has room for them.
  void set_condensed(bool condensed);
  // The paste box's hint: two lines, or both on one line for the condensed
  // box, which has the height of one.
  static QString placeholder_text(bool condensed);

  // Replaces the folder dialog (tests, or a window that needs its own).
  void set_directory_chooser(DirectoryChooser chooser);

  // Parts the owners use directly: the window moves primary_button into its
  // action bar and lowers text_edit's minimum height; the controller clears
  // text_edit, drives primary_button and reads the prefix check box.
  QWidget* title_row;
  QLabel* title_label;
  QWidget* action_bar;  // the count of pasted lines, the limit, paste and clear
  QLabel* detected_label;
  QLabel* batch_limit_label;
  QPushButton* paste_button;
  QPushButton* clear_button;
  QLabel* ai_capability_label;
  QPlainTextEdit* text_edit;
  QLineEdit* path_edit;
  QPushButton* choose_button;
  QCheckBox* filename_prefix_checkbox;
  QLineEdit* filename_prefix_edit;
  QPushButton* primary_button;
  QPushButton* open_button;

 Q_SIGNALS:
  void process_requested();
  void open_directory_requested(const QString& path);
  void output_directory_changed(const QString& path);

 private:
  void paste();
  void choose_directory();
  void sync_prefix_enabled();
  void refresh_detected_count();

  bool batch_locked_ = false;
  bool condensed_ = false;
  QHBoxLayout* action_row_ = nullptr;
  QHBoxLayout* box_row_ = nullptr;  // the paste box, and the count while condensed
  QGridLayout* save_row_ = nullptr;
  DirectoryChooser directory_chooser_;
};

}  // namespace kovra
