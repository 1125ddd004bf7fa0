#pragma once
// What the window and procedure id lists share: an enum whose ids run from 0
// in list order, and names kept as Latin-1 text beside it.
#include <QString>

#include <array>
#include <string_view>

namespace svc {

// Every id of such an enum, in list order.
template <class Id, int Count>
constexpr std::array<Id, Count> idsInListOrder() {
  std::array<Id, Count> ids{};
  for (int i = 0; i < Count; ++i) ids[size_t(i)] = Id(i);
  return ids;
}

// A name of the list as the program shows it.
inline QString listedName(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }

}  // namespace svc
