// The machine service procedures against a scripted controller on the
// virtual clock: the exact telegrams, the questions and end texts, "no",
// the lost connection and the offline test mode.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "online/service_procedures.h"
#include "online_rig.h"
#include "pty_pair.h"

using namespace onlinetest;

namespace {

// Records the user's side of a procedure as one list of prefixed texts, so a test can check what
// was shown and in which order. The last entry tells how the procedure ended.
struct RecordingDialogs : online::ServiceDialogs {
  // Used from the front, one for each question. When the queue is empty the answer is yes, so a
  // test only queues answers up to its last no.
  std::deque<bool> answers;  // "ja" unless queued otherwise
  std::vector<QString> log;  // "ask:", "progress:", "hide", "end:", "notOnline", "endService"
  // Kept apart from the log, so a stored setting does not change the log's length or its last
  // entry.
  std::map<QString, QString> settings;
  bool ask(const QString& q) override {
    log.push_back("ask:" + q);
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void showProgress(const QString& t) override { log.push_back("progress:" + t); }
  void hideMessage() override { log.push_back("hide"); }
  void showEnd(const QString& t) override { log.push_back("end:" + t); }
  void notOnline() override { log.push_back("notOnline"); }
  void storeSetting(const QString& k, const QString& v) override { settings[k] = v; }
  void endServiceFunction() override { log.push_back("endService"); }
  QString mervoParameterList(const QString& file) override { return "/lists/" + file; }
  bool has(const QString& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

// A controller on the classic and compact paths: writes and EEPROM jobs
// accepted, reads answered from a memory, status answers with B1.
struct MachineScript {
  // Keyed by module and start address. A read finds only data stored under exactly its own start
  // address; other addresses read as zeros.
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> memory;
  uint8_t statusB1 = 0x01;
  bool silent = false;
  // Whether job 231 switches the reported status to 0x10, parameter mode. When false the request
  // is accepted but the status stays as it was.
  bool paramodeOnRequest = true;

  // Tests may change the fields after the rig has been built, because the lambda reaches them
  // through `this`. Job 231 changes statusB1 the same way, and the next status poll reports it.
  ScriptedPort::Responder responder() {
    // Module, address and length of the last read request (5 or 7), kept for the fetch (6 or 8)
    // that follows it.
    auto pending = std::make_shared<std::tuple<uint8_t, uint16_t, uint8_t>>();
    return [=, this](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
      if (silent) return std::nullopt;
      const uint8_t cmd = t[2];
      auto data = [&](uint8_t mod, uint16_t addr, uint8_t len) {
        std::vector<uint8_t> d = memory[{mod, addr}];
        // Brings the stored bytes to the length asked for: missing ones are filled with zeros,
        // surplus ones cut off.
        d.resize(len);
        return d;
      };
      switch (cmd) {
        case 1: return sim::answer(1, {0, statusB1, 0, 0, 0});
        case 231:
          if (paramodeOnRequest) statusB1 = 0x10;
          return sim::answer(cmd, {1});
        // The classic read has a 16-bit address, low byte first: 00 02 is 0x0200, address 512. The
        // compact read (7) has a single address byte, so its length stands one place earlier.
        case 5:
          *pending = {t[3], uint16_t(t[4] | t[5] << 8), t[6]};
          return sim::answer(5, {1});
        case 7:
          *pending = {t[3], t[4], t[5]};
          return sim::answer(7, {1});
        case 6: {
          auto [mod, addr, len] = *pending;
          std::vector<uint8_t> body{1, mod, uint8_t(addr), uint8_t(addr >> 8), len};
          for (uint8_t b : data(mod, addr, len)) body.push_back(b);
          body.push_back(0);
          return sim::answer(6, body);
        }
        case 8: {
          auto [mod, addr, len] = *pending;
          std::vector<uint8_t> body{1, mod, uint8_t(addr), len};
          for (uint8_t b : data(mod, addr, len)) body.push_back(b);
          body.push_back(0);
          return sim::answer(8, body);
        }
        // Writes are accepted but not stored, so tests check them by their telegrams and not by
        // reading back.
        case 9: case 10: case 11: case 12: case 13: case 14: return sim::answer(cmd, {1});
        default: return std::nullopt;
      }
    };
  }
};

// Starts as an already connected machine, so a procedure can be called without running a connect.
// The base class is built first, which the procedures need, as they take its engine, port and
// window.
struct ProcRig : Rig {
  MachineScript script;
  RecordingDialogs ui;
  online::ServiceProcedures proc{eng, port, libs, fam, ui, win};
  explicit ProcRig(bool compact = false) {
    port.respond = script.responder();
    port.setComOpen(true);
    st.Online = 1;
    st.MachineType = compact ? 30 : 0;
    st.CompactProtocol = compact;
    st.ControllerNode = compact ? 1 : 0;
    st.NormalMode = true;
    r().MaySend = 1;
    r().LostMessagePending = true;
    eng.setPacingEnabled(true);
  }
  // Telegrams other than status polls.
  std::vector<std::string> jobs() const {
    // Status polls (job 1) are left out because their number depends on how long a procedure
    // waits, and exact lists would break with any change in timing.
    std::vector<std::string> out;
    for (const auto& t : port.sent)
      if (t[2] != 1) out.push_back(testsupport::hex(t));
    return out;
  }
};

using Procedure = void (online::ServiceProcedures::*)();

}  // namespace

// Classic jobs write with 11 and 12 and a 16-bit address, the compact one with 13 and 14 and an
// 8-bit address. For example 0B 01 58 02 03 00 00 00 writes three zero bytes to module 1 at
// 0x0258, address 600.
TEST(ServiceProcedures, ExactTelegramsAndEndTexts) {
  struct Case {
    const char* name;
    Procedure procedure;
    bool compact;
    bool parameterMode;
    std::vector<std::string> telegrams;
    const char* endText;  // nullptr: none
    int questions;
  } cases[] = {
      {"STM32 maintenance reset", &online::ServiceProcedures::ResetMaintenanceCounterStm32, false, true,
       {"AA 08 0B 01 58 02 03 00 00 00 E3", "AA 01 0C 48"}, "end:(13,8)", 1},
      {"RFID copy", &online::ServiceProcedures::CopyRfidKey, false, false,
       {"AA 07 0B 01 95 01 02 00 00 A9", "AA 01 0C 48"}, nullptr, 1},
      {"STM32 EEPROM defaults", &online::ServiceProcedures::LoadEepromDefaultsStm32, false, false,
       {"AA 07 0B 01 BC 02 02 00 00 81", "AA 01 0C 48"}, "end:(5,13)", 1},
      {"classic maintenance reset", &online::ServiceProcedures::ResetMaintenanceCounterClassic, false, false,
       {"AA 0B 0B 00 31 02 06 00 00 00 00 00 00 06", "AA 01 0C 48"}, "end:(13,8)", 1},
      {"hybrid module maintenance reset", &online::ServiceProcedures::ResetMaintenanceCounterHybridmodul, false,
       false, {"AA 09 0B 00 58 02 04 00 00 00 00 E2", "AA 01 0C 48"}, "end:(13,8)", 1},
      {"Mervo EEPROM defaults", &online::ServiceProcedures::LoadEepromDefaultsMervo, true, false,
       {"AA 06 0D 01 02 02 40 65 97", "AA 01 0E 46"}, "end:(13,12)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcRig rig(c.compact);
    // The STM32 reset starts in parameter mode here. Otherwise job 231 would come first and the
    // expected list would not match.
    rig.st.ParameterMode = c.parameterMode;
    (rig.proc.*c.procedure)();
    EXPECT_EQ(rig.jobs(), c.telegrams);
    EXPECT_EQ(rig.r().CommFailed, 0);
    if (c.endText) {
      EXPECT_EQ(rig.ui.log.back(), c.endText);
    } else {
      // Without an end text the message is simply hidden, so the hide has to be the last entry.
      EXPECT_EQ(rig.ui.log.back(), "hide");
    }
    EXPECT_EQ(std::count_if(rig.ui.log.begin(), rig.ui.log.end(), [](const QString& e) { return e.startsWith("ask:"); }),
              c.questions);
    // Of these procedures only the STM32 maintenance reset ends the service function itself.
    EXPECT_EQ(rig.ui.has("endService"), c.procedure == &online::ServiceProcedures::ResetMaintenanceCounterStm32);
    EXPECT_FALSE(rig.r().StatusPollOff);
  }
}

TEST(ServiceProcedures, NoOrAClosedQuestionSendsNothing) {
  const Procedure procedures[] = {
      &online::ServiceProcedures::CopyRfidKey, &online::ServiceProcedures::ResetMaintenanceCounterClassic,
      &online::ServiceProcedures::ResetMaintenanceCounterHybridmodul,
      &online::ServiceProcedures::ResetMaintenanceCounterStm32, &online::ServiceProcedures::ResetMaintenanceCounterMervo,
      &online::ServiceProcedures::LoadEepromDefaultsClassic, &online::ServiceProcedures::LoadEepromDefaultsStm32,
      &online::ServiceProcedures::LoadEepromDefaultsMervo};
  for (Procedure p : procedures) {
    ProcRig rig;
    rig.ui.answers = {false};
    (rig.proc.*p)();
    EXPECT_TRUE(rig.jobs().empty());
    EXPECT_FALSE(rig.ui.log.back().startsWith("end:"));
  }
  // The second question of the classic EEPROM load.
  ProcRig rig;
  // Yes to the first question and no to the second: still no telegram, and the log holds just the
  // two questions.
  rig.ui.answers = {true, false};
  rig.proc.LoadEepromDefaultsClassic();
  EXPECT_TRUE(rig.jobs().empty());
  EXPECT_EQ(rig.ui.log.size(), 2u);
}

// The hours are read and stored as settings before the defaults are loaded. The clean module is
// read only when it is present.
TEST(ServiceProcedures, ClassicEepromDefaultsKeepTheOperatingHours) {
  for (bool cleanModule : {true, false}) {
    SCOPED_TRACE(cleanModule);
    ProcRig rig;
    rig.st.TypePresent[2] = cleanModule;
    // A leftover module number from an earlier job. The first read must still go to module 0, so
    // the procedure has to set the module itself.
    rig.r().ReadModule = 5;  // whatever the previous job used
    // Minutes come first, then the hours with the low byte first: 0xD2, 0x04 is 0x04D2, 1234
    // hours.
    rig.script.memory[{0, 512}] = {56, 0xD2, 0x04};  // 1234 h 56 m
    rig.script.memory[{2, 45}] = {7, 0x10, 0x00};    // 16 h 7 m
    rig.proc.LoadEepromDefaultsClassic();
    std::vector<std::string> jobs = rig.jobs();
    ASSERT_GE(jobs.size(), 4u);
    EXPECT_EQ(jobs[0], "AA 05 05 00 00 02 03 46");  // module 0, address 512, 3 bytes
    // Jobs 9 and 10 close the sequence, after the reads. Each read takes two telegrams, so there
    // are 2 + 2 = 4 without the clean module and 2 + 2 + 2 = 6 with it.
    EXPECT_EQ(jobs[jobs.size() - 2], "AA 01 09 4B");
    EXPECT_EQ(jobs.back(), "AA 01 0A 4A");
    EXPECT_EQ(rig.ui.settings["BS-KopfCpu"], "1234h56m");
    if (cleanModule) {
      EXPECT_EQ(rig.ui.settings["BS-Cleanmodul"], "16h7m");
      EXPECT_EQ(jobs.size(), 6u);
    } else {
      EXPECT_EQ(rig.ui.settings.count("BS-Cleanmodul"), 0u);
      EXPECT_EQ(jobs.size(), 4u);
    }
    EXPECT_TRUE(rig.ui.has("progress:(5,14)"));
    EXPECT_TRUE(rig.ui.has("progress:(5,15)"));
    EXPECT_EQ(rig.ui.log.back(), "end:(5,13)");
  }
}

TEST(ServiceProcedures, SupervisorValueAndStm32ParameterModeFirst) {
  {
    ProcRig rig;
    rig.st.SupervisorMode = true;
    // In supervisor mode the reset writes this value instead of zeros. 0x34 low and 0x12 high fill
    // the six data bytes as 34 12 three times.
    online::maintenanceReset().MaintenanceValueLow = 0x34;
    online::maintenanceReset().MaintenanceValueHigh = 0x12;
    rig.proc.ResetMaintenanceCounterClassic();
    // This state lives outside the rig and would carry over into later tests. It is cleared before
    // the assertions, because a failing ASSERT leaves the function at once.
    online::maintenanceReset() = {};
    ASSERT_FALSE(rig.jobs().empty());
    // 38 characters are the first 13 bytes, everything but the checksum.
    EXPECT_EQ(rig.jobs()[0].substr(0, 38), "AA 0B 0B 00 31 02 06 34 12 34 12 34 12");
  }
  {
    // Parameter mode is requested (job 231) and waited for before the write.
    ProcRig rig;
    rig.proc.ResetMaintenanceCounterStm32();
    const auto jobs = rig.jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0], "AA 01 E7 6C");
    EXPECT_EQ(jobs[1], "AA 08 0B 01 58 02 03 00 00 00 E3");
    EXPECT_EQ(rig.ui.log.back(), "end:(13,8)");
  }
  {
    // A machine that never reports parameter mode: a bounded wait and a refusal.
    ProcRig rig;
    rig.script.paramodeOnRequest = false;
    rig.proc.waitLimitMs = 5000;
    rig.proc.ResetMaintenanceCounterStm32();
    // Only the request for parameter mode has gone out; without the mode being reported the write
    // must not follow.
    EXPECT_EQ(rig.jobs().size(), 1u);
    EXPECT_EQ(rig.ui.log.back(), "end:(1,31)");
    EXPECT_LT(rig.clock - 1000, 7000u);
  }
}

TEST(ServiceProcedures, MervoMaintenanceReadsAndWritesBack) {
  ProcRig rig(true);
  rig.st.ParameterMode = true;  // already in parameter mode: no switch-on
  // Address 126 is 0x7E, the 77 + 49 named below. The two values are not zero, so losing them on
  // the way back would show.
  rig.script.memory[{1, 126}] = {0xAB, 0xCD};
  rig.proc.ResetMaintenanceCounterMervo();
  const auto jobs = rig.jobs();
  ASSERT_GE(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].substr(0, 17), "AA 04 07 01 7E 02");  // address 77 + 49 without the converter
  // Four bytes to address 0x7A: two zeros, then the two bytes just read, unchanged.
  EXPECT_EQ(jobs[2].substr(0, 29), "AA 08 0D 01 7A 04 00 00 AB CD");
  // Parameter mode off again afterwards (writes at address 2).
  EXPECT_EQ(jobs[4].substr(0, 23), "AA 06 0D 01 02 02 00 00");
  EXPECT_EQ(rig.ui.log.back(), "end:(13,8)");
}

TEST(ServiceProcedures, LostConnectionShowsNoEndTextAndOfflineTestModeSendsNothing) {
  {
    ProcRig rig;
    // With the mode already on, the first telegram is the write itself, and that is the one left
    // without an answer.
    rig.st.ParameterMode = true;
    rig.script.silent = true;
    rig.proc.ResetMaintenanceCounterStm32();
    EXPECT_EQ(rig.r().CommFailed, 1);
    EXPECT_FALSE(rig.ui.log.back().startsWith("end:"));
    EXPECT_EQ(rig.host.lostMessages, 1);
  }
  {
    ProcRig rig;
    // The procedure runs through to its normal end text, but nothing is sent, and since nothing
    // was read no hours are stored.
    rig.st.OfflineTestMode = true;
    rig.proc.LoadEepromDefaultsClassic();
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.ui.log.back(), "end:(5,13)");
    EXPECT_TRUE(rig.ui.settings.empty());
  }
  {
    // The RFID copy needs a connection.
    ProcRig rig;
    // The port is still open here; the online state alone decides. The log shows that the question
    // is not even asked.
    rig.st.Online = 0;
    rig.proc.CopyRfidKey();
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.ui.log, std::vector<QString>{"notOnline"});
  }
}
