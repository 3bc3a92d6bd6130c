// One running copy per user and application: the first copy binds an abstract Unix socket named
// after the application identifier and the user id. Binding is the lock (the kernel drops it when
// the process ends) and the socket carries the hand-over of later copies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/hand_over.h"

namespace cinderhold::shell {

class InstanceLock {
 public:
  struct Taken;
  // What taking the lock found.
  enum class Outcome { Taken, HeldElsewhere, Failed };

  // Tries to take the lock. On `Failed`, `error` says why.
  static Outcome take(std::string_view app_identifier, std::unique_ptr<InstanceLock>& lock,
                      std::string& error);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts the thread "single-instance", which accepts hand-overs from processes of the same user
  // only and passes each well-formed one to `deliver` on that thread. Call at most once.
  // Answers an error text, empty when the thread started.
  std::string listen(std::function<void(HandOver)> deliver);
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

// The socket name: a leading zero byte, the identifier, a dot and the user id.
std::string instance_socket_name(std::string_view app_identifier, unsigned user_id);

}  // namespace cinderhold::shell
