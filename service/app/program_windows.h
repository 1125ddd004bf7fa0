#pragma once
// The windows of every service function, registered by their names before the
// main window loads: the program's start and the tests of the whole program
// take the same list.
namespace svc {

void registerProgramWindows();

}  // namespace svc
