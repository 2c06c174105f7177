#pragma once
// The place of each task id in a list of shared task records.
//
// The download page keeps its tasks in order and finds them by id on every
// report. A hash map of its own per list cost about 60 bytes a task (nodes,
// buckets, the id viewed or copied); this index keeps only places, four
// bytes a slot with at least every other slot free, and reads each id from
// the record at that place. A record replaced by one with the same id keeps
// its place and needs nothing from the index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/models/task_state.h"

namespace kovra {

class TaskIdIndex {
 public:
  // The place in `tasks` of the record with `id`, or nothing.
  std::optional<std::size_t> find(std::string_view id, const SharedTasks& tasks) const;
  // Indexes the record at `position` of `tasks`, whose id is not indexed yet.
  void add(std::size_t position, const SharedTasks& tasks);
  // Indexes every record of `tasks`, which holds each id once, anew.
  void rebuild(const SharedTasks& tasks);
  // Room for `count` ids without growing.
  void reserve(std::size_t count, const SharedTasks& tasks);
  // Forgets every id and gives its memory back.
  void clear();

  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t EMPTY = 0;  // a slot holds its place + 1

  std::size_t slot_of(std::string_view id) const;
  void grow_to(std::size_t slot_count, const SharedTasks& tasks);

  std::vector<std::uint32_t> slots_;  // a power of two, or none
  std::size_t count_ = 0;
};

// `tasks` with only the later record of an id that repeats, each record in
// its own place.
SharedTasks later_record_of_each_id(const SharedTasks& tasks);

}  // namespace kovra
