// Success or an error with a displayable text.
#pragma once

#include <string>
#include <utility>

namespace cinderhold::base {

class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  static Status error(std::string message) { return Status(std::move(message)); }

  bool is_ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty for success.
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : ok_(false), message_(std::move(message)) {}

  bool ok_ = true;
  std::string message_;
};

}  // namespace cinderhold::base
