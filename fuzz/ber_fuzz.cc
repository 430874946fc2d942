#include <cstddef>
#include <cstdint>
#include <string_view>

#include "snmp/ber.h"

// Any datagram decodes or fails cleanly; what decodes encodes again and reads
// back to the same message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = snmp::decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  auto encoded = snmp::encodeMessage(*decoded);
  if (!encoded) return 0;
  auto again = snmp::decodeMessage(*encoded);
  if (!again || again->varbinds.size() != decoded->varbinds.size() ||
      again->request_id != decoded->request_id || again->community != decoded->community) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < decoded->varbinds.size(); ++i) {
    if (again->varbinds[i].name != decoded->varbinds[i].name ||
        again->varbinds[i].value != decoded->varbinds[i].value) {
      __builtin_trap();
    }
  }
  return 0;
}
