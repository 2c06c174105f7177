#pragma once
// The product collection tab: a products card (the box for product links,
// the table of collection tasks and the actions on the selected record), a
// settings card (content kinds, save location, ZIP option, sign-in browser)
// and a bottom bar with the notice line and the cancel, open-download and
// start buttons. A passive view: it reads and writes no files and starts no
// work; the controller pushes tasks, the busy state and notices in, and
// reads the inputs when one of the request signals arrives.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/domain/json.h"
#include "app/services/product/product_collection_ports.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kovra {

class ProductCollectionPage : public QWidget, public ProductCollectionView {
  Q_OBJECT

 public:
  // Opens the choose-a-folder dialog; the empty text means cancelled.
  using DirectoryChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start_folder)>;

  // `default_output` is the save location the field starts with; without
  // one, "Downloads/商品采集" in the home folder (not created here).
  explicit ProductCollectionPage(std::optional<std::filesystem::path> default_output, QWidget* parent = nullptr);

  // ProductCollectionView.
  void set_tasks(const std::vector<Json>& tasks) override;
  void set_busy(bool busy) override;
  void set_notice(const std::string& text) override;
  std::optional<std::string> selected_task_id() const override;
  std::string input_text() const override;
  std::vector<std::string> selected_kinds() const override;
  std::filesystem::path output_path() const override;
  bool zip_enabled() const override;

  // Replaces the folder dialog (tests, or a window that needs its own).
  void set_directory_chooser(DirectoryChooser chooser);

  // A push button as every button of the page is made.
  static QPushButton* make_button(const QString& text);

  QFrame* products_card;
  QLabel* count_label;
  QPushButton* paste_button;
  QPushButton* clear_button;
  QPlainTextEdit* links_edit;
  QTableWidget* table;
  QLabel* empty_label;
  QPushButton* retry_button;
  QPushButton* open_button;
  QPushButton* clear_history_button;
  QFrame* settings_card;
  QLabel* free_badge;
  // Kind code to its check box, in the order main, detail, sku, video, review.
  std::vector<std::pair<std::string, QCheckBox*>> kind_checkboxes;
  QLineEdit* output_edit;
  QPushButton* choose_button;
  QCheckBox* zip_checkbox;
  QPushButton* login_button;
  QFrame* bottom_bar;
  QLabel* notice_label;
  QLabel* local_hint;
  QPushButton* cancel_button;
  QPushButton* open_download_button;
  QPushButton* start_button;

 Q_SIGNALS:
  void start_requested();
  void cancel_requested();
  void login_requested();
  void retry_requested();
  void open_requested();
  void open_download_requested();
  void clear_history_requested();

 private:
  void build_products_card();
  void build_settings_card(const QString& initial_output);
  void build_bottom_bar();
  void sync_actions();
  void choose_output();
  void paste();

  bool busy_ = false;
  DirectoryChooser directory_chooser_;
};

}  // namespace kovra
