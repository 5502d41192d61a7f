// What a store's damage is, decided once for kelodb check, repair and list:
// each fault and note as a record, with the numbers its wording needs. The
// tool only words and prints them.
//
// The rules: a record named by a position is valid when it lies wholly
// inside its file with both magic words right, on the grid or off it. A TOC
// record or an upload record naming no such record is a fault; so is a TOC
// record repeating a key, a TOC file missing while the DB file holds
// records, a wrong header, and bytes at a file's end that are no whole
// record and no part of a valid record that is named. What repair cannot
// bring back is a note: invalid records inside the DB and names files
// (wasted space), upload records no TOC record names (dangling), upload
// records whose paths are lost (name positions 0), and upload records whose
// key field has no terminator (no pair's: its next save stores it anew). A
// TOC record whose key field has no terminator is a fault.
#ifndef KELO_STORE_CHECK_H
#define KELO_STORE_CHECK_H

#include "examine.h"

#include <cstdint>
#include <string>
#include <vector>

// Where a position read from one file lands in another.
enum {
    KELO_LANDS_ON_RECORD,  // a valid record lies wholly inside the file there
    KELO_LANDS_ON_ZERO,    // position 0 means none
    KELO_LANDS_BEFORE,     // before the first record
    KELO_LANDS_NO_FILE,    // the file is not there
    KELO_LANDS_PAST_END,   // no whole record fits before the end
    KELO_LANDS_BETWEEN,    // off the grid, and no valid record there
    KELO_LANDS_ON_INVALID, // on the grid, an invalid record
    KELO_LANDS_UNREADABLE  // the read failed
};

// Reads the record of file at pos into out (the file's record size) and says
// where pos lands.
int kelo_land(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* out);

// What an upload record's name positions give.
enum {
    KELO_PATHS_WHOLE,     // both name valid records whose paths give the record's key
    KELO_PATHS_LOST,      // both positions are 0: a save stores the paths again
    KELO_PATHS_BAD,       // a position names no valid name record (see where)
    KELO_PATHS_MISMATCH,  // both valid, but their paths do not give the key
    KELO_PATHS_UNREADABLE // a read failed
};

struct kelo_paths {
    int result;
    int where[2];                       // KELO_LANDS_ of the local and remote position
    std::basic_string<kelo_wide> local; // the paths, when whole
    std::string remote;                 // (UTF-8)
};

// The paths of the valid upload record rec, as check, repair and list judge them.
void kelo_record_paths(const kelo_examine_store* s, const upload_record* rec, kelo_paths* out);
// The same, the two name records' bytes read into names (2 name records
// long): whole paths' records there for the caller to use.
void kelo_record_paths_into(const kelo_examine_store* s, const upload_record* rec, unsigned char* names,
                            kelo_paths* out);

// One valid upload record as kelodb list shows it: whether a
// lookup reaches it (a valid TOC record of its key names it) and its paths,
// which are shown only when whole.
struct kelo_listed_record {
    std::int64_t pos;
    upload_record rec;
    int named;
    kelo_paths paths;
};

// Calls each for every valid upload record in file order: those on the grid,
// and those off it that a TOC record of their key names (a lookup finds
// them); each returns 1 to go on. Returns ok, or KELO_CANNOT_READ with the file
// that could not be read.
kelo_result kelo_list_records(const kelo_examine_store* s, int (*each)(void* ctx, const kelo_listed_record& r),
                              void* ctx);

// One fault or note.
enum {
    KELO_F_SHORT_HEADER,      // a: the file's length
    KELO_F_BAD_HEADER,        // the header bytes are in the store's file facts
    KELO_F_OFF_GRID,          // a: length, b: bytes after the last whole record
    KELO_F_LOOSE_TAIL,        // a: length, b: bytes after the record that ends at ofs
    KELO_F_INVALID_RECORD,    // (a TOC record; in the other files a note)
    KELO_F_TOC_TARGET,        // a: db_ofs, where: KELO_LANDS_
    KELO_F_TOC_OTHER_KEY,     // a: db_ofs, key, other: the record's key
    KELO_F_DUPLICATE_TOC,     // key, a: the first record's index, b: its position
    KELO_F_TOC_MISSING,       // a: valid upload records in the DB file
    KELO_F_BAD_NAME_POSITION, // role 0 local / 1 remote, a: the position, where
    KELO_F_NAME_MISMATCH,     // a: local position, b: remote position, key
    KELO_F_TOC_KEY_UNENDED,   // a TOC record whose key field has no terminator
    KELO_N_DANGLING,          // key
    KELO_N_WASTED,            // an invalid record inside the DB or names file
    KELO_N_PATHS_LOST,        // key
    KELO_N_KEY_UNENDED,       // an upload record whose key field has no terminator: no pair's
    KELO_F_NOT_LISTED         // a: faults (role 1: notes) of the file not listed
};

