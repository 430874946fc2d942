#pragma once

#include <string_view>

#include "base/status.h"
#include "platform/service_host.h"

namespace platform {

// Carries out a service-control word with systemd for the unit
// "<name>.service" in /etc/systemd/system, through systemctl found in PATH.
// The error is the cause alone; the caller frames it.
Status controlSystemdUnit(const ServiceDefinition& definition, std::string_view word);

}  // namespace platform
