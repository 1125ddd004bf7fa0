#pragma once
// The machine side of the module editors: the read sequence behind
// ReadMaschine (also run when an editor opens) and the write sequence behind
// WriteMaschine, for the classic, hybrid-module and STM32-head editors. Plain
// code over the grid, the parameter blocks and the communication engine; every
// request goes through engine::runJob, so each wait ends on the answer, a lost
// connection, the offline test mode or a replaced job.
//
// What the sequences need of the window (texts, the message window, the port,
// the parameter-mode request and its bounded wait) comes through a host.
#include "parameters/parameter_grid.h"

#include <QString>

#include <functional>
#include <vector>

namespace engine {
class CommEngine;
}

namespace parameters {

class SequenceHost {
 public:
  virtual ~SequenceHost() = default;
  virtual QString text(int group, int number) = 0;
  // Message without buttons in `colour`; returns when it was closed (hidden then).
  virtual void notice(int colour, const QString& message) = 0;
  // Question with "ja" and "no"; closing the message window counts as "no".
  virtual bool ask(const QString& question) = 0;
  virtual bool portOpen() = 0;
  // Asks the machine for its parameter mode (the caller then waits for it).
  virtual void requestParameterMode() = 0;
  // Waits, bounded, until `done` holds; false when the time ran out.
  virtual bool waitUntil(const std::function<bool()>& done) = 0;
  // One pass of event processing during a job's wait; empty: the event loop.
  virtual std::function<void()> jobPump() { return {}; }
  // The window shows the grid's state (status line, buttons) now.
  virtual void changed() {}
  virtual bool windowVisible() { return true; }
};

// One request of a sequence: job, address and length.
struct Piece {
  int job = 7;       // 5/7 reads, 11/13 writes
  int address = 0;
  int length = 0;
  int blockOffset = 0;  // where the piece lies in the module's block
  bool words = false;   // hybrid-module modules 1 and 2: bytes of the word rows, not of the block
  bool operator==(const Piece&) const = default;
};

// What a read of `module` in `kind` asks for; empty: the module is refused.
// `byteCount`: the STM32 head's ModuleByteCount; `base` its start address.
std::vector<Piece> readPieces(EditorKind kind, int module, bool supervisor, bool readDriveCells, int byteCount = 0,
                              int base = 0);
// The pieces a write of `module` sends.
std::vector<Piece> writePieces(EditorKind kind, int module, bool supervisor);
// The module is one the editor refuses to read or write (service module).
bool refusedModule(EditorKind kind, int module);

class ModuleSequences {
 public:
  ModuleSequences(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine, SequenceHost& host);

  void readMaschine();
  void writeMaschine();
  // The Abbruch handler: true when no sequence runs and the window is to close.
  bool abbruch();

 private:
  enum class Step { Go, Stop };
  Step waitForParameterMode();
  Step stoppedByUser();
  void enableAfterSequence();
  bool readPiece(const Piece& p, int module);
  void setFiveButtons(bool on);

  ParameterGrid& grid_;
  ParameterData& data_;
  engine::CommEngine& engine_;
  SequenceHost& host_;
};

}  // namespace parameters
