// One running copy per user and application. The first copy takes a lock that the system drops
// when the process ends, however it ends, and listens for the hand-over of later copies; both live
// where only this user can create them. On Unix: a locked file and a socket beside it, in the
// session's runtime folder ($XDG_RUNTIME_DIR, when it is a folder of this user with mode 0700) or
// else in a per-user folder under /tmp; a name that another user holds there is passed over.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "os/hand_over.h"

namespace cinderhold::os {

class InstanceLock {
 public:
  struct Taken;
  // What taking the lock found.
  enum class Outcome { Taken, HeldElsewhere, Failed };

  // Tries to take the lock. On `Failed`, `error` says why. When other users hold every place the
  // lock could live in, the copy runs on unlocked: `Taken`, with one line on standard error, and a
  // lock that holds nothing and hears no hand-over.
  static Outcome take(std::string_view app_identifier, std::unique_ptr<InstanceLock>& lock,
                      std::string& error);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts the thread "single-instance", which accepts hand-overs from processes of the same user
  // only and passes each well-formed one to `deliver` on that thread. Call at most once.
  // Fails when the thread could not be started; succeeds too, unlocked, when there is nothing to
  // listen to.
  base::Status listen(std::function<void(HandOver)> deliver);
  // Gives up the lock: afterwards a new copy takes it. Waits (briefly) for the listening thread to
  // let go of the socket.
  void release();

 private:
  explicit InstanceLock(std::shared_ptr<Taken> taken) : taken_(std::move(taken)) {}
  std::shared_ptr<Taken> taken_;
};

// Hands `hand_over` to the running copy of this user and waits at most `timeout` for its
// acknowledgement. Answers whether the running copy acknowledged it.
bool send_hand_over(std::string_view app_identifier, const HandOver& hand_over,
                    std::chrono::milliseconds timeout);

}  // namespace cinderhold::os
