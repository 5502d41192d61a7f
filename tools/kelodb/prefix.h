// Which paths lie under a prefix, for list and forget: whole path components
// only (/a/b holds /a/b/c, not /a/bc). A local path in Windows form (a drive
// letter, or \\ for a share) compares without regard to case, / and \ alike;
// other paths byte for byte.
#ifndef KELODB_PREFIX_H
#define KELODB_PREFIX_H

#include <string>

// 1 when path (UTF-8) is prefix or lies under it.
int kelodb_under_prefix(const std::string& path, const std::string& prefix);

#endif
