// The words for what the store's check found.
#include "faults.h"

#include "store_dir.h"

#include "maintenance/examine.h"
#include "maintenance/store_check.h"

#include <cstdio>

namespace {

// The first byte has no space before it, so the bytes 0A and FF give "0A FF". The buffer of 4 just
// fits a space, two digits and the ending zero.
std::string hex_bytes(const unsigned char* p, std::size_t len)
{
    std::string s;
    for (std::size_t i = 0; i < len; i++) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Only 1 takes the singular: 0 gives "0 bytes".
std::string bytes_word(std::int64_t n)
{
    return kelodb_num(n) + (n == 1 ? " byte" : " bytes");
}

// The common start of messages about one record; index 3 at position 400 reads ": record 3 at ofs
// 400" after the file's name.
std::string record_name(const kelodb_file& f, std::int64_t index, std::int64_t pos)
{
    return f.name + ": record " + kelodb_num(index) + " at ofs " + kelodb_num(pos);
}

// f is the file pointed into, not the one holding the position: message passes the DB file for TOC
// targets and the names file for name positions. An unknown landing gives an empty string, which
// leaves the sentence around it without its reason.
std::string landing_text(const kelodb_file& f, int where)
{
    switch (where) {
    case KELO_LANDS_ON_ZERO:
        return "position 0 means none";
    case KELO_LANDS_BEFORE:
        return "before the first record";
    case KELO_LANDS_NO_FILE:
        return "there is no " + f.name;
    case KELO_LANDS_PAST_END:
        return "past the end of " + f.name;
    case KELO_LANDS_BETWEEN:
        return "between records of " + f.name;
    case KELO_LANDS_ON_INVALID:
        return "an invalid record of " + f.name;
    default:
        return std::string();
    }
}

// Gives a fixed identifier for each kind, next to the free text of message. A new kind needs a
// case in both switches; without one it falls to the default and is reported as findings that were
// not listed.
const char* kind_word(const kelo_finding& x)
{
    switch (x.kind) {
    case KELO_F_SHORT_HEADER:
        return "short_header";
    case KELO_F_BAD_HEADER:
        return "bad_header";
    case KELO_F_OFF_GRID:
        return "off_grid";
    case KELO_F_LOOSE_TAIL:
        return "loose_tail";
    case KELO_F_INVALID_RECORD:
        return "invalid_record";
    case KELO_F_TOC_TARGET:
        // One kind is split by where the position lands. Only landings between records or on an
        // invalid record have words of their own; the rest, position 0 and a missing file
        // included, share "toc_past_db".
        return x.where == KELO_LANDS_BETWEEN      ? "toc_off_grid"
               : x.where == KELO_LANDS_ON_INVALID ? "toc_invalid_target"
                                                  : "toc_past_db";
    case KELO_F_TOC_OTHER_KEY:
        return "toc_other_key";
    case KELO_F_DUPLICATE_TOC:
        return "duplicate_toc";
    case KELO_F_TOC_MISSING:
        return "toc_missing";
    case KELO_F_BAD_NAME_POSITION:
        return "bad_name_position";
    case KELO_F_NAME_MISMATCH:
        return "name_mismatch";
    case KELO_N_DANGLING:
        return "dangling_record";
    case KELO_N_WASTED:
        return "wasted_record";
    case KELO_N_PATHS_LOST:
        return "paths_lost";
    case KELO_F_TOC_KEY_UNENDED:
        return "toc_key_unended";
    case KELO_N_KEY_UNENDED:
        return "key_unended";
    default:
        return "not_listed";
    }
}

// Builds the sentence for one finding. The fields a, b, ofs and other have no fixed meaning: each
// case reads them in the way its kind defines, so a case must match what the check stored for that
// kind.
std::string message(const kelodb_store* st, const kelo_finding& x)
{
    // Key fields come from the files as they are: shown, never raw.
    const std::string key = kelo_shown_path(x.key), other = kelo_shown_path(x.other);
    const kelodb_file& f = st->file[x.file];
    const kelodb_file& db = st->file[KELO_FILE_DB];
    const kelodb_file& names = st->file[KELO_FILE_NAMES];
    const std::string rec = record_name(f, x.index, x.ofs);
    // The expected magic is written out as bytes with kelo_put_u32, so that the bad-header message
    // can show it in the same form as the bytes read from the file.
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    switch (x.kind) {
    case KELO_F_SHORT_HEADER:
        return f.name + ": length " + kelodb_num(x.a) + " is shorter than the " + kelodb_num(DB_HEADER_SIZE) +
               "-byte header";
    // Both sides are printed over sizeof mg bytes, so the header found and the header expected
    // line up byte for byte.
    case KELO_F_BAD_HEADER:
        return f.name + ": header is " + hex_bytes(f.header, sizeof mg) + ", not " + hex_bytes(mg, sizeof mg);
    // a is the file's whole length and b the bytes left over after the last whole record; the
    // record size comes from the file's own entry.
    case KELO_F_OFF_GRID:
        return f.name + ": length " + kelodb_num(x.a) + " is off the record grid: " + bytes_word(x.b) +
               " after the last whole " + kelodb_num(static_cast<std::int64_t>(f.record_size)) + "-byte record";
    case KELO_F_LOOSE_TAIL:
        return f.name + ": length " + kelodb_num(x.a) + ": " + bytes_word(x.b) + " after the record ending at ofs " +
               kelodb_num(x.ofs) + " are no record";
    case KELO_F_INVALID_RECORD:
        return rec + " is invalid";
    // Index and offset of rec belong to the TOC record, while x.a is the position it holds in the
    // DB file.
    case KELO_F_TOC_TARGET:
        return rec + " points at ofs " + kelodb_num(x.a) + ", " + landing_text(db, x.where);
    case KELO_F_TOC_OTHER_KEY:
        return rec + " points at ofs " + kelodb_num(x.a) + ", a record with another key: " + other + " instead of " +
               key;
    // Here a and b describe the earlier record with the same key, its index and its offset, while
    // rec is the one that repeats it.
    case KELO_F_DUPLICATE_TOC:
        return rec + " repeats key " + key + " of record " + kelodb_num(x.a) + " at ofs " + kelodb_num(x.b);
    // f is the missing file and x.a the number of upload records left without it, so the message
    // is about the whole file and does not use rec.
    case KELO_F_TOC_MISSING:
        return f.name + " is missing, while " + db.name + " holds " + kelodb_num(x.a) +
               (x.a == 1 ? " upload record" : " upload records") + " that lookups cannot find without it";
    // A nonzero role means the remote name, 0 the local one. The landing is worded against the
    // names file, since that is where the position points.
    case KELO_F_BAD_NAME_POSITION:
        return rec + ": " + (x.role ? "remote" : "local") + " name ofs " + kelodb_num(x.a) +
               " names no valid name record (" + landing_text(names, x.where) + ")";
    case KELO_F_NAME_MISMATCH:
        return rec + ": its names (local ofs " + kelodb_num(x.a) + ", remote ofs " + kelodb_num(x.b) +
               ") do not give its key " + key;
    case KELO_N_DANGLING:
        return rec + " (key " + key + ") is dangling: no TOC record names it";
    case KELO_N_WASTED:
        return rec + " is invalid (wasted space)";
    case KELO_N_PATHS_LOST:
        return rec + " (key " + key + ") has lost its paths: its pair's next save stores them again";
    case KELO_F_TOC_KEY_UNENDED:
        return rec + ": its key field has no terminating zero byte, so it names no key";
    case KELO_N_KEY_UNENDED:
        return rec + ": its key field has no terminating zero byte, so it is no pair's record (wasted space; "
                     "its pair's next save stores it anew)";
    default:
        // Sums up the findings left out of the list, with a as their number and role telling notes
        // from faults. a = 1 with role 0 gives "1 more fault not listed"; a = 5 with role 1 gives
        // "5 more notes not listed".
        return f.name + ": " + kelodb_num(x.a) + " more " + (x.role ? "note" : "fault") + (x.a == 1 ? "" : "s") +
               " not listed";
    }
}

} // namespace

kelodb_fault kelodb_word(const kelodb_store* st, const kelo_finding& x)
{
    return kelodb_fault{kind_word(x), st->file[x.file].name, x.index, x.ofs, message(st, x)};
}

// Callback for the long passes over the store: both checks below use it, and so does the
// compaction build. ctx must be the kelodb_store itself, as the cast cannot notice anything else.
void kelodb_progress_of(void* ctx, int file, std::int64_t bytes)
{
    kelodb_store* st = static_cast<kelodb_store*>(ctx);
    kelodb_progress_step(&st->progress, st->file[file].name, bytes);
}

namespace {

// Clears both lists first, so an out that is used twice does not mix two reports. The totals are
// copied from the report and not taken from the list sizes, because a list can end in one entry
// that stands for many findings.
void word_report(const kelodb_store* st, const kelo_check_report& r, kelodb_faults* out)
{
    out->listed.clear();
    out->notes.clear();
    for (const kelo_finding& x : r.faults) out->listed.push_back(kelodb_word(st, x));
    for (const kelo_finding& x : r.notes) out->notes.push_back(kelodb_word(st, x));
    out->total = r.faults_total;
    out->notes_total = r.notes_total;
}

} // namespace

// Returns 1 when the check ran to its end, however many faults it found, and 0 only when a file
// could not be read. In that case the message is already printed and out is left as it was.
int kelodb_find_faults(kelodb_store* st, kelodb_faults* out)
{
    kelo_check_report r;
    kelo_result res = kelo_check_store(st->s, kelodb_progress_of, st, &r);
    if (!kelo_is_ok(res)) {
        kelodb_err(st->cmd, kelodb_cannot_read(res.file));
        return 0;
    }
    // Copies the invalid counts into st, where code that prints a file's entry finds them. They
    // are assigned and not added, so a second check does not double them.
    for (int file = 0; file < KELO_STORE_FILES; file++) st->file[file].invalid = r.invalid[file];
    word_report(st, r, out);
    return 1;
}

// Checks the store as the plan would leave it. Unlike kelodb_find_faults it does not write the
// invalid counts to st, which go on describing the files as they are now.
int kelodb_find_faults_after(kelodb_store* st, const kelo_repair_plan& plan, kelodb_faults* out)
{
    kelo_check_report r;
    kelo_result res = kelo_check_planned(st->s, plan, kelodb_progress_of, st, &r);
    if (!kelo_is_ok(res)) {
        kelodb_err(st->cmd, "cannot read " + st->file[res.file].name);
        return 0;
    }
    word_report(st, r, out);
    return 1;
}
