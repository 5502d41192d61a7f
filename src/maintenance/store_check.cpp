// Finding a store's faults while its records stream past: one bit per
// upload record on the grid, the first TOC record of each key, and the ends
// of the records that are named; name records are read where upload records
// point.
#include "store_check.h"

#include "store/record_place.h"

#include "key/key.h"
#include "platform/utf.h"

#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// The findings of one file, listed up to KELO_FINDINGS_LISTED.
struct listed {
    std::vector<kelo_finding> v;
    std::int64_t more = 0;
};

// The first findings to arrive are the ones listed, and more counts the rest, so v.size() + more
// is the full number found.
void add(listed* l, const kelo_finding& f)
{
    if (l->v.size() < KELO_FINDINGS_LISTED)
        l->v.push_back(f);
    else
        l->more++;
}

// The state the three scans share through their ctx pointer. The TOC scan fills named, which the
// DB scan reads; the scans raise keep_end, which frame_faults reads once they are done.
struct check {
    const kelo_examine_store* s;
    kelo_progress_step step;
    void* ctx;
    // Faults are kept per file, but notes go into a single list under one limit, in the order the
    // scans meet them.
    listed faults[KELO_STORE_FILES], notes;
    std::vector<bool> named; // upload records on the grid a TOC record names
    // Key to position of the first TOC record with it; it serves only the TOC scan.
    std::unordered_map<std::string, std::int64_t> first;
    std::int64_t invalid[KELO_STORE_FILES] = {0, 0, 0};
    // Where the last record to keep ends in the DB and names files: a valid
    // one on the grid, or a named one anywhere.
    std::int64_t keep_end[KELO_STORE_FILES] = {DB_FIRST_RECORD, DB_FIRST_RECORD, DB_FIRST_RECORD};
    std::int64_t db_valid = 0;
    std::vector<unsigned char> buf;
    // The number of the file that could not be read, plus one, so that 0 can mean no failure.
    int failed = 0;
};

// Only ever raises the end, so a record met later but lying earlier in the file cannot pull it
// back. The TOC scan may already have set a DB end beyond the records the DB scan starts with.
void keep(check* c, int file, std::int64_t end)
{
    if (end > c->keep_end[file]) c->keep_end[file] = end;
}

// The faults and notes of the paths of the valid upload record d at pos;
// the name records of whole paths are kept. Returns 0 when a read failed.
int judge_paths(check* c, std::int64_t pos, const upload_record* rec, const std::string& key)
{
    const upload_record& d = *rec;
    kelo_paths p;
    kelo_record_paths(c->s, &d, &p);
    // The comma expression records the names file as the one that failed and returns 0, although
    // the scan running is that of the TOC or DB file.
    if (p.result == KELO_PATHS_UNREADABLE) return c->failed = KELO_FILE_NAMES + 1, 0;
    if (p.result == KELO_PATHS_WHOLE) {
        // The cast makes the sum 64 bits wide, so a 32-bit position near its maximum does not
        // overflow.
        keep(c, KELO_FILE_NAMES, d.local_name_ofs + static_cast<std::int64_t>(NAME_RECORD_SIZE));
        keep(c, KELO_FILE_NAMES, d.remote_name_ofs + static_cast<std::int64_t>(NAME_RECORD_SIZE));
    } else if (p.result == KELO_PATHS_LOST) {
        kelo_finding n = kelo_make_finding(KELO_N_PATHS_LOST, KELO_FILE_DB, pos);
        n.key = key;
        add(&c->notes, n);
    } else if (p.result == KELO_PATHS_MISMATCH) {
        kelo_finding f = kelo_make_finding(KELO_F_NAME_MISMATCH, KELO_FILE_DB, pos);
        f.a = d.local_name_ofs;
        f.b = d.remote_name_ofs;
        f.key = key;
        add(&c->faults[KELO_FILE_DB], f);
    } else {
        // One fault for each bad position, so a record can give two. A local position of 0 beside
        // a remote one that is not 0 also comes here, with where set to KELO_LANDS_ON_ZERO, since
        // paths count as lost only when both are 0.
        const std::int32_t ofs[] = {d.local_name_ofs, d.remote_name_ofs};
        for (int r = 0; r < 2; r++) {
            if (p.where[r] == KELO_LANDS_ON_RECORD) continue;
            kelo_finding f = kelo_make_finding(KELO_F_BAD_NAME_POSITION, KELO_FILE_DB, pos);
            f.role = r;
            f.a = ofs[r];
            f.where = p.where[r];
            add(&c->faults[KELO_FILE_DB], f);
        }
    }
    return 1;
}

