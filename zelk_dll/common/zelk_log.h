#pragma once
// The library's log file "ZELK_Dll_log.txt" (in the process's current folder).
//
// Line formats:
//   information: "%06ld %06ld INFO  %s(): <text>\n"  (ms since process start, stack tick, function)
//   error:       "%06ld ERROR %s(): <text>\n"         (ms since process start, function)
//
// Levels: an error line is written whenever the level is not 255 (off); an
// information line of level n (1..5) when the level is at least n and not 255.
// Before the first start the level is 0, so only error lines are written.
//   1 configuration and build information, opened port, device-list changes
//   2 recognised commands, requests started, answers, answer bytes, revision
//   3 entry "++" / exit "--" of exports and converter functions, bytes written
//   4 stack thread entry/exit, its start and stop, library entry point
//   5 receive thread entry/exit, every received and every transmitted byte
//
// A thread that logs only formats its line and copies it into a bounded
// queue; a thread of the log's own writes the file, so that nobody waits for
// the disk, least of all the stack thread. When the queue is full a line is
// dropped and counted, and the file says how many once there is room again.
// The writer handles one line at a time together with the size check and the
// (re)opening of the file, so lines stay whole when several threads log, and
// hands each batch to the system at once.
// When the file has grown beyond the size limit it is deleted before the next
// line, which then starts a new file. Opening truncates: every start of the
// library that logs begins a new file.
//
// Use the macros, which supply the function name:
//   ZELK_LOG_INFO(2, "found command ReadBlock (%d)", c);
//   ZELK_LOG_ERROR("cmd %d not supported", c);
#include <cstdint>
#include <string>

namespace zelk::log {

inline constexpr int kLevelOff = 255;
inline constexpr uint32_t kDefaultSizeLimit = 0x1400000;  // 20971520 bytes
inline constexpr const char* kFileName = "ZELK_Dll_log.txt";

// Configured level: 0 before the first start, then 1..5 or 255 (off).
void setLevel(int level);
int level();

// True when an information line of this level would be written; lets a caller
// skip preparing a costly text (e.g. a per-byte dump).
bool enabled(int infoLevel);

void setSizeLimit(uint32_t bytes);
uint32_t sizeLimit();

// The stack's millisecond tick, the second number of information lines.
// Written only by the stack thread; 0 until it runs.
void setStackTick(uint32_t tick);
uint32_t stackTick();

// Milliseconds since the process started.
long processMs();

// Sets up the queue and its writer now; whatever is made after this is taken
// down before it (at the end of the process or when the library is unloaded),
// so lines logged there still reach the file.
void start();
// Waits (bounded) until the lines logged so far are in the file, then closes
// it (the next line reopens and truncates it).
void close();
// Waits (bounded) until the lines logged so far are in the file.
void flush();

// The file's path: kFileName in the current folder.
std::string filePath();

// The log pattern itself; prefer the macros below.
void info(int infoLevel, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
void error(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zelk::log

#define ZELK_LOG_INFO(level, ...) ::zelk::log::info((level), __func__, __VA_ARGS__)
#define ZELK_LOG_ERROR(...) ::zelk::log::error(__func__, __VA_ARGS__)
