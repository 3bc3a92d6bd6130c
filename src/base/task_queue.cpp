#include "base/task_queue.h"

#include <utility>

namespace cinderhold::base {

void TaskQueue::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) wake_();
}

void TaskQueue::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (Task& task : batch) task();
}

}  // namespace cinderhold::base
