/*
 * An open-addressing table with linear probing whose slots hold only a record's position plus one.
 * Ids are read from the shared task list on each probe, so that list must keep every indexed
 * record in its place. The table doubles and rehashes from the records to stay at most half full.
 * Ids are never removed singly, only all together by clear or rebuild.
 */
#include "app/models/task_id_index.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kovra {

std::size_t TaskIdIndex::slot_of(std::string_view id) const {
  // Masking by size - 1 needs a nonzero power-of-two slot count; find checks for no slots and add
  // grows first.
  return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
}

std::optional<std::size_t> TaskIdIndex::find(std::string_view id, const SharedTasks& tasks) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  // Linear probing: the id is in the run of filled slots from its own.
  for (std::size_t slot = slot_of(id);; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    // At most half the slots are filled, so an empty slot always exists and the probe ends.
    if (held == EMPTY) return std::nullopt;
    const std::size_t position = held - 1;
    if (tasks[position]->id == id) return position;
  }
}

void TaskIdIndex::add(std::size_t position, const SharedTasks& tasks) {
  // A slot stores position + 1 in 32 bits, so the position must leave room for the + 1.
  if (position >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many tasks to index");
  // At most half the slots filled keeps the probe runs short.
  if ((count_ + 1) * 2 > slots_.size()) grow_to(std::max<std::size_t>(16, slots_.size() * 2), tasks);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = slot_of(tasks[position]->id);
  while (slots_[slot] != EMPTY) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
  ++count_;
}

void TaskIdIndex::grow_to(std::size_t slot_count, const SharedTasks& tasks) {
  std::vector<std::uint32_t> old = std::exchange(slots_, std::vector<std::uint32_t>(slot_count, EMPTY));
  const std::size_t mask = slot_count - 1;
  for (const std::uint32_t held : old) {
    if (held == EMPTY) continue;
    std::size_t slot = slot_of(tasks[held - 1]->id);
    while (slots_[slot] != EMPTY) slot = (slot + 1) & mask;
    slots_[slot] = held;
  }
}

void TaskIdIndex::reserve(std::size_t count, const SharedTasks& tasks) {
  // Example: 100 ids want bit_ceil(200) = 256 slots.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, count * 2));
  if (wanted > slots_.size()) grow_to(wanted, tasks);
}

void TaskIdIndex::rebuild(const SharedTasks& tasks) {
  clear();
  reserve(tasks.size(), tasks);
  for (std::size_t position = 0; position < tasks.size(); ++position) add(position, tasks);
}

void TaskIdIndex::clear() {
  slots_ = {};
  count_ = 0;
}

SharedTasks later_record_of_each_id(const SharedTasks& tasks) {
  SharedTasks kept;
  TaskIdIndex seen;
  for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
    // Walking from the back, the first record met for an id is its later one; seen indexes places
    // in kept, not in tasks. Example: ids a, b, a keep the last a and b, which reverse to b, a.
    if (seen.find((*task)->id, kept)) continue;
    kept.push_back(*task);
    seen.add(kept.size() - 1, kept);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace kovra
