/*
 * The mutex covers only the task list and the two flags. The waker, the task bodies and the
 * destruction of dropped tasks run outside it, so a running task may itself post without deadlock.
 */
#include "base/task_queue.h"

#include <utility>

namespace cinderhold::base {

void TaskQueue::post(Task task) {
  {
    std::unique_lock lock(mutex_);
    if (closed_) {
      // Dropped outside the lock: the task may release a waiting caller.
      lock.unlock();
      return;
    }
    tasks_.push_back(std::move(task));
    if (wake_pending_) return;
    wake_pending_ = true;
  }
  if (wake_()) return;
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
}

void TaskQueue::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (Task& task : batch) task();
}

void TaskQueue::close() {
  // Declared outside the locked block, so its tasks are destroyed after the mutex is released.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

bool TaskQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace cinderhold::base
