#pragma once
// Building the product collection tab's controller over its page, as the
// main window does (MainWindow::install_tool_workspaces): the page starts
// from the download card's save folder, the controller keeps its history in
// "product-collection.json" beside the task history, and the window asks
// its close() first whenever it is asked to close, again every 50 ms while
// a download still runs.

#include <filesystem>

#include "app/services/product/product_collection_controller.h"
#include "app/ui/product/product_browser.h"
#include "app/ui/product/product_collection_page.h"

class QObject;

namespace kovra {

// The program's own services: the capture browser window (on
// `browser_options`), the engine's media download and the desktop's file
// manager.
ProductCollectionServices product_collection_services(ProductBrowserOptions browser_options = {});

// Connects the page's seven request signals to the controller.
void connect_product_collection_page(ProductCollectionPage& page, ProductCollectionController& controller);

// A controller over `page` with the program's services, its history in the
// file `storage_path` ("product-collection.json") and the capture browser's
// profile in the folder "product-browser" beside it, its requests connected.
ProductCollectionController* make_product_collection_controller(ProductCollectionPage& page,
                                                                const std::filesystem::path& storage_path,
                                                                QObject* parent);

}  // namespace kovra
