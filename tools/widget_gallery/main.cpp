// kovra-widget-gallery OUTPUT_DIR
//
// Renders the theme's icons and every widget of the download page in its main
// states to one PNG file each in OUTPUT_DIR, with the application's palette
// and style sheet. Run it under Xvfb so the CJK fonts are used:
//
//   xvfb-run -a build/dev/tools/widget_gallery/kovra-widget-gallery /tmp/gallery

#include <exception>
#include <functional>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/account/account_header.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/submission_dialogs.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/icons.h"
#include "tools/widget_gallery/gallery_samples.h"

namespace kovra::gallery {
namespace {

// Holds the output folder and counts the files written; save() renders a live widget, and write()
// stores any pixmap, such as a sheet drawn by hand or a dialog grab.
class Gallery {
 public:
  explicit Gallery(QDir folder) : folder_(std::move(folder)) {}

  // Shows `widget` on a page of the window's background, lets the layouts
  // settle and saves what it looks like.
  void save(const QString& name, QWidget& widget, QSize size = QSize()) {
    QWidget page;
    // The page gets the object name appRoot, so any style-sheet rule that selects #appRoot paints
    // it.
    page.setObjectName(QStringLiteral("appRoot"));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    // Callers pass widgets they own on their stack. The widget is borrowed here and detached again
    // before the page is destroyed, because the page would otherwise delete it as a child.
    widget.setParent(&page);
    layout->addWidget(&widget);
    // The default QSize() is invalid, so no constraint applies. Otherwise the width is pinned and
    // the height is only a minimum: QSize(1300, 72) gives exactly 1300 wide and at least 72 tall.
    if (size.isValid()) {
      widget.setMinimumSize(size);
      widget.setMaximumWidth(size.width());
    }
    page.adjustSize();
    page.show();
    // The page has to be shown and its pending events processed before grab(); otherwise layouts
    // and deferred updates may not have run yet.
    settle();
    write(name, page.grab());
    // Without this detach, the page's destructor at the end of the scope would delete a widget its
    // caller still owns.
    widget.setParent(nullptr);
  }

  void write(const QString& name, const QPixmap& picture) {
    const QString path = folder_.filePath(name + QStringLiteral(".png"));
    // A failed save throws std::runtime_error; main catches it, stops all later renders and exits
    // with status 1.
    if (!picture.save(path)) throw std::runtime_error("cannot write " + path.toStdString());
    // Each written path goes to standard output, one per line; the final count goes to standard
    // error.
    std::cout << path.toStdString() << '\n';
    ++written_;
  }

  static void settle() {
    // Processes events a fixed five times rather than waiting for any condition, so a widget that
    // needs more passes may be grabbed early.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  int written() const { return written_; }

 private:
  QDir folder_;
  int written_ = 0;
};

void render_icons(Gallery& gallery) {
  const char* names[] = {"brand", "cloud",   "user",  "paste", "folder",  "spark",    "shield", "download", "video",
                         "image", "mixed",   "pause", "play",  "retry",   "details",  "settings", "close"};
  // With 17 cells of 64 px the sheet is 1088 by 268. The loop bound 17 must stay equal to the
  // number of names.
  const int cell = 64;
  QPixmap sheet(cell * 17, cell * 2 + 140);
  sheet.fill(QColor(color("surface")));
  QPainter painter(&sheet);
  for (int i = 0; i < 17; ++i) {
    const QString name = QString::fromLatin1(names[i]);
    // Only "brand" is drawn in the fixed brand colors; every other icon uses the theme's ink and
    // brand colors.
    const QString accent = name == QLatin1String("brand") ? QString::fromLatin1(KOVRA_ORANGE) : color("brand");
    const QString main = name == QLatin1String("brand") ? QString::fromLatin1(KOVRA_BLUE) : color("ink");
    // Each cell shows the icon at 24 px, at 48 px below it, and its name at y 92.
    painter.drawPixmap(i * cell + 20, 8, icon_pixmap(name, 24, main, accent));
    painter.drawPixmap(i * cell + 8, 40, icon_pixmap(name, 48, main, accent));
    painter.drawText(QRect(i * cell, 92, cell, 20), Qt::AlignCenter, name);
  }
  int x = 8;
  // Application-icon sizes up to 128 px are laid out left to right from x 8 with 12 px gaps, on
  // the row below the named icons.
  for (const QSize& size : application_icon().availableSizes()) {
    if (size.width() > 128) continue;
    painter.drawPixmap(x, cell * 2 + 4, application_icon().pixmap(size));
    x += size.width() + 12;
  }
  painter.end();
  gallery.write(QStringLiteral("icons"), sheet);
}

void render_header(Gallery& gallery) {
  for (const auto& [name, account] : sample_accounts()) {
    AccountHeader header;
    header.set_account(account);
    gallery.save(QStringLiteral("header-") + QString::fromStdString(name), header, QSize(1300, 72));
  }
  AccountHeader compact;
  // Position 1 of sample_accounts() is the subscriber, rendered again at 1150 px to show the
  // narrower header.
  compact.set_account(sample_accounts()[1].second);
  gallery.save(QStringLiteral("header-subscriber-1150px"), compact, QSize(1150, 72));
}

// The window places the primary button in its action bar; here it sits
// below the card so both show. The frame owns the card.
struct CardFrame {
  std::unique_ptr<QWidget> frame = std::make_unique<QWidget>();
  // The card is not owned by this pointer. The layout reparents it into frame, so it is deleted
  // together with frame.
  MaterialInputCard* card;

