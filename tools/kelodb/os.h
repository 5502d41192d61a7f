// The few things the tool needs from the system that the library's platform
// layer does not offer. One implementation per system, picked by CMake.
#ifndef KELODB_OS_H
#define KELODB_OS_H

// 1 when standard error is a terminal (progress is shown only there).
int kelodb_stderr_is_terminal();

#endif
