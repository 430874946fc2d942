// Any bytes given as config.json: decoding never crashes, and whatever decodes
// is written back in a form that decodes to the same record.
#include <cstdint>
#include <cstdlib>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config config;
  if (!decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), &config).ok()) {
    return 0;
  }
  config.applyDefaults();
  std::string encoded = encodeConfig(config);
  Config again;
  if (!decodeConfig(encoded, &again).ok() || encodeConfig(again) != encoded) std::abort();
  return 0;
}
