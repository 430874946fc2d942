#pragma once

#include <string>

#include "base/status.h"

namespace platform {

// The one place where an errno becomes a Status: the system's message,
// prefixed with what was being done ("open config.json.tmp: Permission denied").
Status posixError(const std::string& context, int error_number);

}  // namespace platform
