/*
 * Table tests firstLocalIPv4 over interface lists that pair address bytes with mask bytes.
 */
#include "sysinfo.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the IPv4-mapped IPv6 form: ten zero bytes, two 0xff bytes, then the IPv4 bytes.
Bytes mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

TEST(SysInfo, LocalIPTakesTheFirstNonLoopbackIPv4WithAMask) {
  const Bytes v4_mask = {255, 255, 255, 0};
  const Bytes v6_mask(16, 0xff);
  Bytes v6_loopback(16, 0);
  v6_loopback[15] = 1;
  const Bytes v6_global = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    std::vector<platform::InterfaceAddress> addresses;
    std::string expected;
  };
  // Loopback, empty masks, plain IPv6 and three-byte addresses are expected to be passed over,
  // giving an empty string when nothing remains.
  const Case cases[] = {
      {{}, ""},
      {{{{127, 0, 0, 1}, {255, 0, 0, 0}}, {v6_loopback, v6_mask}, {v6_global, v6_mask}}, ""},
      {{{{127, 9, 9, 9}, v4_mask}, {{198, 18, 0, 7}, {}}, {{169, 254, 3, 4}, v4_mask}},
       "169.254.3.4"},
      {{{mapped(127, 0, 0, 1), v6_mask}, {mapped(198, 18, 0, 9), v6_mask}}, "198.18.0.9"},
      {{{{1, 2, 3}, {255, 255, 255}}, {{198, 18, 0, 1}, v4_mask}, {{198, 18, 0, 2}, v4_mask}},
       "198.18.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstLocalIPv4(c.addresses), c.expected);
}

}  // namespace
