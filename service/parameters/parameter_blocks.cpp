/*
 * Builds the shared ParameterData on first use and holds it by pointer.
 */
#include "parameters/parameter_blocks.h"

namespace parameters {

namespace {
std::unique_ptr<ParameterData>& instance() {
  static std::unique_ptr<ParameterData> data = std::make_unique<ParameterData>();
  return data;
}
}  // namespace

ParameterData& parameterData() { return *instance(); }
// Destroys the old instance: a reference taken earlier from parameterData() dangles after this
// call.
void resetParameterData() { instance() = std::make_unique<ParameterData>(); }

}  // namespace parameters

namespace parameters {

void clearParameterListLoaded(ParameterData& data) {
  for (int m = 0; m < 20; ++m) data.ParameterListLoaded[std::size_t(m)] = false;
}

}  // namespace parameters
