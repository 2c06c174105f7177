#pragma once
// Building the product collection tab's controller over its page, as the
// main window does:
//
//   product_collection_page = new ProductCollectionPage(material_card->output_path(), this);
//   workspace_stack->addWidget(product_collection_page);
//   product_controller = make_product_collection_controller(
//       *product_collection_page, history_folder / "product-collection.json", this);
//
// and, first thing when the window is asked to close:
//
//   if (product_controller && !product_controller->close()) {
//     event->ignore();
//     QTimer::singleShot(50, this, [this] { close(); });
//     return;
//   }

#include <filesystem>

#include "app/services/product_collection_controller.h"
#include "app/ui/product_browser.h"
#include "app/ui/widgets/product_collection_page.h"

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
