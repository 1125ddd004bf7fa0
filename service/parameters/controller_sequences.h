#pragma once
// The machine side of the four controller editors (hybrid, compact, Mervo,
// STM32 compact): the read behind ReadMaschine (also run when an editor
// opens) and the write behind WriteMaschine. One block per controller at its
// node, from address 16; each family has its own layout and its own way into
// the parameter mode. Every request goes through engine::readBlock or writeBlock.
#include "parameters/module_sequences.h"

#include <QString>

#include <vector>

#include "base/procedure_ids.h"

namespace parameters {

class ControllerSequenceHost : public SequenceHost {
 public:
  // Runs a parameter-mode procedure (ProcedureId::ParamodeOnKompakt, ...); it
  // writes and waits itself, bounded.
  virtual void callProcedure(svc::ProcedureId id) = 0;
  // Message with the single button "ok" on yellow; true when "ok" was
  // pressed, false when the message window was closed.
  virtual bool okMessage(const QString& text) = 0;
  void requestParameterMode() override {}
};

// What a read of the controller asks for: job, address, length and where the
// bytes go in the block. `byteCount`: Mervo's shown bytes.
std::vector<Piece> controllerReadPieces(EditorKind kind, int machineType, bool canMode, int byteCount);
// The Mervo write's segments for the bytes 0..byteCount-1 of the block; a
// segment reaching past the block is cut at its end.
std::vector<Piece> mervoWritePieces(int machineType, bool canMode, bool supervisor, int byteCount);
// The compact write's segments after the main block (type 20 or 21).
std::vector<Piece> compactSegments(int machineType);
// The bytes Mervo's editor reads and shows.
int mervoByteCount(bool supervisor, bool canMode);

class ControllerSequences {
 public:
  ControllerSequences(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine,
                      ControllerSequenceHost& host);

  void readMaschine();
  void writeMaschine();
  // The Abbruch handler: true when no sequence runs and the window is to close.
  bool abbruch();

  // An ok-message of the compact write is open: Abbruch is disabled and the
  // window refuses to close.
  bool QuestionOpen = false;

 private:
  using Step = SequenceSteps::Step;
  void modeOn(svc::ProcedureId procedure);
  void confirm(int number);
  // Sends the pieces from `out`; the machine copy takes each piece after its
  // confirmation. False when a request failed.
  bool send(const std::vector<Piece>& pieces, const std::vector<std::uint8_t>& out, bool words);

  ParameterGrid& grid_;
  ParameterData& data_;
  engine::CommEngine& engine_;
  ControllerSequenceHost& host_;
  SequenceSteps steps_;
};

}  // namespace parameters
