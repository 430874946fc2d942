// Any bytes as a JSON document: reading never crashes, and whatever reads is
// written back as valid UTF-8 that reads and writes back to the same bytes, in
// both styles. The reader's leniency must not be what makes the output read,
// hence the UTF-8 check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "json.h"

namespace {

std::string write(const json::Value& v, json::Style style) {
  return json::Writer(style).value(v).take();
}

void checkRewrite(const std::string& written, json::Style style) {
  for (std::size_t i = 0; i < written.size();) {
    text::Rune rune = text::decodeRune(written, i);
    if (!rune.valid) std::abort();
    i += rune.size;
  }
  Result<json::Value> again = json::parse(written);
  if (!again.has_value() || write(*again, style) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<json::Value> parsed =
      json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.has_value()) {
    if (parsed.error().message().empty()) std::abort();
    return 0;
  }
  checkRewrite(write(*parsed, json::Style::kCompact), json::Style::kCompact);
  checkRewrite(write(*parsed, json::Style::kIndented), json::Style::kIndented);
  return 0;
}
