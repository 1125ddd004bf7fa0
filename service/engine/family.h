#pragma once
// The controller families. The machine state, the installation files and the
// identification keep a family as its number (0..6); code compares and
// branches by the names below and converts at those boundaries only. The
// engine decodes the family from the wire, so the names live beside its
// state; the machine tables (machines/) describe each family further.
#include <cstdint>

namespace engine {

enum class Family : int16_t {
  Classic = 0,       // classic head CPU with bus modules and service module
  Hybrid = 1,        // hybrid controller
  Compact = 2,       // compact controller
  Mervo = 3,         // Mervo compact controller
  HybridModule = 4,  // hybrid module
  Stm32Head = 5,     // STM32 head CPU
  Stm32Compact = 6,  // STM32 compact controller
};

inline constexpr int kFamilyCount = 7;  // families 0..6

// The number a family is stored and sent as.
constexpr int16_t familyNumber(Family f) { return int16_t(f); }
// The family of a stored number (the caller keeps it within 0..6).
constexpr Family familyFromNumber(int n) { return Family(int16_t(n)); }

}  // namespace engine
