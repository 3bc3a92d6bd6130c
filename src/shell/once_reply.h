// The answer to one bridge call, sent at most once: the first of resolve and reject, from any
// thread, is passed to the engine; every later one is dropped.
#pragma once

#include <atomic>
#include <string>

#include "shell/invocation.h"

namespace cinderhold::shell {

class OnceReply : public Reply {
 public:
  void resolve(const std::string& json) final {
    if (!answered_.exchange(true)) send_result(json);
  }
  void reject(const std::string& message) final {
    if (!answered_.exchange(true)) send_error(message);
  }

 protected:
  // The engine's side of the answer; each runs at most once, and only one of them.
  virtual void send_result(const std::string& json) = 0;
  virtual void send_error(const std::string& message) = 0;

 private:
  std::atomic<bool> answered_{false};
};

}  // namespace cinderhold::shell
