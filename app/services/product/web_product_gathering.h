#pragma once
// What the capture's web-product phase gathers for its product, kept as the
// packet it hands over: {"__kovraWebProduct": true, "product_id": id, ...},
// then every member of each state answer's results, merged in as the answers
// come (a member already there is replaced, nothing is removed; members
// named like the first two are overridden by them).
//
// The results may be as long as the answers (4 M characters each), so the
// packet lives on the page documents' thread: every operation here runs
// there, as a job of the capture's PageWork, and only the object itself is
// held on the UI thread. A hand-over shares the packet as it stands, never a
// copy; a later change then goes to a copy first, so a shared packet never
// changes.

#include <memory>
#include <string>

#include "app/domain/json.h"
#include "app/services/product/page_documents.h"

namespace kovra {

class WebProductGathering {
 public:
  // A phase for `product_id` starts: the packet names it; what earlier
  // phases of the capture gathered stays.
  void start(const std::string& product_id);
  // Takes the members of one state answer's `results` over (moved, not copied).
  void merge(Json& results);
  // The packet as it stands.
  PageDocument share();

 private:
  // The packet, ready to change: a copy when a hand-over shares it.
  Json& writable();

  std::shared_ptr<Json> packet_;
};

}  // namespace kovra
