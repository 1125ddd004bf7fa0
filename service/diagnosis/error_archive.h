#pragma once
// The error-archive windows of every controller family as one plain class per
// window: activation, refresh, delete and close handling over the request
// interface, with the tables as data. The windows show this state and pass
// their clicks on; tests drive it without a window.
#include "diagnosis/archive_decoders.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>
#include "base/window_ids.h"
#include "base/procedure_ids.h"

namespace engine {
class CommEngine;
enum class JobWaitResult;
enum class Job : uint8_t;
}  // namespace engine
namespace online {
struct SecondsCounters;
}

namespace diagnosis {

enum class ArchiveKind { Classic, Hybrid, Mervo, HybridModule, Stm32Head, Stm32Kompakt };
inline constexpr std::array<ArchiveKind, 6> kArchiveKinds{ArchiveKind::Classic,      ArchiveKind::Hybrid,
                                                          ArchiveKind::Mervo,        ArchiveKind::HybridModule,
                                                          ArchiveKind::Stm32Head,    ArchiveKind::Stm32Kompakt};
// "frmErrorArchiv", "hybridErrorArchiv", ...
svc::WindowId archiveWindow(ArchiveKind kind);

class ArchiveHost {
 public:
  virtual ~ArchiveHost() = default;
  virtual QString text(int group, int number) = 0;
  // Question with "ja" and "no"; closing the message window counts as "no".
  virtual bool ask(const QString& question) = 0;
  // A procedure of the program (the Mervo parameter mode).
  virtual void callProcedure(svc::ProcedureId id) = 0;
  virtual bool portOpen() = 0;
  // One pass of event processing inside a wait; empty: the event loop.
  virtual std::function<void()> pump() { return {}; }
  // The window shows the state now.
  virtual void changed() {}
};

class ErrorArchive {
 public:
  ErrorArchive(ArchiveKind kind, engine::CommEngine& engine, ArchiveHost& host, online::SecondsCounters& counters);

  ArchiveKind kind() const { return kind_; }
  // Classic: eight tables (by grid index); the others one.
  std::vector<ArchiveGrid>& grids() { return grids_; }
  const ArchiveGrid& grid(int i = 0) const { return grids_.at(size_t(i)); }
  int entryRows() const;

  // What the window shows beside the tables.
  QString status;
  uint32_t statusColour = kGrey;
  bool buttonsEnabled = true;
  // Classic: label text of table i; the others: one label.
  QString label(int i = 0) const;
  bool frameVisible(int i) const;

  // Window state.
  bool FormActivated = false;
  bool LayoutDone = false;
  bool CloseRequested = false;
  std::array<int, 9> SimErrorCount{};
  int SimModuleKind = 0;
  int archiveAddress = 0;

  // Form_Activate. False when it only followed the hiding of the message
  // window; `laidOut` tells whether the layout ran.
  bool activate(bool* laidOut = nullptr);
  void refresh();
  void deleteArchive();
  // Form_QueryUnload: true when the window is to unload, false when it hides.
  bool closeRequest();
  // A refresh or a delete runs.
  bool running() const { return running_; }

 private:
  engine::JobWaitResult job(bool& flag, std::initializer_list<engine::Job> chain, bool endOnClose);
  void layoutTables();
  void setStatus(const QString& text, uint32_t colour);
  void begin();
  void end();
  bool readClassic(size_t module);
  bool readHead();
  bool readHybrid();
  bool readCompact();
  bool write(int module, int address, int length, std::initializer_list<engine::Job> chain, bool endOnClose);
  void pumpOnce();
  bool readPending() const;

  ArchiveKind kind_;
  engine::CommEngine& engine_;
  ArchiveHost& host_;
  online::SecondsCounters& counters_;
  std::vector<ArchiveGrid> grids_;
  bool running_ = false;
};

}  // namespace diagnosis
