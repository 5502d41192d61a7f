// What the store tests share: the expected bytes of each record, written out
// field by field, and a fixture that knows the store files' paths.
#ifndef KELO_STORE_TEST_UTIL_H
#define KELO_STORE_TEST_UTIL_H

#include "plain_store.h"
#include "key/key.h"
#include "store/store.h"
#include "test_support.h"

#include <cstdint>
#include <string>

inline std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

inline std::string le64(std::uint64_t v)
{
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

const std::string MAGIC("\xCC\xAA\xFF\xAA", 4);

inline std::string zeros(std::size_t n)
{
    return std::string(n, '\0');
}

// A key in its zero-filled 64-byte field.
inline std::string key_field(const std::string& key)
{
    return key + zeros(64 - key.size());
}

inline std::string pair_key(const wstr& local, const std::string& remote)
{
    char hh[64] = {0};
    kelo_path_hash(local.c_str(), remote.c_str(), hh);
    return hh;
}

inline std::string text_key(const std::string& text)
{
    char hh[64] = {0};
    kelo_string_hash(text.c_str(), hh);
    return hh;
}

inline std::string upload_rec(const std::string& key, std::uint64_t upload, std::uint64_t mod, std::uint64_t size,
                              std::uint64_t aux1, std::uint64_t aux2, std::uint32_t local_ofs, std::uint32_t remote_ofs)
{
    return MAGIC + "XXXX" + key_field(key) + le64(upload) + le64(mod) + le64(size) + le64(aux1) + le64(aux2) +
           le32(local_ofs) + le32(remote_ofs) + "YYYY" + MAGIC;
}

inline std::string toc_rec(const std::string& key, std::uint32_t db_ofs)
{
    return MAGIC + "ZZZZ" + key_field(key) + le32(db_ofs) + MAGIC;
}

// A name record holding name (already in its stored bytes, terminator included).
inline std::string name_rec(int is_remote, const std::string& key, const std::string& name_bytes)
{
    return MAGIC + le32(static_cast<std::uint32_t>(is_remote)) + key_field(key) + name_bytes +
           zeros(8196 - name_bytes.size()) + MAGIC;
}

inline std::string utf16le(const wstr& w)
{
    std::string s;
    for (kelo_wide c : w) {
        s += static_cast<char>(c & 0xff);
        s += static_cast<char>((c >> 8) & 0xff);
    }
    return s + zeros(2);
}

inline std::string local_name_rec(const wstr& local)
{
    return name_rec(0, text_key(U8(local)), utf16le(local));
}
inline std::string remote_name_rec(const std::string& remote)
{
    return name_rec(1, text_key(remote), remote + zeros(1));
}

// The position of the first valid name record holding key, or 0.
inline std::int32_t name_record_at(const char* key)
{
    std::int32_t pos = 0;
    kelo_find_name_record(key, -1, &pos);
    return pos;
}

// Stores a path in the names file as a save does (is_remote 0: a wide
// string, 1: UTF-8). Returns its record's position, or 0.
inline std::int32_t store_name(const void* path, int is_remote)
{
    std::int32_t pos = 0;
    kelo_name_append ap = {-1, -1};
    kelo_store_name_record(path, is_remote, nullptr, &pos, -1, &ap);
    kelo_name_append_close(&ap);
    return pos;
}

class Store : public StoreDir {
  public:
    using StoreDir::file;
    std::filesystem::path db() const { return file("KELO_UPLOAD_DB.db"); }
    std::filesystem::path toc() const { return file("KELO_UPLOAD_TOC.db"); }
    std::filesystem::path names() const { return file("KELO_UPLOAD_NAMES.db"); }
    std::filesystem::path dump() const { return file("KELO_UPLOAD_DB.txt"); }
    // A file's path as the log shows it.
    std::string shown(const char* name) const { return U8(wide_path(file(name))); }
    wstr local(const char* name) const { return wide_path(file(name)); }
    // A real local file with the given contents.
    wstr make_local(const char* name, const std::string& contents) const
    {
        write_file(file(name), contents);
        return local(name);
    }
    // The three store files' bytes, to show that a call left them as they were.
    struct files_bytes {
        std::string db, toc, names;
    };
    files_bytes store_bytes() const { return {read_file(db()), read_file(toc()), read_file(names())}; }
    void expect_unchanged(const files_bytes& before, const std::string& what = "") const
    {
        EXPECT_EQ(before.db, read_file(db())) << what << " (KELO_UPLOAD_DB.db)";
        EXPECT_EQ(before.toc, read_file(toc())) << what << " (KELO_UPLOAD_TOC.db)";
        EXPECT_EQ(before.names, read_file(names())) << what << " (KELO_UPLOAD_NAMES.db)";
    }
    // Removes the store files and the dump and empties the log, for the next
    // case of a table.
    void reset_store() const
    {
        for (const char* n : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db", "KELO_UPLOAD_DB.txt"})
            std::filesystem::remove_all(file(n));
        clear_log();
    }
};

// A store and one pair: local path a.txt (no file is made) and remote "/r",
// saved with the upload time, modification time, size and aux2 1, 2, 3, 5.
class OnePair : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        l = local("a.txt");
        k = pair_key(l, "/r");
    }
    int save(std::uint64_t aux1) { return kelo_save_upload_record_for(1, 2, 3, aux1, 5, l.c_str(), "/r"); }
    // The aux1 a lookup finds, or 0.
    std::uint64_t looked_up_aux1()
    {
        std::uint64_t aux = 0;
        return kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, &aux, nullptr, nullptr) ? aux : 0;
    }
    wstr l;
    std::string k;
};

// The pair's record as a lookup finds it holds aux1, and its name positions
// name records holding its two paths, as a fresh save writes them.
inline void expect_found_with_paths(const Store& s, const wstr& local, const char* remote, std::uint64_t aux1,
                                    const std::string& what)
{
    unsigned char out[UPLOAD_RECORD_SIZE] = {0};
    ASSERT_EQ(1, plain_find_record(local.c_str(), remote, out)) << what;
    upload_record r;
    kelo_decode_upload_record(out, &r);
    EXPECT_EQ(aux1, r.aux1) << what;
    const std::string n = read_file(s.names());
    ASSERT_GT(r.local_name_ofs, 0) << what;
    ASSERT_GT(r.remote_name_ofs, 0) << what;
    EXPECT_EQ(local_name_rec(local), n.substr(static_cast<std::size_t>(r.local_name_ofs), 8272)) << what;
    EXPECT_EQ(remote_name_rec(remote), n.substr(static_cast<std::size_t>(r.remote_name_ofs), 8272)) << what;
}

#endif
