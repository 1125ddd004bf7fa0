#pragma once
// The steps the module and the controller sequences share: both editors drive
// the same grid buttons, status line and Busy/UserAbort flags around their
// machine requests, so the beginning and the end of a read or a write, the
// stop on Abbruch or closing and the checks before a write live here once.
#include "engine/job.h"
#include "parameters/parameter_grid.h"

#include <QString>

#include <cstdint>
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
  engine::Job job = engine::Job::Read8;  // a read or a write request job
  int address = 0;
  int length = 0;
  int blockOffset = 0;  // where the piece lies in the module's block
  bool words = false;   // hybrid-module modules 1 and 2: bytes of the word rows, not of the block
  bool operator==(const Piece&) const = default;
};

class SequenceSteps {
 public:
  enum class Step { Go, Stop };

  SequenceSteps(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine, SequenceHost& host);

  void setFiveButtons(bool on);
  void enableAllButtons();
  // Abbruch while no confirmation is open: true when no sequence runs and the
  // window is to close.
  bool abbruch();
  // Stop when the user broke off or the window closes; the editor is left
  // idle with the status poll on either way.
  Step stoppedByUser();
  // The editor goes idle and the window shows it.
  void idle();
  // Status line and flag while the machine is asked for its parameter mode.
  void showWaitingForMode();
  // Status "reading" with the five buttons off.
  void showReading();
  // One piece from or to `node`; false when the job did not end done.
  bool readPiece(std::uint8_t node, const Piece& p);
  bool writePiece(std::uint8_t node, const Piece& p, const std::vector<std::uint8_t>& out);
  // After the transfers: status poll on, normal pacing.
  void resumePolling();
  // The checks before a write: pending entry, machine type, valid image. Stop
  // when the write is not to happen (the editor is then idle again).
  Step askBeforeWrite(bool typeMatches, int module);
  // The read's end: the checksum result in the status line; a good block
  // marks the module's image valid.
  void finishRead(bool good, int module);
  // Refills the grid but keeps the write's result in the status line unless
  // the fill set a message of its own.
  void refillKeepingStatus();
  // The end of every sequence that ran: buttons by the port, editor idle.
  void finishSequence(bool enableWriteDatei);

 private:
  void enableAfterSequence();

  ParameterGrid& grid_;
  ParameterData& data_;
  engine::CommEngine& engine_;
  SequenceHost& host_;
};

}  // namespace parameters
