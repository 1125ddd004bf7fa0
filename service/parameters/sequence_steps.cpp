/*
 * Common steps from which the editors' read and write sequences are put together: button states,
 * status texts, block transfers, questions and the clean-up at the end. The steps share the grid's
 * Busy, WaitingForMode and UserAbort flags and the engine's StatusPollOff. An abort only sets a
 * flag; the running sequence notices it at its next stoppedByUser call and must then return at
 * once on Step::Stop.
 */
#include "parameters/sequence_steps.h"

#include "engine/comm_engine.h"
#include "engine/requests.h"

#include <algorithm>

namespace parameters {

SequenceSteps::SequenceSteps(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine,
                             SequenceHost& host)
    : grid_(grid), data_(data), engine_(engine), host_(host) {}

// Relies on the button numbers from kReadMaschine to kWriteDatei being consecutive.
void SequenceSteps::setFiveButtons(bool on) {
  for (int b = kReadMaschine; b <= kWriteDatei; ++b) grid_.setButtonEnabled(b, on);
}

void SequenceSteps::enableAllButtons() {
  for (int b = 0; b < kButtonCount; ++b) grid_.setButtonEnabled(b, true);
}

// Returns true when nothing was running. Otherwise it frees the editor and returns false, while
// UserAbort stays set for the sequence still to be unwound.
bool SequenceSteps::abbruch() {
  grid_.UserAbort = true;
  engine_.req().StatusPollOff = false;
  if (!grid_.WaitingForMode && !grid_.Busy) return true;
  enableAllButtons();
  idle();
  return false;
}

SequenceSteps::Step SequenceSteps::stoppedByUser() {
  if (!grid_.UserAbort && !grid_.Closing) return Step::Go;
  grid_.setStatus(QString(), StatusColour::Grey);
  // Every end of a sequence leaves the editor idle and the status poll on:
  // otherwise closing during a read would leave the menus dead.
  grid_.Busy = false;
  engine_.req().StatusPollOff = false;
  host_.changed();
  return Step::Stop;
}

void SequenceSteps::idle() {
  grid_.Busy = false;
  host_.changed();
}

void SequenceSteps::showWaitingForMode() {
  grid_.setStatus(host_.text(1, 11) + QLatin1Char(' ') + host_.text(2, 40), StatusColour::Yellow);
  grid_.WaitingForMode = true;
  host_.changed();
}

void SequenceSteps::showReading() {
  grid_.setStatus(host_.text(6, 23), StatusColour::Yellow);
  setFiveButtons(false);
  host_.changed();
}

// `p.length` must fit into 16 signed bits, as it is narrowed for the engine call.
bool SequenceSteps::readPiece(std::uint8_t node, const Piece& p) {
  engine::JobWaitOptions options;
  options.pump = host_.jobPump();
  return engine::readBlock(engine_, p.job, node, p.address, std::int16_t(p.length), options).ok();
}

bool SequenceSteps::writePiece(std::uint8_t node, const Piece& p, const std::vector<std::uint8_t>& out) {
  engine::JobWaitOptions options;
  options.pump = host_.jobPump();
  // `out` is the whole block and needs at least blockOffset + length bytes: offset 32 with length
  // 16 sends bytes 32..47.
  const std::span<const std::uint8_t> piece(out.data() + p.blockOffset, size_t(p.length));
  return engine::writeBlock(engine_, p.job, node, p.address, piece, options).ok();
}

void SequenceSteps::resumePolling() {
  engine_.req().StatusPollOff = false;
  engine_.setPacingInterval(500);
}

// On Step::Go the five buttons are still disabled, and the end of the sequence has to enable them
// again. `module` must be a valid index into ParameterImageValid.
SequenceSteps::Step SequenceSteps::askBeforeWrite(bool typeMatches, int module) {
  setFiveButtons(false);
  host_.changed();
  if (!grid_.finishPendingEntry()) {
    enableAllButtons();
    idle();
    return Step::Stop;
  }
  bool yes = true;
  if (!typeMatches) yes = host_.ask(host_.text(6, 41));
  // Checked after each question, since the user may abort or close while it is open; that
  // outweighs the answer given.
  if (stoppedByUser() == Step::Stop) return Step::Stop;
  // Asked only if the first answer was not no, and only while no good read has marked this
  // module's image valid.
  if (yes && !data_.ParameterImageValid[std::size_t(module)]) yes = host_.ask(host_.text(6, 42));
  if (stoppedByUser() == Step::Stop) return Step::Stop;
  if (!yes) {
    enableAllButtons();
    grid_.setStatus(host_.text(6, 29), StatusColour::Salmon);
    idle();
    return Step::Stop;
  }
  return Step::Go;
}

// A good read marks the image valid, which spares the user the second question of askBeforeWrite.
// A failed one leaves that mark as it was.
void SequenceSteps::finishRead(bool good, int module) {
  if (!good) {
    // The block came from the machine: the text says so (6/17 names the
    // parameter file and stays for the file loads); a language file without
    // the machine's text keeps the general one.
    const QString text = host_.text(6, 48).isEmpty() ? host_.text(6, 17) : host_.text(6, 48);
    grid_.setStatus(text, StatusColour::Salmon);
    host_.changed();
    host_.notice(4, text);
    if (stoppedByUser() == Step::Stop) return;
  } else {
    grid_.setStatus(host_.text(6, 18), StatusColour::LightGreen);
    data_.ParameterImageValid[std::size_t(module)] = true;
    grid_.setButtonEnabled(kWriteDatei, true);
  }
  finishSequence(false);
}

// fillGrid may set a status of its own. A new, different text is kept; if the text is empty or
// unchanged, the former text and colour are put back.
void SequenceSteps::refillKeepingStatus() {
  const QString status = grid_.statusText();
  const StatusColour colour = grid_.statusColour();
  grid_.fillGrid();
  if (grid_.statusText().isEmpty() || grid_.statusText() == status) grid_.setStatus(status, colour);
}

// kWriteDatei is left out because it depends on whether there is data to save, which the caller
// knows.
void SequenceSteps::enableAfterSequence() {
  const bool open = host_.portOpen();
  grid_.setButtonEnabled(kReadMaschine, open);
  grid_.setButtonEnabled(kWriteMaschine, open);
  grid_.setButtonEnabled(kReadDatei, true);
  grid_.setButtonEnabled(kReadStandard, true);
  grid_.setButtonEnabled(kAbbruch, true);
}

// Passing false leaves kWriteDatei as it is and does not disable it. idle comes last so that the
// host is notified after the buttons are set.
void SequenceSteps::finishSequence(bool enableWriteDatei) {
  enableAfterSequence();
  if (enableWriteDatei) grid_.setButtonEnabled(kWriteDatei, true);
  idle();
}

}  // namespace parameters
