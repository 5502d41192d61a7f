/*
 * Keeps upload records in an SQLite table through two prepared statements that live as long as the
 * connection. Opening creates the table before preparing them, since preparing needs it to exist;
 * a save or lookup then binds its arguments, steps its statement once and resets it for the next
 * call. The once variants run open, one call and close in a row, so they pay for the whole setup
 * each time.
 */
#include "sqlite_store.h"

#include "store/store.h"

namespace {

// Counts bytes, not UTF-16 units, and leaves out the terminator, as sqlite3_bind_text16 expects: a
// two-letter path gives 4.
std::size_t wide_bytes(const kelo_wide* w)
{
    std::size_t n = 0;
    while (w[n]) n++;
    return n * sizeof(kelo_wide);
}

int exec(sqlite_store* s, const char* sql)
{
    return sqlite3_exec(s->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite integers are signed, so a value with the top bit set is stored as negative; the cast back
// in the lookup restores it.
sqlite3_int64 i64(std::uint64_t v)
{
    return static_cast<sqlite3_int64>(v);
}

} // namespace

int sqlite_store_open(sqlite_store* s, const std::string& path)
{
    // Nulled before the first step that can fail, so that closing after a partial open finalizes
    // only what was prepared; SQLite ignores a null statement or connection.
    s->db = nullptr;
    s->save = s->find = nullptr;
    int ok = sqlite3_open(path.c_str(), &s->db) == SQLITE_OK && exec(s, "PRAGMA journal_mode=WAL") &&
             exec(s, "PRAGMA synchronous=OFF") &&
             exec(s, "CREATE TABLE IF NOT EXISTS upload (local TEXT NOT NULL, remote TEXT NOT NULL, "
                     "upload_time INTEGER, mod_time INTEGER, file_size INTEGER, aux1 INTEGER, aux2 INTEGER, "
                     "PRIMARY KEY (local, remote))") &&
             sqlite3_prepare_v2(s->db,
                                "INSERT INTO upload VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (local, remote) "
                                "DO UPDATE SET upload_time = ?3, mod_time = ?4, file_size = ?5, aux1 = ?6, aux2 = ?7",
                                -1, &s->save, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(s->db, "SELECT mod_time, aux1 FROM upload WHERE local = ?1 AND remote = ?2", -1,
                                &s->find, nullptr) == SQLITE_OK;
    if (!ok) sqlite_store_close(s);
    return ok;
}

void sqlite_store_close(sqlite_store* s)
{
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any is left unfinalized.
    sqlite3_finalize(s->save);
    sqlite3_finalize(s->find);
    sqlite3_close(s->db);
    s->db = nullptr;
    s->save = s->find = nullptr;
}

int sqlite_store_save(sqlite_store* s, std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size,
                      std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local, const char* remote)
{
    sqlite3_stmt* st = s->save;
    // Local paths are handed over as UTF-16, as the library gets them.
    sqlite3_bind_text16(st, 1, local, static_cast<int>(wide_bytes(local)), SQLITE_STATIC);
    // SQLITE_STATIC makes SQLite keep the caller's pointers without copying, so both paths must
    // stay unchanged until the step is done. The bindings outlive the reset, but the next call
    // replaces them before it steps.
    sqlite3_bind_text(st, 2, remote, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, i64(upload_time));
    sqlite3_bind_int64(st, 4, i64(mod_time));
    sqlite3_bind_int64(st, 5, i64(file_size));
    sqlite3_bind_int64(st, 6, i64(aux1));
    sqlite3_bind_int64(st, 7, i64(aux2));
    int ok = sqlite3_step(st) == SQLITE_DONE;
    // Without the reset, the next call's binds would be refused, as a stepped statement takes no
    // new values.
    sqlite3_reset(st);
    return ok;
}

int sqlite_store_lookup(sqlite_store* s, const kelo_wide* local, const char* remote, std::uint64_t* mod_time,
                        std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time)
{
    sqlite3_stmt* st = s->find;
    sqlite3_bind_text16(st, 1, local, static_cast<int>(wide_bytes(local)), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, remote, -1, SQLITE_STATIC);
    // The pair is the primary key, so there is at most one row and one step settles it.
    int found = sqlite3_step(st) == SQLITE_ROW;
    if (found) {
        if (mod_time) *mod_time = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
        if (aux1) *aux1 = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
    }
    // Must follow the column reads, which need the current row; it also ends the read transaction
    // that a found row holds open.
    sqlite3_reset(st);
    // The same question about the local file as the library asks.
    if (found) kelo_get_local_file_info(local, cur_mod_time, cur_size);
    return found;
}

int sqlite_store_begin(sqlite_store* s)
{
    // Until the commit, saves on this connection no longer commit one by one. A second BEGIN
    // inside the transaction fails and gives 0.
    return exec(s, "BEGIN");
}
int sqlite_store_commit(sqlite_store* s)
{
    return exec(s, "COMMIT");
}

int sqlite_once_save(const std::string& path, std::uint64_t upload_time, std::uint64_t mod_time,
                     std::uint64_t file_size, std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local,
                     const char* remote)
{
    sqlite_store s;
    // A failed open has already closed s, so nothing is left to release.
    if (!sqlite_store_open(&s, path)) return 0;
    int ok = sqlite_store_save(&s, upload_time, mod_time, file_size, aux1, aux2, local, remote);
    sqlite_store_close(&s);
    return ok;
}

int sqlite_once_lookup(const std::string& path, const kelo_wide* local, const char* remote, std::uint64_t* mod_time,
                       std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time)
{
    sqlite_store s;
    // Opening creates what is absent, so even a lookup leaves a database behind.
    if (!sqlite_store_open(&s, path)) return 0;
    int found = sqlite_store_lookup(&s, local, remote, mod_time, aux1, cur_size, cur_mod_time);
    sqlite_store_close(&s);
    return found;
}
