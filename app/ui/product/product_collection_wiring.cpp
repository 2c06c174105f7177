/*
 * Gives the product collection controller the program's own services and connects the page's
 * requests to it. product_collection_services builds a factory that creates each capture browser
 * window and wraps it in a BrowserHandle. The handle forwards the controller's calls to the window
 * and relays the window's snapshot, failure and status signals into the controller's event
 * callbacks. make_product_collection_controller creates the controller over the page with those
 * services and then connects the page's seven request signals to the controller's slots.
 */
#include "app/ui/product/product_collection_wiring.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <utility>

#include "app/ui/common/plain_text.h"

namespace kovra {
namespace {

// The controller's handle on the browser window, which deletes itself once
// shut down: the handle shuts it down when it goes, and its reports stop
// reaching the controller with the handle.
class BrowserHandle : public ProductCaptureBrowser {
 public:
  BrowserHandle(ProductBrowser* browser, ProductCaptureEvents events) : browser_(browser) {
    // Each callback is moved out of `events` into its own lambda, so the handle keeps the only
    // copy. The failure and status texts are turned into UTF-8 std::string before they reach the
    // callback.
    QObject::connect(browser, &ProductBrowser::snapshot_ready, &context_,
                     [snapshot_ready = std::move(events.snapshot_ready)](const PageSnapshot& snapshot) {
                       snapshot_ready(snapshot);
                     });
    QObject::connect(browser, &ProductBrowser::failed, &context_,
                     [failed = std::move(events.failed)](const QString& message) { failed(utf8_text(message)); });
    QObject::connect(browser, &ProductBrowser::status, &context_,
                     [status = std::move(events.status)](const QString& message) { status(utf8_text(message)); });
  }
  ~BrowserHandle() override {
    // The QPointer reads null once the window has deleted itself, so the destructor shuts down
    // only a window that still exists.
    if (browser_) browser_->shutdown();
  }

  void login() override { browser_->login(); }
  void show() override {
    // Calling raise() after show() brings a window that was already open in front of the others.
    browser_->show();
    browser_->raise();
  }
  void collect(const std::string& url, const std::vector<std::string>& kinds) override {
    browser_->collect(url, kinds);
  }
  void waiting_for_categories(const std::string& labels) override { browser_->waiting_for_categories(labels); }
  void finish_collection() override { browser_->finish_collection(); }
  void cancel() override { browser_->cancel(); }
  void shutdown() override { browser_->shutdown(); }
  std::vector<product::BrowserCookie> cookies() const override { return browser_->cookies(); }

 private:
  QPointer<ProductBrowser> browser_;
  // Serves only as the context object of the three relays in the constructor, so destroying the
  // handle drops them.
  QObject context_;
};

}  // namespace

ProductCollectionServices product_collection_services(ProductBrowserOptions browser_options) {
  return ProductCollectionServices{
      .make_browser = [browser_options](const std::filesystem::path& profile_folder,
                                        ProductCaptureEvents events) -> std::unique_ptr<ProductCaptureBrowser> {
        // The window is made with no Qt parent, and the handle keeps only a QPointer to it. The
        // options are captured by value, so every window made by this factory gets the same ones.
        return std::make_unique<BrowserHandle>(new ProductBrowser(profile_folder, browser_options), std::move(events));
      },
      .download = product::download_product,
      .open_folder =
          [](const std::filesystem::path& folder) {
            // Turns the folder into a file URL for the desktop and passes openUrl's success back
            // as the service's result.
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
          },
      .new_task_id = {},
  };
}

void connect_product_collection_page(ProductCollectionPage& page, ProductCollectionController& controller) {
  using Page = ProductCollectionPage;
  using Controller = ProductCollectionController;
  // The controller is each connection's receiver, so the connections end when the controller is
  // deleted.
  QObject::connect(&page, &Page::start_requested, &controller, &Controller::start);
  QObject::connect(&page, &Page::cancel_requested, &controller, &Controller::cancel);
  QObject::connect(&page, &Page::login_requested, &controller, &Controller::login);
  QObject::connect(&page, &Page::retry_requested, &controller, &Controller::retry);
  QObject::connect(&page, &Page::open_requested, &controller, &Controller::open_output);
  QObject::connect(&page, &Page::open_download_requested, &controller, &Controller::open_download_directory);
  QObject::connect(&page, &Page::clear_history_requested, &controller, &Controller::clear_history);
}

ProductCollectionController* make_product_collection_controller(ProductCollectionPage& page,
                                                                const std::filesystem::path& storage_path,
                                                                QObject* parent) {
  // The controller is parented to `parent`, which therefore owns and deletes it, and it gets the
  // services with default browser options.
  auto* controller = new ProductCollectionController(page, storage_path, product_collection_services(), parent);
  connect_product_collection_page(page, *controller);
  return controller;
}

}  // namespace kovra