  explicit CardFrame(MaterialInputCard* made) : card(made) {
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    // Adding the card's primary button to this bar reparents it to frame. That is why the button
    // shows below the card, even though the card created it.
    bar->addWidget(card->primary_button);
    layout->addLayout(bar);
  }
};

void render_material_card(Gallery& gallery) {
  {
    // Each block scope destroys its frame, and with it the card, before the next card is built.
    CardFrame shown(new MaterialInputCard(std::filesystem::path("/home/demo/RororIzDownloads")));
    gallery.save(QStringLiteral("material-empty"), *shown.frame, QSize(1100, 380));
  }
  {
    CardFrame shown(new MaterialInputCard(
        std::filesystem::path("/home/demo/RororIzDownloads/一个很长的保存目录名称/用于检查光标位置")));
    shown.card->text_edit->setPlainText(QStringLiteral(
        "7.43 复制打开抖音，看看【创作者的作品】春日街拍 https://v.douyin.com/iRNBho6u/\n"
        "https://v.douyin.com/iRNBho7v/\nhttps://v.douyin.com/iRNBho8w/"));
    shown.card->filename_prefix_checkbox->setChecked(true);
    shown.card->filename_prefix_edit->setText(QStringLiteral("春日街拍"));
    gallery.save(QStringLiteral("material-filled"), *shown.frame, QSize(1100, 380));
  }
  {
    // This case uses the default constructor instead of a folder path.
    CardFrame shown(new MaterialInputCard);
    shown.card->text_edit->setPlainText(QStringLiteral("https://v.douyin.com/iRNBho6u/"));
    shown.card->filename_prefix_checkbox->setChecked(true);
    shown.card->set_batch_locked(true);
    // The button's disabled state and text are set here directly, in addition to
    // set_batch_locked(true).
    shown.card->primary_button->setEnabled(false);
    shown.card->primary_button->setText(QStringLiteral("任务处理中…"));
    gallery.save(QStringLiteral("material-locked"), *shown.frame, QSize(1100, 380));
  }
}

void render_rows(Gallery& gallery) {
  for (const auto& [name, task] : sample_tasks()) {
    TaskRow row(task);
    gallery.save(QStringLiteral("row-") + QString::fromStdString(name), row, QSize(1000, 78));
  }
}

// Drops the sample names and keeps the tasks in sample order.
std::vector<DownloadTask> all_tasks() {
  std::vector<DownloadTask> tasks;
  for (const auto& [name, task] : sample_tasks()) tasks.push_back(task);
  return tasks;
}

void render_list(Gallery& gallery) {
  {
    TaskList list;
    // Empty SharedTasks{} for the empty-list picture; the second block adds only an announcement,
    // kept with its leading and trailing spaces.
    list.set_tasks(SharedTasks{});
    gallery.save(QStringLiteral("list-empty"), list, QSize(1100, 136));
  }
  {
    TaskList list;
    list.set_tasks(SharedTasks{});
    list.set_announcement(QStringLiteral("  系统将于今晚 23:00 至 23:30 进行维护，期间分析可能排队，请提前安排任务。  "));
    gallery.save(QStringLiteral("list-announcement"), list, QSize(1100, 164));
  }
  {
    TaskList list;
    list.set_tasks(all_tasks());
    list.set_announcement(QStringLiteral("新版本已上线：支持批量前缀命名与原画优先下载。"));
    gallery.save(QStringLiteral("list-tasks"), list, QSize(1100, 760));
  }
  {
    TaskList list;
    // The only task is the queued sample while the filter is "completed".
    list.set_tasks({sample_tasks()[0].second});
    list.set_filter(QStringLiteral("completed"));
    gallery.save(QStringLiteral("list-filter-empty"), list, QSize(1100, 220));
  }
}

void render_drawer(Gallery& gallery) {
  const auto samples = sample_tasks();
  // Each pair names a sample and whether the drawer's diagnostics section starts expanded. If a
  // name matches no sample, no picture is saved for it.
  for (const auto& [name, expanded] : {std::pair<std::string, bool>{"failed-retry", true}, {"completed", false}}) {
    for (const auto& [sample_name, task] : samples) {
      if (sample_name != name) continue;
      TaskDetailDrawer drawer;
      drawer.set_task(task);
      drawer.diagnostics_toggle->setChecked(expanded);
      gallery.save(QStringLiteral("drawer-") + QString::fromStdString(name), drawer, QSize(420, 760));
    }
  }
  // The drawer is rendered once with no set_task call.
  TaskDetailDrawer empty;
  gallery.save(QStringLiteral("drawer-empty"), empty, QSize(420, 640));
}

void render_footer(Gallery& gallery) {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("bottomActionBar"));
  auto* layout = new QHBoxLayout(bar);
  auto* footer = new ContactFooterLabel(bar);
  layout->addWidget(footer);
  layout->addStretch();
  layout->addWidget(new TutorialLinkLabel(bar));
  // The owner takes the bar once it is built. save() hands the bar back with no parent, so the
  // owner deletes it and its children.
  std::unique_ptr<QFrame> owner(bar);
  gallery.save(QStringLiteral("footer"), *bar, QSize(700, 40));
  // The QR popup is written only when qr_available() is true; it is grabbed on its own through
  // write(), not placed on a page.
  if (footer->contact_label->qr_available()) {
    gallery.write(QStringLiteral("footer-qr-popup"), footer->contact_label->popup()->grab());
  }
}

// Message boxes are grabbed while their own event loop runs.
void render_dialogs(Gallery& gallery) {
  SubmissionDialogs dialogs;
  const auto grab = [&](const QString& name, QMessageBox* box) {
    // Each builder returns a box without a parent, so the box is deleted when this lambda returns.
    std::unique_ptr<QMessageBox> owner(box);
    box->show();
    Gallery::settle();
    gallery.write(name, box->grab());
  };
  grab(QStringLiteral("dialog-access-login"), dialogs.build_access_dialog(nullptr, {"login", "login_required"}));
  grab(QStringLiteral("dialog-access-cloud-error"), dialogs.build_access_dialog(nullptr, {"login", "cloud_error"}));
  grab(QStringLiteral("dialog-access-purchase"), dialogs.build_access_dialog(nullptr, {"purchase", ""}));
  grab(QStringLiteral("dialog-access-disabled"), dialogs.build_access_dialog(nullptr, {"account_disabled", ""}));
  // The duplicate list includes a tagged title, like the markup-title task sample.
  grab(QStringLiteral("dialog-duplicate"),
       dialogs.build_duplicate_dialog(nullptr, DuplicateMatch{2, {"AI智能素材 03", "<b>春日街拍</b>"}, 3}, true));
  grab(QStringLiteral("dialog-quota"), dialogs.build_quota_dialog(nullptr, 8, 3));
}

}  // namespace
}  // namespace kovra::gallery

// QApplication is created before the argument check, which needs a display even for a usage error.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Exit status 2 means wrong usage, 1 means a failure while rendering, and 0 means all pictures
  // were written.
  if (argc != 2) {
    std::cerr << "usage: kovra-widget-gallery OUTPUT_DIR\n";
    return 2;
  }
  try {
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder and any missing parents, and succeeds if the folder already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) throw std::runtime_error("cannot create the output folder");
    // The palette, style sheet and window icon are set before any widget is built, so every
    // picture uses the application's look.
    app.setPalette(kovra::application_palette());
    app.setStyleSheet(kovra::APP_STYLESHEET);
    app.setWindowIcon(kovra::application_icon());
    kovra::gallery::Gallery gallery(folder);
    kovra::gallery::render_icons(gallery);
    kovra::gallery::render_header(gallery);
    kovra::gallery::render_material_card(gallery);
    kovra::gallery::render_rows(gallery);
    kovra::gallery::render_list(gallery);
    kovra::gallery::render_drawer(gallery);
    kovra::gallery::render_footer(gallery);
    kovra::gallery::render_dialogs(gallery);
    std::cerr << gallery.written() << " pictures written\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kovra-widget-gallery: " << error.what() << '\n';
    return 1;
  }
}