// Judges a TOC record by its validity, then its key field, then its target, then whether its key
// came before. The last two are independent: one record can be listed both for a bad target and as
// a duplicate.
int on_toc_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    if (c->step) c->step(c->ctx, KELO_FILE_TOC, TOC_RECORD_SIZE);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) {
        c->invalid[KELO_FILE_TOC]++;
        add(&c->faults[KELO_FILE_TOC], kelo_make_finding(KELO_F_INVALID_RECORD, KELO_FILE_TOC, pos));
        return 1;
    }
    // Returning here keeps the key out of first, so such a record neither is a duplicate nor makes
    // a later one a duplicate.
    if (!kelo_hash_field_ended(t.hash)) {
        add(&c->faults[KELO_FILE_TOC], kelo_make_finding(KELO_F_TOC_KEY_UNENDED, KELO_FILE_TOC, pos));
        return 1;
    }
    std::string key = kelo_key_text(t.hash);
    int where = kelo_land(c->s, KELO_FILE_DB, t.db_ofs, c->buf.data());
    if (where == KELO_LANDS_UNREADABLE) return c->failed = KELO_FILE_DB + 1, 0;
    kelo_finding f = kelo_make_finding(KELO_F_TOC_TARGET, KELO_FILE_TOC, pos);
    f.a = t.db_ofs;
    f.key = key;
    upload_record d;
    // kelo_land can return without reading, leaving an earlier target in buf, so d is decoded only
    // after landing on a record. The branches below use d only in that case.
    if (where == KELO_LANDS_ON_RECORD) kelo_decode_upload_record(c->buf.data(), &d);
    if (where != KELO_LANDS_ON_RECORD) {
        f.where = where;
        add(&c->faults[KELO_FILE_TOC], f);
    } else if (!kelo_hash_equals(d.hash, key.c_str())) {
        f.kind = KELO_F_TOC_OTHER_KEY;
        f.other = kelo_key_text(d.hash);
        add(&c->faults[KELO_FILE_TOC], f);
    } else if (kelo_record_on_grid(t.db_ofs, UPLOAD_RECORD_SIZE)) {
        // A record landed on lies wholly inside the DB file, so on the grid its index is below the
        // size kelo_check_store gave named.
        c->named[static_cast<std::size_t>(kelo_record_index(t.db_ofs, UPLOAD_RECORD_SIZE))] = true;
    } else if (!c->first.count(key)) {
        // Off the grid no scan reads it: it is judged here, where it is named.
        keep(c, KELO_FILE_DB, t.db_ofs + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE));
        if (!judge_paths(c, t.db_ofs, &d, key)) return 0;
    }
    // The key must be entered after the target is judged: entered earlier, it would make the
    // off-grid test above fail for the key's first record too, and that record's paths would go
    // unjudged.
    auto first = c->first.find(key);
    if (first == c->first.end()) {
        c->first.emplace(key, pos);
    } else {
        kelo_finding dup = kelo_make_finding(KELO_F_DUPLICATE_TOC, KELO_FILE_TOC, pos);
        dup.key = key;
        dup.a = kelo_record_index(first->second, TOC_RECORD_SIZE);
        dup.b = first->second;
        add(&c->faults[KELO_FILE_TOC], dup);
    }
    return 1;
}

