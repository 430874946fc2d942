#include "platform/posix/posix_error.h"

#include <string.h>

namespace platform {

Status posixError(const std::string& context, int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may not be in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return Status::Error(context + ": " + message);
}

}  // namespace platform
