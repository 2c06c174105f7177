#include "app/models/task_id_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace kovra {
namespace {

SharedTask record(const std::string& id, const std::string& title = "") {
  return std::make_shared<const DownloadTask>(DownloadTaskFields{.id = id, .title = title});
}

// Random sequences of the list's own uses (a new task, a record replaced in
// place, a rebuild, a clear, growth ahead of time) against a plain map, every
// id looked up after every step. Few ids, so that colliding probe runs and
// growth through many sizes both happen; a failure names its seed.
TEST(TaskIdIndex, AgreesWithAMapOverRandomSequences) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    SharedTasks tasks;
    TaskIdIndex index;
    std::map<std::string, std::size_t> model;
    std::ostringstream steps;
    const int id_range = 1 + static_cast<int>(random() % 300);
    for (int step = 0; step < 400; ++step) {
      const std::string id = "task-" + std::to_string(random() % id_range);
      switch (random() % 20) {
        case 0:
          steps << "rebuild; ";
          index.rebuild(tasks);
          break;
        case 1:
          steps << "clear; ";
          tasks.clear();
          index.clear();
          model.clear();
          break;
        case 2:
          steps << "reserve; ";
          index.reserve(tasks.size() + random() % 100, tasks);
          break;
        default:
          if (const auto found = model.find(id); found != model.end()) {
            steps << "replace " << id << "; ";
            tasks[found->second] = record(id, "again");
          } else {
            steps << "add " << id << "; ";
            tasks.push_back(record(id));
            index.add(tasks.size() - 1, tasks);
            model[id] = tasks.size() - 1;
          }
      }
      ASSERT_EQ(index.size(), model.size()) << "seed " << seed << ": " << steps.str();
      for (int probe = 0; probe < id_range; ++probe) {
        const std::string probed = "task-" + std::to_string(probe);
        const auto expected = model.find(probed);
        const auto found = index.find(probed, tasks);
        ASSERT_EQ(found.has_value(), expected != model.end()) << "seed " << seed << ", " << probed << ": " << steps.str();
        if (found) {
          ASSERT_EQ(*found, expected->second) << "seed " << seed << ", " << probed << ": " << steps.str();
        }
      }
    }
  }
}

TEST(TaskIdIndex, KeepsTheLaterRecordOfARepeatedIdInItsOwnPlace) {
  const SharedTasks tasks = {record("a", "1"), record("b", "1"), record("a", "2"), record("c", "1"), record("b", "2")};
  const SharedTasks kept = later_record_of_each_id(tasks);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]->id + kept[0]->title, "a2");
  EXPECT_EQ(kept[1]->id + kept[1]->title, "c1");
  EXPECT_EQ(kept[2]->id + kept[2]->title, "b2");
  EXPECT_TRUE(later_record_of_each_id({}).empty());
}

}  // namespace
}  // namespace kovra
