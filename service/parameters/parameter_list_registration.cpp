/*
 * Decides which parameter lists a machine needs and passes their paths to a converter library
 * through a ParameterListSink. For STM32-head machines, stm32HeadZelkLists pairs each list with a
 * module number and registerZelkLists turns the pairs into full paths; registerCanList handles the
 * single CANopen list. Both register functions clear the library's old lists before adding new
 * ones.
 */
#include "parameters/parameter_list_registration.h"

#include "engine/converter_libraries.h"
#include "machines/machine_types.h"

#include <QFile>

namespace parameters {

void ConverterLibrarySink::zelkClearParameterIndex() { libraries_.zelkClearParameterIndex(); }

void ConverterLibrarySink::zelkExtendParameterIndex(const QByteArray& path, std::int32_t module) {
  // The view carries its own length and does not copy the path, whose bytes have to stay alive
  // during the call.
  libraries_.zelkExtendParameterIndex(std::string_view(path.constData(), std::size_t(path.size())), module);
}

void ConverterLibrarySink::quendaClearParameterList() { libraries_.quendaConvClearParameterList(); }

void ConverterLibrarySink::quendaAddParameterDescription(const QByteArray& path, std::int32_t listNumber) {
  libraries_.quendaConvAddParameterDescription(std::string_view(path.constData(), std::size_t(path.size())), listNumber);
}

QByteArray converterPathString(const QString& path) { return QFile::encodeName(path) + '@'; }

std::vector<ZelkListEntry> stm32HeadZelkLists(const Stm32HeadContext& ctx) {
  std::vector<ZelkListEntry> out;
  auto add = [&](const char* folder, const char* name, int module) {
    out.push_back({{QString::fromLatin1(folder), QString::fromLatin1(name)}, module});
  };
  const int type = ctx.machineType;
  // The head CPU list comes first, and is left out when stm32HeadModuleList knows none for this
  // context. An unknown `subFamily` gets at most this entry.
  if (auto head = stm32HeadModuleList(1, ctx)) out.push_back({*head, 1});
  switch (ctx.subFamily) {
    case 1: {
      // These two types take an extra list for modules 6 and 10 and their own drive list for
      // module 3. A type that matches none of the branches below gets no entry for module 3.
      const bool q355t = type == machines::kQ355T || type == machines::kQ355TDrovan;
      if (q355t) add("module", "VuzarazFahrmodulParameter", 3);
      else if (type == machines::kQ336TZerova) add("module", "RivoDIFahrmodulParameter", 3);
      else if (type == machines::kQ336T || type == machines::kQ336TRmq || type == machines::kQ342T) add("module", "fahrmodulparameter", 3);
      add("module", "cleanmodulparameter", 5);
      if (q355t) add("module", "cleanmodulparameter", 6);
      add("module", "hubmodulparameter", 7);
      // The same file is entered twice on purpose, because an entry ties a list to one module
      // number.
      add("module", "hubmodulparameter", 8);
      if (q355t) add("module", "zubehoermodulparameter", 10);
      // Compares by order, so it depends on the numeric values of the machine type constants.
      if (type >= machines::kQ336T && type <= machines::kQ342T) add("module", "LademodulRUV_Parameter", 12);
      break;
    }
    case 3:
      // The power module's list as the editor reads it (diesel, LPG or the plain
      // one), so the converter maps the parameters the editor shows.
      if (auto power = stm32HeadModuleList(3, ctx)) out.push_back({*power, 3});
      add("Dxr", "DXR_Parameter_Hub", 4);
      add("Dxr", "DXR_Parameter_Hub", 5);
      break;
    case 2:
      add("Dxr", "DXR_Parameter_Fahr", 3);
      add("Dxr", "DXR_Parameter_Clean_Bat", 4);
      add("Dxr", "DXR_Parameter_Hub_Bat", 5);
      add("module", "hubmodulparameter", 6);
      add("module", "LademodulRUV_Parameter", 7);
      break;
    default:
      break;
  }
  return out;
}

// An empty `entries` still clears the index. Each path string is a temporary that lives only until
// its call returns.
void registerZelkLists(ParameterListSink& sink, const QString& listRoot, const std::vector<ZelkListEntry>& entries) {
  sink.zelkClearParameterIndex();
  for (const ZelkListEntry& e : entries)
    sink.zelkExtendParameterIndex(converterPathString(parameterListPath(listRoot, e.list)), e.module);
}

// `path` is already the full path; unlike registerZelkLists, nothing is put in front of it.
void registerCanList(ParameterListSink& sink, const QString& path) {
  sink.quendaClearParameterList();
  sink.quendaAddParameterDescription(converterPathString(path), 0);
}

}  // namespace parameters
