#pragma once
// The cross-checks against independent tools (Node.js with the npm package
// canopen, srecord, binutils, python3 with crcmod, zip). On a developer's
// machine without the tool such a check is skipped and says which tool is
// missing and how to get it. On the CI runner (CI=true) it fails instead: a
// run that silently left the cross-checks out would look green without them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace testsupport {

inline bool missingToolFailsTheRun() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  std::string value(ci);
  for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
  return value == "true" || value == "1";
}

}  // namespace testsupport

// Ends the current test (or its SetUp) when `available` is false: skipped
// with `why`, or under CI=true failed with it. `why` streams like a message.
#define TX_REQUIRE_TOOL(available, why)                                                       \
  do {                                                                                        \
    if (!(available)) {                                                                       \
      if (::testsupport::missingToolFailsTheRun())                                            \
        FAIL() << why << " (CI=true: the cross-check must run)";                              \
      else                                                                                    \
        GTEST_SKIP() << why;                                                                  \
    }                                                                                         \
  } while (0)
