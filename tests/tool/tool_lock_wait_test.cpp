// A store whose lock another process holds and never lets go (stopped in a
// debugger, say): every command of the tool that needs the lock gives up
// after the library's wait, says so and exits 2, and changes nothing. The
// commands run side by side, so the test waits out the wait once.
#include "tool_support.h"

#include "platform/platform.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace {

class ToolLockWait : public ToolStore {};

struct held_case {
    const char* store; // the subfolder holding a copy of the store
    const char* args;  // the command and its arguments
    int status;
    const char* err; // what the tool says on stderr, when it fails
};

const char* const refused = ": the store's lock could not be taken: another process is holding it, or the system "
                            "refused it\n";

std::vector<std::string> sorted_lines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return sorted_lines(lines);
}

TEST_F(ToolLockWait, HeldLockFailsEachCommandThatNeedsItWithExitTwo)
{
    save_three();
    const char* const files[] = {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"};
    // One copy held by a writer, which stops every command; one by a
    // reader, which stops only those that write.
    const struct {
        const char* store;
        int open_mode, kind;
    } holders[] = {{"writer", PLAT_WRITE_CREATE, PLAT_LOCK_EXCLUSIVE}, {"reader", PLAT_READ_ONLY, PLAT_LOCK_SHARED}};
    std::vector<int> held;
    for (const auto& h : holders) {
        fs::create_directory(dir / h.store);
        for (const char* f : files) fs::copy_file(dir / f, dir / h.store / f);
        int fd = plat.open(wide_path(dir / h.store / "KELO_UPLOAD_DB.db").c_str(), h.open_mode);
        ASSERT_GE(fd, 0) << h.store;
        ASSERT_EQ(1, plat.lock(fd, h.kind, 0)) << h.store;
        held.push_back(fd);
    }
    const held_case cases[] = {
        {"writer", "save /data/a.txt /remote/a.txt", 2, refused},
        {"writer", "save /data/new.txt /remote/new.txt", 2, refused},
        {"writer", "lookup /data/a.txt /remote/a.txt", 2, refused},
        {"writer", "list", 2, refused},
        {"writer", "check", 2, refused},
        {"writer", "stats", 2, refused},
        {"writer", "dump", 2, refused},
        {"writer", "repair", 2, refused},
        {"reader", "save /data/new.txt /remote/new.txt", 2, refused},
        {"reader", "dump", 2, refused},
        {"reader", "repair", 2, refused},
        {"reader", "lookup /data/a.txt /remote/a.txt", 0, nullptr},
        {"reader", "list", 0, nullptr},
        {"reader", "check", 0, nullptr},
    };
    std::map<std::string, std::string> before;
    for (const auto& h : holders)
        for (const char* f : files) before[std::string(h.store) + "/" + f] = read_file(dir / h.store / f);

    std::string script;
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const std::string n = (dir / ("run" + std::to_string(i))).string();
        script += std::string("( '") + KELODB_PATH + "' --dir '" + (dir / cases[i].store).string() + "' " +
                  cases[i].args + " >'" + n + ".out' 2>'" + n + ".err'; echo $? >'" + n + ".status' ) &\n";
    }
    script += "wait\n";
    tool_result r = run_program({"sh", "-c", script});
    ASSERT_EQ(0, r.status) << r.err;

    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const held_case& c = cases[i];
        const std::string what = std::string(c.store) + ": " + c.args;
        const fs::path n = dir / ("run" + std::to_string(i));
        EXPECT_EQ(std::to_string(c.status) + "\n", read_file(n.string() + ".status")) << what;
        if (!c.err) continue;
        const std::string args = c.args, command = args.substr(0, args.find(' '));
        EXPECT_EQ("", read_file(n.string() + ".out")) << what;
        EXPECT_EQ("kelodb " + command + c.err, read_file(n.string() + ".err")) << what;
    }
    for (const auto& h : holders)
        for (const char* f : files)
            EXPECT_EQ(before[std::string(h.store) + "/" + f], read_file(dir / h.store / f)) << h.store << "/" << f;
    EXPECT_FALSE(fs::exists(dir / "writer" / "KELO_UPLOAD_DB.txt"));
    EXPECT_FALSE(fs::exists(dir / "reader" / "KELO_UPLOAD_DB.txt"));
    // The library's lines, in whatever order the commands ran: each call
    // that was refused says so once, after the save's query of its local file.
    const std::string key = ka();
    const std::string no_local = "ERROR: kelo_get_local_file_info could not open ";
    auto cannot_lock = [&](const char* store) {
        return "ERROR: Cannot lock " + (dir / store / "KELO_UPLOAD_DB.db").string();
    };
    EXPECT_EQ(sorted_lines({no_local + "/data/a.txt", no_local + "/data/new.txt", cannot_lock("writer"),
                            cannot_lock("writer"), cannot_lock("writer"), cannot_lock("writer")}),
              sorted_lines(read_file(dir / "writer" / "KELO_UPLOAD_DB.log")));
    EXPECT_EQ(sorted_lines({no_local + "/data/new.txt",
                            "RECORD FOUND /data/a.txt ==> /remote/a.txt, hash:|" + key + "| at ofs 4",
                            no_local + "/data/a.txt", cannot_lock("reader"), cannot_lock("reader")}),
              sorted_lines(read_file(dir / "reader" / "KELO_UPLOAD_DB.log")));
    for (int fd : held) plat.close(fd);
}

} // namespace
