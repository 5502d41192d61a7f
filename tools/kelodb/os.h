// The few things the tool needs from the system that the library's platform
// layer does not offer. One implementation per system, picked by CMake.
#ifndef KELODB_OS_H
#define KELODB_OS_H

#include <string>

// 1 when standard error is a terminal (progress is shown only there).
int kelodb_stderr_is_terminal();

// Text with "\n" line ends as the system's text files hold it ("\r\n" on
// Windows), for printing a text file's bytes from the text written to it.
std::string kelodb_native_text(const std::string& lf_text);

#endif