struct kelo_finding {
    int kind;
    int file;           // KELO_FILE_DB, _TOC or _NAMES
    std::int64_t index; // the record's index, or -1
    std::int64_t ofs;   // its position, or -1
    std::int64_t a, b;
    int where, role;
    std::string key, other;
};

// A finding of kind about file, at the record at pos (-1: the whole file),
// with its other fields empty.
kelo_finding kelo_make_finding(int kind, int file, std::int64_t pos);
// A key field as text: up to its first zero byte.
std::string kelo_key_text(const char field[KELO_KEY_FIELD]);

// At most this many faults (and notes) of one file are listed; the rest are
// counted, so that a file of any length is checked in bounded memory.
const std::size_t KELO_FINDINGS_LISTED = 1000;

struct kelo_check_report {
    std::vector<kelo_finding> faults; // file by file (DB, TOC, names), in file order
    std::int64_t faults_total;
    std::vector<kelo_finding> notes;
    std::int64_t notes_total;
    std::int64_t invalid[KELO_STORE_FILES]; // invalid records of each file, notes or faults
};

// Called as records are read, for a progress display: bytes of file read.
typedef void (*kelo_progress_step)(void* ctx, int file, std::int64_t bytes);

// Reads the whole store and finds its faults and notes. Returns ok, or
// KELO_CANNOT_READ with the file that could not be read.
kelo_result kelo_check_store(const kelo_examine_store* s, kelo_progress_step step, void* ctx, kelo_check_report* out);

// One change a repair makes.
enum {
    KELO_R_HEADER,       // write the header anew
    KELO_R_SHORT_HEADER, // a: the length; the file is cut to its header
    KELO_R_CUT,          // a: old length, b: new length; where 1: only a partial record
    KELO_R_PATHS_LOST,   // an upload record's name positions set to 0; key
    KELO_R_TOC_DROPPED,  // a TOC record dropped; where: why (KELO_DROP_)
    KELO_R_TOC_ADDED,    // key, a: the upload record's position
    KELO_R_TOC_TAIL,     // b: bytes of a partial record dropped
    KELO_R_TOC_WRITTEN   // a: TOC records in the new file
};
enum { KELO_DROP_INVALID, KELO_DROP_DUPLICATE, KELO_DROP_NAMES_NOTHING, KELO_DROP_KEY_UNENDED };

struct kelo_file_mend {
    int header;          // 1: write the 4-byte header at 0
    std::int64_t cut_to; // cut the file to this length, or -1
};

struct kelo_repair_plan {
    kelo_file_mend db, names;
    std::vector<std::int64_t> clear_names; // upload records whose name positions become 0
    int write_toc;                         // 1: replace the TOC file by toc_bytes
    std::vector<unsigned char> toc_bytes;  // the new TOC file, header included
    std::vector<kelo_finding> steps;       // one per change, in order, as findings of KELO_R_ kinds
};

// Works out the repair that leaves the store without faults; nothing is
// changed. The new TOC holds one record per key of the DB file's valid
// records: the first valid one the old TOC has that names a valid record of
// its key, else one for the last record with the key. Returns ok, or
// KELO_CANNOT_READ with the file that could not be read.
kelo_result kelo_plan_repair(const kelo_examine_store* s, kelo_progress_step step, void* ctx, kelo_repair_plan* p);

// 1 when the plan changes nothing.
int kelo_plan_empty(const kelo_repair_plan& p);

// The upload record a repair keeps for each key, as kelo_plan_repair
// decides it (the first valid TOC record of the key that names a valid
// record of that key, on the grid or off it; else the last valid record on
// the grid with the key): the new TOC's records, in its order, into *kept.
// Returns as kelo_plan_repair.
kelo_result kelo_kept_upload_records(const kelo_examine_store* s, std::vector<toc_record>* kept);

// Checks the store as the plan p would leave it, changing nothing: the
// report the check after carrying p out gives, so that a dry run says what
// the repair would end with. Returns as kelo_check_store.
kelo_result kelo_check_planned(const kelo_examine_store* s, const kelo_repair_plan& p, kelo_progress_step step,
                               void* ctx, kelo_check_report* out);

#endif
