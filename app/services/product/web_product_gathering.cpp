#include "app/services/product/web_product_gathering.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace kovra {
namespace {

constexpr std::string_view MARKER = "__kovraWebProduct";
constexpr std::string_view PRODUCT_ID = "product_id";

}  // namespace

Json& WebProductGathering::writable() {
  if (!packet_) {
    packet_ = shared_off_thread(Json::object());
  } else if (packet_.use_count() > 1) {
    // Shared with a hand-over: that packet stays as it was handed over.
    packet_ = shared_off_thread(Json(*packet_));
  }
  return *packet_;
}

void WebProductGathering::start(const std::string& product_id) {
  Json& packet = writable();
  packet[MARKER] = true;
  packet[PRODUCT_ID] = product_id;
}

void WebProductGathering::merge(Json& results) {
  if (!results.is_object()) return;
  Json& packet = writable();
  auto& members = packet.get_ref<Json::object_t&>();
  // The packet's members by name: an answer of many members merges in time
  // linear in its size, not in the product of both sizes.
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(members.size() + results.size());
  for (std::size_t at = 0; at < members.size(); ++at) index.emplace((members.begin() + at)->first, at);
  for (auto& [name, value] : results.items()) {
    if (name == MARKER || name == PRODUCT_ID) continue;
    if (const auto found = index.find(name); found != index.end()) {
      (members.begin() + found->second)->second = std::move(value);
    } else {
      index.emplace(name, members.size());
      members.emplace_back(name, std::move(value));
    }
  }
}

PageDocument WebProductGathering::share() {
  if (!packet_) writable();
  return packet_;
}

}  // namespace kovra
