// The store a developer would otherwise take: SQLite, one table keyed by the
// pair with the same five values, the connection kept open, statements
// prepared once, each call its own autocommit transaction, WAL journal and
// no fsync (synchronous=OFF, like our store).
#ifndef KELO_BENCH_SQLITE_STORE_H
#define KELO_BENCH_SQLITE_STORE_H

#include "KELODesktopDB.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

struct sqlite_store {
    sqlite3* db;
    sqlite3_stmt* save;
    sqlite3_stmt* find;
};

// Opens (creating) the database at path. Returns 1, or 0 with s closed.
int sqlite_store_open(sqlite_store* s, const std::string& path);
void sqlite_store_close(sqlite_store* s);

// Inserts or overwrites the pair's row. Returns 1 when written.
int sqlite_store_save(sqlite_store* s, std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size,
                      std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local, const char* remote);

// As kelo_lookup_upload_record_l: the stored modification time and aux1,
// then the local file's current facts. Returns 1 when found.
int sqlite_store_lookup(sqlite_store* s, const kelo_wide* local, const char* remote, std::uint64_t* mod_time,
                        std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time);

// The same calls on a connection opened for the call and closed after it,
// the rule our library keeps for its files.
int sqlite_once_save(const std::string& path, std::uint64_t upload_time, std::uint64_t mod_time,
                     std::uint64_t file_size, std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local,
                     const char* remote);
int sqlite_once_lookup(const std::string& path, const kelo_wide* local, const char* remote, std::uint64_t* mod_time,
                       std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time);

// Wraps many saves in one transaction, for filling a store quickly.
int sqlite_store_begin(sqlite_store* s);
int sqlite_store_commit(sqlite_store* s);

#endif
