#include "shell/load_end.h"

#include "base/diagnostics.h"

namespace cinderhold::shell {

std::optional<LoadFailure> judge_load_end(const LoadEnd& end) {
  if (end.cause == LoadEnd::Cause::Stopped || end.cause == LoadEnd::Cause::Download ||
      end.cause == LoadEnd::Cause::Answered) {
    return std::nullopt;
  }
  LoadFailure failure;
  failure.address = end.address;
  // An error answer is shown as the host sent it.
  if (end.http_status >= 400 && end.http_status <= 599) {
    failure.http_status = end.http_status;
    failure.reason =
        base::format_message("the host answered {}", {std::to_string(end.http_status)});
    failure.page_shown = true;
    return failure;
  }
  failure.reason = end.reason.empty() ? std::string("unknown error") : end.reason;
  if (end.cause == LoadEnd::Cause::CredentialsRequired) {
    failure.credentials_required = true;
    failure.page_shown = true;
    return failure;
  }
  // The host answered, and the load ended after its answer: the page got what it asked for.
  if (end.http_status >= 100 && end.http_status <= 399) return std::nullopt;
  failure.page_shown = end.page_rendered;
  return failure;
}

}  // namespace cinderhold::shell
