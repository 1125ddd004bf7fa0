#pragma once
// The converter's trace: printf-style lines on standard output, with the
// qualified function name as the argument of the leading "%s". Always on;
// service staff read it when a machine misbehaves.
#include <cstdarg>
#include <cstdio>

namespace quenda {

__attribute__((format(printf, 1, 2))) inline void qtrace(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

}  // namespace quenda
