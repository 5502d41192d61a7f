// kelodb forget: the chosen pairs left out of a compaction, so that no
// lookup finds them and the client's next save stores them as new.
#include "compact_run.h"
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "prefix.h"
#include "store_dir.h"
#include "store_read.h"

#include "maintenance/store_check.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A pair as the store lists it, with its paths whole.
struct pair_seen {
    // The key is the text form of the record's hash and is what the compaction is told to leave
    // out; the two paths serve only for choosing and for the report.
    std::string key, local, remote;
};

struct choosing {
    const kelodb_args* a;
    std::vector<pair_seen> pairs;
};

// Collects one record for the choice. Records without whole paths are skipped, because neither a
// prefix nor a file test can be applied to them, so forget never picks them. Dangling records are
// not filtered out, so one key can be collected more than once. The return is 1 in both cases, to
// let the listing go on.
int note_pair(void* ctx, const kelo_listed_record& r)
{
    choosing& c = *static_cast<choosing*>(ctx);
    if (r.paths.result != KELO_PATHS_WHOLE) return 1;
    c.pairs.push_back({kelo_key_text(r.rec.hash), kelodb_to_utf8(r.paths.local.c_str()), r.paths.remote});
    return 1;
}

// Only gathers the pairs in memory. The choice is made after the store is closed, so slow file
// tests on a network drive do not hold up clients.
int list_pairs(kelodb_store* st, void* ctx)
{
    if (!kelo_is_ok(kelo_list_records(st->s, note_pair, ctx))) {
        kelodb_err(static_cast<choosing*>(ctx)->a->cmd->name, "cannot read the store");
        return KELODB_ERROR;
    }
    kelodb_reading_done(st);
    return KELODB_YES;
}

// What --missing finds of a pair's local file.
enum { LOCAL_THERE, LOCAL_GONE, LOCAL_NOT_CHECKED };

// Gone only where its folder is there and holds something: a missing or
// empty folder may be an unplugged drive or a share not mounted.
int local_state(const std::string& local)
{
    std::error_code ec;
    fs::path p = fs::u8path(local);
    // The link itself is examined and not its target, so a symbolic link whose target is gone
    // still counts as there.
    fs::file_status s = fs::symlink_status(p, ec);
    if (!ec && fs::exists(s)) return LOCAL_THERE;
    // A missing file may or may not be reported through ec, depending on the library, so that one
    // error is let through. Any other, such as a denied permission, leaves the question open and
    // the pair is kept.
    if (ec && ec != std::errc::no_such_file_or_directory) return LOCAL_NOT_CHECKED;
    fs::path folder = p.parent_path();
    std::error_code e2;
    // A bare name such as "a.txt" has no parent folder to judge by, so it is not checked either.
    if (folder.empty() || !fs::is_directory(folder, e2) || e2) return LOCAL_NOT_CHECKED;
    fs::directory_iterator it(folder, e2);
    // An iterator equal to the end one right after opening means an empty folder.
    if (e2 || it == fs::directory_iterator()) return LOCAL_NOT_CHECKED;
    return LOCAL_GONE;
}

const kelodb_option options[] = {
    {"--local-prefix", "P", "forget the pairs whose local path lies under P"},
    {"--remote-prefix", "P", "forget the pairs whose remote path lies under P"},
    {"--missing", nullptr, "forget the pairs whose local file is gone from a folder that is there"},
    {"--dry-run", nullptr, "list the pairs it would forget, and change nothing"},
    {"--no-backup", nullptr, "keep no copy of the old files"},
    {nullptr, nullptr, nullptr},
};

const char* const positionals[] = {"[LOCAL]", "[REMOTE]", nullptr};