// Must run after the whole TOC scan; before it, named would be empty of marks and each keyed
// record would be noted as dangling.
int on_db_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    if (c->step) c->step(c->ctx, KELO_FILE_DB, UPLOAD_RECORD_SIZE);
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) {
        c->invalid[KELO_FILE_DB]++;
        add(&c->notes, kelo_make_finding(KELO_N_WASTED, KELO_FILE_DB, pos));
        return 1;
    }
    c->db_valid++;
    // Done before the key field is looked at, so a valid record with an unended key still counts
    // as one to keep.
    keep(c, KELO_FILE_DB, pos + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE));
    if (!kelo_hash_field_ended(d.hash)) {
        add(&c->notes, kelo_make_finding(KELO_N_KEY_UNENDED, KELO_FILE_DB, pos));
        return 1;
    }
    std::string key = kelo_key_text(d.hash);
    if (!c->named[static_cast<std::size_t>(kelo_record_index(pos, UPLOAD_RECORD_SIZE))]) {
        kelo_finding n = kelo_make_finding(KELO_N_DANGLING, KELO_FILE_DB, pos);
        n.key = key;
        add(&c->notes, n);
    }
    return judge_paths(c, pos, &d, key);
}

int on_name_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    if (c->step) c->step(c->ctx, KELO_FILE_NAMES, NAME_RECORD_SIZE);
    if (kelo_record_bytes_valid(bytes, NAME_RECORD_SIZE)) {
        keep(c, KELO_FILE_NAMES, pos + static_cast<std::int64_t>(NAME_RECORD_SIZE));
        return 1;
    }
    c->invalid[KELO_FILE_NAMES]++;
    add(&c->notes, kelo_make_finding(KELO_N_WASTED, KELO_FILE_NAMES, pos));
    return 1;
}

// The faults of a file's frame: its header, and the bytes at its end that
// hold no record.
void frame_faults(check* c, int file, listed* out)
{
    // Runs after all three scans, because db_valid and keep_end are final only then.
    const kelo_examine_file& f = c->s->file[file];
    std::size_t rs = kelo_record_size(file);
    if (!f.present) {
        if (file == KELO_FILE_TOC && c->db_valid > 0) {
            kelo_finding m = kelo_make_finding(KELO_F_TOC_MISSING, file, -1);
            m.a = c->db_valid;
            add(out, m);
        }
        return;
    }
    // An empty file that is present comes here too. Nothing else is said of the frame, as there is
    // no full header to compare and no grid to measure.
    if (f.size < DB_HEADER_SIZE) {
        kelo_finding s = kelo_make_finding(KELO_F_SHORT_HEADER, file, -1);
        s.a = f.size;
        add(out, s);
        return;
    }
    if (!kelo_header_is_ours(f.header, DB_HEADER_SIZE)) add(out, kelo_make_finding(KELO_F_BAD_HEADER, file, -1));
    std::int64_t tail = kelo_grid_tail(f.size, rs);
    // Each whole TOC record stays inside the end, valid or not, so only a partial record at the
    // end of that file can be reported below.
    std::int64_t end = file == KELO_FILE_TOC ? f.size - tail : c->keep_end[file];
    // Whole records after the last one kept are notes (invalid ones); any
    // other bytes there are no record at all.
    if (end >= f.size || (kelo_record_on_grid(end, rs) && tail == 0)) return;
    // If records were 100 bytes long and began at 4, a file of 350 bytes with its last kept record
    // ending at 204 would give KELO_F_OFF_GRID with b = 46. Were that end 250, off the grid, it
    // would give KELO_F_LOOSE_TAIL with ofs = 250 and b = 100.
    kelo_finding t = kelo_make_finding(KELO_F_OFF_GRID, file, -1);
    t.a = f.size;
    t.b = tail;
    if (!kelo_record_on_grid(end, rs)) {
        t.kind = KELO_F_LOOSE_TAIL;
        t.ofs = end;
        t.b = f.size - end;
    }
    add(out, t);
}

} // namespace

