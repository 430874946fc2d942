/*
 * Checks run end to end through a shell: input, both streams and exit code.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace ts = testing_support;

TEST(Support, RunCapturesStreamsAndStatus) {
  auto r = ts::run({"sh", "-c", "cat; echo err >&2; exit 3"}, {.input = "in"});
  EXPECT_EQ(r.out, "in");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
}
