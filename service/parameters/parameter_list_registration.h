#pragma once
// Hands the parameter lists of a machine to the converter library that serves
// the connection, so that it can map parameter numbers onto the machine's own
// parameter services. The results are ignored: a library that cannot read a
// file logs it and the editor works on.
//
// Every path goes to the library as an 8-bit string closed by "@", where the
// library cuts it.
#include "parameters/parameter_list_files.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace engine {
class ConverterLibraries;
}

namespace parameters {

// The four library calls used here.
class ParameterListSink {
 public:
  virtual ~ParameterListSink() = default;
  virtual void zelkClearParameterIndex() = 0;
  virtual void zelkExtendParameterIndex(const QByteArray& path, std::int32_t module) = 0;
  virtual void quendaClearParameterList() = 0;
  virtual void quendaAddParameterDescription(const QByteArray& path, std::int32_t listNumber) = 0;
};

// The program's converter libraries.
class ConverterLibrarySink : public ParameterListSink {
 public:
  explicit ConverterLibrarySink(engine::ConverterLibraries& libraries) : libraries_(libraries) {}
  void zelkClearParameterIndex() override;
  void zelkExtendParameterIndex(const QByteArray& path, std::int32_t module) override;
  void quendaClearParameterList() override;
  void quendaAddParameterDescription(const QByteArray& path, std::int32_t listNumber) override;

 private:
  engine::ConverterLibraries& libraries_;
};

// A file path as the libraries take it: the path's 8-bit bytes, then "@".
QByteArray converterPathString(const QString& path);

struct ZelkListEntry {
  ListLocation list;
  std::int32_t module;
  bool operator==(const ZelkListEntry&) const = default;
};

// The lists of an STM32-head machine's line in the order they are registered,
// whichever module was chosen.
std::vector<ZelkListEntry> stm32HeadZelkLists(const Stm32HeadContext& ctx);

// Clears the ZELK converter's parameter index and registers `entries` below
// `listRoot` ("<language folder>/Parameterlisten").
void registerZelkLists(ParameterListSink& sink, const QString& listRoot, const std::vector<ZelkListEntry>& entries);

// Clears the CANopen converter's parameter lists and registers `path` as list 0.
void registerCanList(ParameterListSink& sink, const QString& path);

}  // namespace parameters