kelo_finding kelo_make_finding(int kind, int file, std::int64_t pos)
{
    kelo_finding f;
    f.kind = kind;
    f.file = file;
    f.ofs = pos;
    f.index = pos < 0 ? -1 : kelo_record_index(pos, kelo_record_size(file));
    f.a = f.b = 0;
    f.where = f.role = 0;
    return f;
}

std::string kelo_key_text(const char field[KELO_KEY_FIELD])
{
    // One byte longer than the field, which leaves room for a terminator when the field has none.
    char t[KELO_KEY_FIELD + 1];
    kelo_hash_text(field, t);
    return t;
}

int kelo_land(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* out)
{
    const kelo_examine_file& f = s->file[file];
    std::size_t rs = kelo_record_size(file);
    // Tested before the range check, which would otherwise report 0 as lying before the first
    // record. Negative positions do fall to that check.
    if (pos == 0) return KELO_LANDS_ON_ZERO;
    if (pos < DB_FIRST_RECORD) return KELO_LANDS_BEFORE;
    if (!f.present) return KELO_LANDS_NO_FILE;
    if (!kelo_record_within(pos, rs, f.size)) return KELO_LANDS_PAST_END;
    kelo_result r = kelo_record_at(s, file, pos, out);
    // Only a failed read is unreadable, which makes callers give up; another error counts as a
    // position past the end and becomes an ordinary finding.
    if (r.code == KELO_CANNOT_READ) return KELO_LANDS_UNREADABLE;
    if (!kelo_is_ok(r)) return KELO_LANDS_PAST_END;
    // Validity is tested before the grid, so a valid record off the grid is accepted. The grid
    // only chooses which name an invalid one gets.
    if (kelo_record_bytes_valid(out, rs)) return KELO_LANDS_ON_RECORD;
    return kelo_record_on_grid(pos, rs) ? KELO_LANDS_ON_INVALID : KELO_LANDS_BETWEEN;
}

void kelo_record_paths(const kelo_examine_store* s, const upload_record* rec, kelo_paths* out)
{
    std::vector<unsigned char> names(2 * NAME_RECORD_SIZE);
    kelo_record_paths_into(s, rec, names.data(), out);
}

void kelo_record_paths_into(const kelo_examine_store* s, const upload_record* rec, unsigned char* names,
                            kelo_paths* out)
{
    // Cleared first so that a reused out carries nothing over from an earlier record.
    out->local.clear();
    out->remote.clear();
    out->where[0] = out->where[1] = KELO_LANDS_ON_ZERO;
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) {
        out->result = KELO_PATHS_LOST;
        return;
    }
    unsigned char* bytes[2] = {names, names + NAME_RECORD_SIZE};
    const std::int32_t ofs[] = {rec->local_name_ofs, rec->remote_name_ofs};
    // Both positions are tried even when the first is bad, so that judge_paths can report each of
    // them.
    for (int r = 0; r < 2; r++) out->where[r] = kelo_land(s, KELO_FILE_NAMES, ofs[r], bytes[r]);
    // Comes before the test for bad positions, which would otherwise turn a failed read into
    // damage of the store.
    if (out->where[0] == KELO_LANDS_UNREADABLE || out->where[1] == KELO_LANDS_UNREADABLE) {
        out->result = KELO_PATHS_UNREADABLE;
        return;
    }
    if (out->where[0] != KELO_LANDS_ON_RECORD || out->where[1] != KELO_LANDS_ON_RECORD) {
        out->result = KELO_PATHS_BAD;
        return;
    }
    // Each record's path as the pair's local path (wide) and remote path
    // (UTF-8), whichever encoding it was written in: one local and one
    // remote path with the same text share a record.
    std::unique_ptr<name_record> n(new name_record);
    std::string text[2];
    for (int r = 0; r < 2; r++) {
        kelo_decode_name_record(bytes[r], n.get());
        if (n->is_remote == 0) {
            std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
            // Both arguments are evaluated before the string is built, so units is already filled
            // when its text is copied.
            std::basic_string<kelo_wide> w(units.data(), kelo_name_local_path(n.get(), units.data()));
            text[r] = kelo_utf8(w.c_str());
            if (r == 0) out->local = w;
        } else {
            text[r].assign(reinterpret_cast<const char*>(n->name), kelo_name_remote_length(n.get()));
            // Text that does not convert to UTF-16 is emptied, which makes the test below end in a
            // mismatch.
            if (r == 0 && !kelo_utf16_from_utf8(text[r], &out->local)) text[r].clear();
        }
    }
    // The paths are filled in on a mismatch as well, so callers must look at result before using
    // them.
    out->remote = text[1];
    char hh[KELO_KEY_FIELD] = {0};
    // The key is recomputed from the two paths and compared with the record's own. An empty local
    // path or a failed hash counts as a mismatch.
    out->result =
        !text[0].empty() && kelo_path_hash(out->local.c_str(), text[1].c_str(), hh) && kelo_hash_equals(rec->hash, hh)
            ? KELO_PATHS_WHOLE
            : KELO_PATHS_MISMATCH;
}

