#pragma once
// The steps every machine line's handlers share: the five-step feature read
// and the sensor read on the common feature-request state, the start and the
// answer of one measured value, output and service-counter writes. Each line
// supplies only its counts, tables and answer layouts. Called with the
// converter lock held.
#include <cstdint>

#include "converter/conv_data.h"

namespace zelk::flow {

// The feature read: option bytes (0x10005, 5), then `outputs` static outputs
// from 0. 2 while it runs, 1 when done, 3 when a request failed (the next
// read starts over).
int featureRead(uint16_t address, ConvData& conv, uint32_t outputs);
// The sensor read of `sensors` sensors from 0, with the same answers.
int sensorRead(uint16_t address, ConvData& conv, uint32_t sensors);
// The feature answer's log lines.
void logFeatureState();
void logOutputs(const ConvData& conv, unsigned outputs);
// Starts the read of measurement `index`: 1 started, 3 not (never the
// previous value at the fetch).
int startMeasurement(ConvData& conv, uint32_t index);
// The fetch of one measured value: 2 while it runs, the low 16 bits divided
// by measDivisor, low byte first.
int measAnswer(uint16_t address, ConvData& conv, uint8_t* data);
// One static-output write: 1 started, 3 not.
int writeOutput(ConvData& conv, uint32_t index, uint32_t value);
// A special command's output write (the write response ends it).
int switchOutput(ConvData& conv, uint32_t index, uint32_t value);
// Special command 600: the service counter from the telegram's three data bytes.
int writeServiceCounter(ConvData& conv, const uint8_t* package);

}  // namespace zelk::flow
