#pragma once
// The machine side of the module editors: the read sequence behind
// ReadMaschine (also run when an editor opens) and the write sequence behind
// WriteMaschine, for the classic, hybrid-module and STM32-head editors. Plain
// code over the grid, the parameter blocks and the communication engine; every
// request goes through engine::readBlock or writeBlock, so each wait ends on the answer, a lost
// connection, the offline test mode or a replaced job.
//
// What the sequences need of the window (texts, the message window, the port,
// the parameter-mode request and its bounded wait) comes through a host.
#include "parameters/sequence_steps.h"

#include <vector>

namespace parameters {

// What a read of `module` in `kind` asks for; empty: the module is refused.
// `byteCount`: the STM32 head's ModuleByteCount; `base` its start address.
std::vector<Piece> readPieces(EditorKind kind, int module, bool supervisor, bool readDriveCells, int byteCount = 0,
                              int base = 0);
// The pieces a write of `module` sends.
std::vector<Piece> writePieces(EditorKind kind, int module, bool supervisor);
// The STM32 head editor's write of `module` on machine line `line`: the head
// CPU in five pieces with 16-bit addresses (byte 0 never), a bus module's 32
// bytes at `base`, or in SupervisorMode its longer block in pieces that leave
// out its checksum byte 32.
std::vector<Piece> stm32HeadWritePieces(int module, int line, bool supervisor, int base);
// The charger modules, whose mode bytes are written after their block.
bool stm32HeadCharger(int module, int line);
// The module is one the editor refuses to read or write (the service
// module; on the Mervo type 35 module 2 is its charger).
bool refusedModule(EditorKind kind, int module, int machineType = -1);

class ModuleSequences {
 public:
  ModuleSequences(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine, SequenceHost& host);

  void readMaschine();
  void writeMaschine();
  // The Abbruch handler: true when no sequence runs and the window is to close.
  bool abbruch();

 private:
  using Step = SequenceSteps::Step;
  Step waitForParameterMode();

  ParameterGrid& grid_;
  ParameterData& data_;
  engine::CommEngine& engine_;
  SequenceHost& host_;
  SequenceSteps steps_;
};

}  // namespace parameters
