/*
 * Moves records between structs and their file bytes field by field at fixed offsets, so neither
 * struct padding nor the host's byte order reaches a file. The encoders and decoders rest on the
 * put and get helpers and check nothing: a decoder accepts whatever bytes it is given, and the
 * separate validity tests look at the two magic words. The text helpers at the end read fixed-size
 * fields that may lack a terminator, so each stops at the field's end.
 */
#include "records.h"

#include <cstring>

void kelo_put_u32(unsigned char* p, std::uint32_t v)
{
    // Shifts work on the value, not on memory, so the order is the same on every host: DB_MAGIC
    // becomes cc aa ff aa.
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void kelo_put_u64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t kelo_get_u32(const unsigned char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

std::uint64_t kelo_get_u64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

namespace {

void put_i32(unsigned char* p, std::int32_t v)
{
    kelo_put_u32(p, static_cast<std::uint32_t>(v));
}

std::int32_t get_i32(const unsigned char* p)
{
    // Two's complement without relying on an implementation-defined cast.
    std::uint32_t u = kelo_get_u32(p);
    // For 0xffffffff, ~u is 0 and the result -1; for 0x80000000 it is -2147483647 - 1, the lowest
    // value, reached without overflow.
    return u <= 0x7fffffffu ? static_cast<std::int32_t>(u) : -static_cast<std::int32_t>(~u) - 1;
}

} // namespace

void kelo_encode_upload_record(const upload_record* r, unsigned char out[UPLOAD_RECORD_SIZE])
{
    kelo_put_u32(out + UR_ID1, r->id1);
    std::memcpy(out + UR_TAG, r->tag, 4);
    // Copied whole, bytes after the text included: the caller must have filled the entire field,
    // or stray memory would go into the file.
    std::memcpy(out + UR_HASH, r->hash, KELO_KEY_FIELD);
    kelo_put_u64(out + UR_UPLOAD_TIME, r->upload_time);
    kelo_put_u64(out + UR_MOD_TIME, r->mod_time);
    kelo_put_u64(out + UR_FILE_SIZE, r->file_size);
    kelo_put_u64(out + UR_AUX1, r->aux1);
    kelo_put_u64(out + UR_AUX2, r->aux2);
    put_i32(out + UR_LOCAL_NAME_OFS, r->local_name_ofs);
    put_i32(out + UR_REMOTE_NAME_OFS, r->remote_name_ofs);
    std::memcpy(out + UR_END_TAG, r->end_tag, 4);
    kelo_put_u32(out + UR_ID2, r->id2);
}

void kelo_decode_upload_record(const unsigned char in[UPLOAD_RECORD_SIZE], upload_record* r)
{
    r->id1 = kelo_get_u32(in + UR_ID1);
    std::memcpy(r->tag, in + UR_TAG, 4);
    std::memcpy(r->hash, in + UR_HASH, KELO_KEY_FIELD);
    r->upload_time = kelo_get_u64(in + UR_UPLOAD_TIME);
    r->mod_time = kelo_get_u64(in + UR_MOD_TIME);
    r->file_size = kelo_get_u64(in + UR_FILE_SIZE);
    r->aux1 = kelo_get_u64(in + UR_AUX1);
    r->aux2 = kelo_get_u64(in + UR_AUX2);
    r->local_name_ofs = get_i32(in + UR_LOCAL_NAME_OFS);
    r->remote_name_ofs = get_i32(in + UR_REMOTE_NAME_OFS);
    std::memcpy(r->end_tag, in + UR_END_TAG, 4);
    r->id2 = kelo_get_u32(in + UR_ID2);
}

void kelo_encode_toc_record(const toc_record* r, unsigned char out[TOC_RECORD_SIZE])
{
    kelo_put_u32(out + TR_ID1, r->id1);
    std::memcpy(out + TR_TAG, r->tag, 4);
    std::memcpy(out + TR_HASH, r->hash, KELO_KEY_FIELD);
    put_i32(out + TR_DB_OFS, r->db_ofs);
    kelo_put_u32(out + TR_ID2, r->id2);
}

void kelo_decode_toc_record(const unsigned char in[TOC_RECORD_SIZE], toc_record* r)
{
    r->id1 = kelo_get_u32(in + TR_ID1);
    std::memcpy(r->tag, in + TR_TAG, 4);
    std::memcpy(r->hash, in + TR_HASH, KELO_KEY_FIELD);
    r->db_ofs = get_i32(in + TR_DB_OFS);
    r->id2 = kelo_get_u32(in + TR_ID2);
}

void kelo_make_toc_record(const char* key, std::int32_t db_ofs, toc_record* r)
{
    std::memset(r, 0, sizeof *r);
    r->id1 = DB_MAGIC;
    r->id2 = DB_MAGIC;
    std::memcpy(r->tag, "ZZZZ", 4);
    std::size_t n = std::strlen(key);
    // A key of 64 bytes or more fills the field and leaves no NUL, and kelo_hash_equals matches no
    // such field.
    std::memcpy(r->hash, key, n < KELO_KEY_FIELD ? n : KELO_KEY_FIELD);
    r->db_ofs = db_ofs;
}

void kelo_encode_name_record(const name_record* r, unsigned char* out)
{
    kelo_put_u32(out + NR_ID1, r->id1);
    put_i32(out + NR_IS_REMOTE, r->is_remote);
    std::memcpy(out + NR_HASH, r->hash, KELO_KEY_FIELD);
    // Copied as plain bytes whatever is_remote says; reading them as UTF-16 or 8-bit text is left
    // to the two path helpers below.
    std::memcpy(out + NR_NAME, r->name, NAME_FIELD_SIZE);
    kelo_put_u32(out + NR_ID2, r->id2);
}

void kelo_decode_name_record(const unsigned char* in, name_record* r)
{
    r->id1 = kelo_get_u32(in + NR_ID1);
    r->is_remote = get_i32(in + NR_IS_REMOTE);
    std::memcpy(r->hash, in + NR_HASH, KELO_KEY_FIELD);
    std::memcpy(r->name, in + NR_NAME, NAME_FIELD_SIZE);
    r->id2 = kelo_get_u32(in + NR_ID2);
}

int kelo_upload_record_valid(const upload_record* r)
{
    return r->id1 == DB_MAGIC && r->id2 == DB_MAGIC;
}
int kelo_toc_record_valid(const toc_record* r)
{
    return r->id1 == DB_MAGIC && r->id2 == DB_MAGIC;
}
int kelo_name_bytes_valid(const unsigned char* in)
{
    return kelo_record_bytes_valid(in, NAME_RECORD_SIZE);
}

int kelo_name_ends_valid(const unsigned char* head, const unsigned char* id2)
{
    return kelo_get_u32(head) == DB_MAGIC && kelo_get_u32(id2) == DB_MAGIC;
}

int kelo_record_bytes_valid(const unsigned char* bytes, std::size_t record_size)
{
    // Fits all three record types because each ends in id2: offset 124 of 128, 76 of 80, 8268 of
    // 8272.
    return kelo_get_u32(bytes) == DB_MAGIC && kelo_get_u32(bytes + record_size - 4) == DB_MAGIC;
}

int kelo_record_bytes_zero(const unsigned char* bytes, std::size_t record_size)
{
    // An all-zero record fails the magic test too, so it takes this check to tell an empty record
    // from a damaged one.
    for (std::size_t i = 0; i < record_size; i++)
        if (bytes[i]) return 0;
    return 1;
}

int kelo_hash_equals(const char field[KELO_KEY_FIELD], const char* key)
{
    std::size_t n = std::strlen(key);
    if (n >= KELO_KEY_FIELD) return 0;
    // The key's NUL is compared as well, so a field holding "abcd" does not match "abc". The
    // length check above keeps these n + 1 bytes inside the field; what follows the NUL is
    // ignored.
    return std::memcmp(field, key, n + 1) == 0;
}

void kelo_hash_text(const char field[KELO_KEY_FIELD], char out[KELO_KEY_FIELD + 1])
{
    std::memcpy(out, field, KELO_KEY_FIELD);
    out[KELO_KEY_FIELD] = 0;
}

std::size_t kelo_name_local_path(const name_record* r, kelo_wide out[NAME_LOCAL_UNITS])
{
    std::size_t units = 0;
    for (; units < NAME_FIELD_SIZE / 2; units++) {
        // Built low byte first, so 41 00 gives 0x0041 on any host. Only a whole zero unit ends the
        // path, since a single zero byte is half of many ordinary characters.
        kelo_wide u = static_cast<kelo_wide>(r->name[2 * units] | (r->name[2 * units + 1] << 8));
        if (!u) break;
        out[units] = u;
    }
    // Fits even when no terminator was found: the field holds 4098 units and out 4099.
    out[units] = 0;
    return units;
}

std::size_t kelo_name_remote_length(const name_record* r)
{
    std::size_t bytes = 0;
    while (bytes < NAME_FIELD_SIZE && r->name[bytes]) bytes++;
    return bytes;
}

void kelo_hash_wide(const char* key, kelo_wide out[KELO_KEY_FIELD + 1])
{
    std::size_t i = 0;
    // A null key gives an empty string. The cast through unsigned char keeps a byte such as 0xe9
    // from being sign-extended where char is signed.
    for (; key && key[i] && i < KELO_KEY_FIELD; i++)
        out[i] = static_cast<kelo_wide>(static_cast<unsigned char>(key[i]));
    out[i] = 0;
}
