// kelodb version (and kelodb --version): the library's version.
#include "kelodb.h"
#include "output.h"

namespace {

// Uses neither the store directory nor a lock, so it also answers where there is no store. The
// version is asked of the library at run time, which keeps the two from drifting apart.
int run(const kelodb_args& a)
{
    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["library"] = kelodb_library_version();
        kelodb_out_json(j);
    } else {
        kelodb_out(std::string("kelodb ") + kelodb_library_version() + "\n");
    }
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_VERSION = {
    "version",
    "the library's version",
    "Prints the version of the KELODesktopDB library that the tool is built\n"
    "from (the tool shares it).\n",
    nullptr,
    nullptr,
    1,
    0,
    run,
};