// Runs the three scans, then builds the report from what they gathered. On a failed read it
// returns before out is touched.
kelo_result kelo_check_store(const kelo_examine_store* s, kelo_progress_step step, void* ctx, kelo_check_report* out)
{
    check c;
    c.s = s;
    c.step = step;
    c.ctx = ctx;
    c.named.assign(static_cast<std::size_t>(kelo_whole_records(s->file[KELO_FILE_DB].size, UPLOAD_RECORD_SIZE)), false);
    c.buf.resize(UPLOAD_RECORD_SIZE);
    // The DB file's notes need to know which records the TOC names.
    const int order[] = {KELO_FILE_TOC, KELO_FILE_DB, KELO_FILE_NAMES};
    int (*each[])(void*, std::int64_t, const unsigned char*) = {on_toc_record, on_db_record, on_name_record};
    for (int k = 0; k < 3; k++) {
        // A file number set by a callback is kept: when a DB read fails during the TOC scan, the
        // DB file is the one reported.
        if (!kelo_is_ok(kelo_each_record(s, order[k], each[k], &c)) && !c.failed) c.failed = order[k] + 1;
        if (c.failed) return kelo_fail(KELO_CANNOT_READ, c.failed - 1);
        if (order[k] == KELO_FILE_TOC) c.first.clear();
    }
    out->faults.clear();
    out->faults_total = 0;
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        listed frame;
        frame_faults(&c, file, &frame);
        const listed& records = c.faults[file];
        out->faults.insert(out->faults.end(), frame.v.begin(), frame.v.end());
        // Frame faults take their places first. With 1 of them, 1000 record faults listed and 5
        // more counted, take is 999, more becomes 6 and the total grows by 1006. The closing
        // KELO_F_NOT_LISTED entry comes on top of the limit and is not in the total.
        std::size_t room = KELO_FINDINGS_LISTED - frame.v.size();
        std::size_t take = records.v.size() < room ? records.v.size() : room;
        out->faults.insert(out->faults.end(), records.v.begin(), records.v.begin() + static_cast<std::ptrdiff_t>(take));
        std::int64_t more = records.more + static_cast<std::int64_t>(records.v.size() - take);
        out->faults_total += static_cast<std::int64_t>(frame.v.size() + records.v.size()) + records.more;
        if (more) {
            kelo_finding m = kelo_make_finding(KELO_F_NOT_LISTED, file, -1);
            m.a = more;
            out->faults.push_back(m);
        }
    }
    out->notes = c.notes.v;
    out->notes_total = static_cast<std::int64_t>(c.notes.v.size()) + c.notes.more;
    if (c.notes.more) {
        // Filed under the DB file, though the count covers the notes of all files; role 1 tells it
        // from the entry for faults.
        kelo_finding m = kelo_make_finding(KELO_F_NOT_LISTED, KELO_FILE_DB, -1);
        m.a = c.notes.more;
        m.role = 1;
        out->notes.push_back(m);
    }
    for (int file = 0; file < KELO_STORE_FILES; file++) out->invalid[file] = c.invalid[file];
    return kelo_ok();
}
