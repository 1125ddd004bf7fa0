#pragma once
// The jobs of the service protocol by name. A job is one request telegram and
// its answer; most operations are a chain of a request job and its fetch or
// confirm job, which the cycle sets by itself. The value is the code that
// travels in RequestInterface::JobCode (and, for most jobs, the command byte).
#include <cstdint>

namespace engine {

enum class Job : uint8_t {
  None = 0,  // idle

  StatusPoll = 1,        // the cyclic status poll of the classic path
  StatusQuery = 3,       // controller status query (compact path)
  StatusQueryFetch = 4,  // its fetch: controller status and mode byte

  Read16 = 5,       // read, 16-bit address (command 29 on the compact path)
  Read16Fetch = 6,  // (command 30 on the compact path)
  Read8 = 7,        // read, 8-bit address
  Read8Fetch = 8,
  LoadDefaults = 9,  // load the EEPROM with its standard values
  LoadDefaultsConfirm = 10,
  Write16 = 11,  // write, 16-bit address
  Write16Confirm = 12,
  Write8 = 13,  // write, 8-bit address
  Write8Confirm = 14,
  BusConfig = 15,  // bus-configuration request
  BusConfigFetch = 16,

  BusRing1 = 21,  // the bus-monitor ring, in three pieces of 240 bytes
  BusRing2 = 22,
  BusRing3 = 23,

  HybridRead8 = 25,  // read, 8-bit address, hybrid form
  HybridRead8Fetch = 26,
  HybridWrite8 = 27,  // write, 8-bit address, hybrid form
  HybridWrite8Confirm = 28,
  CompactRead16 = 29,  // read, 16-bit address, compact form
  CompactRead16Fetch = 30,
  CompactWrite16 = 31,  // write, 16-bit address, second form
  CompactWrite16Confirm = 32,

  SafetySensor = 41,  // safety-sensor values; the job stays set

  TestCommand = 100,  // tester command (TestCommand's low byte)
  TestCommandConfirm = 101,
  Measurement = 150,  // measured-value request (MeasurementNumber)
  MeasurementFetch = 151,

  TextBlock = 200,  // display-text block with confirm
  TextBlockConfirm = 201,
  TextBlockFast = 202,  // display-text block, unconfirmed
  UniTextBlock = 203,
  PictureBlock = 204,
  Icon16Block = 205,
  Icon32Block = 206,
  Icon48Block = 207,
  Icon64Block = 208,
  HeadFirmwareBlock = 210,  // head-CPU firmware block with confirm
  HeadFirmwareBlockConfirm = 211,
  FirmwareBlockFirst = 212,        // firmware block to the first target
  FirmwareBlockSecond = 213,       // firmware block to the second target
  CleanModuleFirmwareBlock = 214,  // through the head CPU
  ModuleFirmwareBlock = 215,       // drive, DXR or charger module, through the head CPU

  Identify = 230,
  ParameterModeRequest = 231,
  DisplayTextModeRequest = 232,
  SoftwareUpdateModeRequest = 233,
  ServiceModuleUpdateModeRequest = 234,
  TestModeRequest = 235,
  ServiceModuleBootUpdateModeRequest = 236,  // service-module update with its boot loader

  NodeScan = 250,
  NodeTableFetch = 251,
  EndOfDownload = 254,
};

constexpr uint8_t code(Job job) { return uint8_t(job); }

// The fetch or confirm job that follows a request job in its chain (the job
// itself for jobs without one).
constexpr Job followUp(Job job) {
  switch (job) {
    case Job::StatusQuery: return Job::StatusQueryFetch;
    case Job::Read16: return Job::Read16Fetch;
    case Job::Read8: return Job::Read8Fetch;
    case Job::LoadDefaults: return Job::LoadDefaultsConfirm;
    case Job::Write16: return Job::Write16Confirm;
    case Job::Write8: return Job::Write8Confirm;
    case Job::BusConfig: return Job::BusConfigFetch;
    case Job::HybridRead8: return Job::HybridRead8Fetch;
    case Job::HybridWrite8: return Job::HybridWrite8Confirm;
    case Job::CompactRead16: return Job::CompactRead16Fetch;
    case Job::CompactWrite16: return Job::CompactWrite16Confirm;
    case Job::TestCommand: return Job::TestCommandConfirm;
    case Job::Measurement: return Job::MeasurementFetch;
    case Job::TextBlock: return Job::TextBlockConfirm;
    case Job::HeadFirmwareBlock: return Job::HeadFirmwareBlockConfirm;
    case Job::NodeScan: return Job::NodeTableFetch;
    default: return job;
  }
}

}  // namespace engine
