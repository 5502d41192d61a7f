/*
 * The flush is part of the result, so a failure that appears only when buffered bytes leave stdio
 * is still returned as 0.
 */
#include "std_write.h"

int kelodb_std_write(std::FILE* stream, const std::string& utf8)
{
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() && std::fflush(stream) == 0;
}
