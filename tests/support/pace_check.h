#pragma once
// The pace of something sent over and over, judged from the moments the test
// saw each one. On a loaded machine a moment can come late: the sender's own
// timer fired late, or the receiving thread ran late. Either shortens one gap
// and lengthens the next while the sender keeps its pace, so single gaps say
// little. The pace is judged over the whole run instead: the mean gap between
// the first and the last moment, allowing one of them to be late by `lateness`.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace testsupport {

inline ::testing::AssertionResult meanGapWithin(const std::vector<std::chrono::steady_clock::time_point>& at,
                                                std::chrono::milliseconds low, std::chrono::milliseconds high,
                                                std::chrono::milliseconds lateness = std::chrono::milliseconds(100)) {
  using std::chrono::milliseconds;
  if (at.size() < 2) return ::testing::AssertionFailure() << "fewer than two moments: " << at.size();
  const auto gaps = long(at.size() - 1);
  const auto span = std::chrono::duration_cast<milliseconds>(at.back() - at.front());
  // The span of a sender at exactly `low` or `high`, give or take one late moment.
  if (span + lateness < low * gaps)
    return ::testing::AssertionFailure() << gaps << " gaps in " << span.count() << " ms: faster than one per "
                                         << low.count() << " ms";
  if (span - lateness > high * gaps)
    return ::testing::AssertionFailure() << gaps << " gaps in " << span.count() << " ms: slower than one per "
                                         << high.count() << " ms";
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