int run(const kelodb_args& a)
{
    const char* cmd = a.cmd->name;
    // Any positional at all counts as choosing by pair, so that a lone LOCAL is caught below and
    // not ignored.
    int by_pair = !a.pos[0].empty() || !a.pos[1].empty();
    int selectors = by_pair + static_cast<int>(a.values.count("--local-prefix") + a.values.count("--remote-prefix") +
                                               a.values.count("--missing"));
    // Exactly one way of choosing is allowed. LOCAL REMOTE together with --missing gives 2 and is
    // refused, no choice gives 0 and is refused, and LOCAL alone gives 1 but fails the second
    // test. This runs before the store is touched.
    if (selectors != 1 || (by_pair && (a.pos[0].empty() || a.pos[1].empty()))) {
        kelodb_err(cmd, "give LOCAL REMOTE, or one of --local-prefix P, --remote-prefix P, --missing");
        return KELODB_ERROR;
    }
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    choosing ch = {&a, {}};
    int status = kelodb_with_store(cmd, 0, list_pairs, &ch);
    if (status != KELODB_YES) return status;

    kelodb_compact_run r;
    r.a = &a;
    r.dry_run = a.values.count("--dry-run") > 0;
    r.backup = a.values.count("--no-backup") == 0;
    std::string chosen;
    std::int64_t not_checked = 0;
    auto lp = a.values.find("--local-prefix"), rp = a.values.find("--remote-prefix");
    // Local files are examined here, before any lock is taken.
    for (const pair_seen& p : ch.pairs) {
        int pick = 0;
        // The pair is matched by exact comparison of both paths, with no folding of case or
        // slashes.
        if (by_pair)
            pick = p.local == a.pos[0] && p.remote == a.pos[1];
        else if (lp != a.values.end())
            pick = kelodb_under_prefix(p.local, lp->second);
        else if (rp != a.values.end())
            pick = kelodb_under_prefix(p.remote, rp->second);
        else {
            int state = local_state(p.local);
            pick = state == LOCAL_GONE;
            not_checked += state == LOCAL_NOT_CHECKED;
        }
        // insert reports false for a key already in the set, so records sharing a key give one
        // line and one forgotten pair.
        if (!pick || !r.forget.insert(p.key).second) continue;
        chosen += (r.dry_run ? "would forget: " : "forgot: ") + kelo_shown_path(p.local) + " ==> " +
                  kelo_shown_path(p.remote) + "\n";
    }
    if (not_checked)
        chosen += "not checked: " + kelodb_num(not_checked) + (not_checked == 1 ? " pair" : " pairs") +
                  " whose folder is missing or empty, or whose local file cannot be examined (kept)\n";
    // Without a chosen pair there is no compaction at all, not even to free space. The not-checked
    // line is still printed, as it may explain why nothing matched.
    if (r.forget.empty()) {
        kelodb_out(chosen + "nothing to forget\n");
        return KELODB_NO;
    }
    status = kelodb_compact(&r);
    if (status != KELODB_YES) return status;
    // The "forgot" lines were held back until now, so they are never printed for a rewrite that
    // failed.
    kelodb_out(chosen + r.out + kelodb_compact_report(r.c.stats, r.dry_run) +
               (r.dry_run ? "dry run: nothing changed\n" : "forgotten\n"));
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_FORGET = {
    "forget",
    "forget pairs, and compact",
    "Forgets the chosen pairs: LOCAL REMOTE (the one pair), --local-prefix P or\n"
    "--remote-prefix P (every pair whose path is P or lies under it: whole path\n"
    "components, so /a/b holds /a/b/c but not /a/bc; a local path in Windows\n"
    "form, with a drive letter or \\\\, compares without regard to case, / and \\\n"
    "alike), or --missing (every pair whose local file is gone from a folder\n"
    "that is there and not empty; a pair whose folder is missing or empty, such\n"
    "as on an unplugged drive, or whose file cannot be examined, is kept and\n"
    "counted as not checked). Then compacts, in the one rewrite and with the\n"
    "guarantees of kelodb compact. A forgotten pair is not found by a lookup;\n"
    "the client's next save stores it as new. A pair a client saves again\n"
    "while the forget runs is kept.\n"
    "\n"
    "Exit status: 0 forgotten (or the dry run's list), 1 nothing matched, 2 bad\n"
    "arguments, no store, or the rewrite could not be made.\n",
    options,
    positionals,
    0,
    1,
    run,
};
