// Deterministic random answers for the SDO client (the same driver as the
// fuzz target, with fixed seeds so every run is the same).
#include <gtest/gtest.h>

#include <random>

#include "sdo_fuzz_driver.h"

TEST(SdoClientRandomAnswers, NoInputBreaksTheClient) {
  std::mt19937 rng(20261216);
  for (int run = 0; run < 3000; ++run) {
    std::vector<uint8_t> input(64 + rng() % 512);
    for (auto& b : input) b = uint8_t(rng());
    ASSERT_TRUE(sdofuzz::driveClient(input.data(), input.size())) << "run " << run;
  }
}
