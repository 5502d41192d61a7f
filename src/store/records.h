// The three store records and the frame of the store files, encoded
// explicitly as little-endian bytes so that every platform writes and reads
// the same files. A record is valid when its first and last word are
// DB_MAGIC; nothing else in it is trusted.
#ifndef KELO_RECORDS_H
#define KELO_RECORDS_H

#include "key/key.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

const std::uint32_t DB_MAGIC = 0xaaffaaccu;

// Every store file starts with DB_MAGIC; records follow from here on, so the
// position 0 never names a record.
const std::int32_t DB_HEADER_SIZE = 4;
const std::int32_t DB_FIRST_RECORD = 4;
// Positions are signed 32-bit: no record may begin beyond this.
const std::int64_t DB_MAX_POSITION = 2147483647;
// What a scan reads at once, at most: sequential reads this large go at the
// disk's speed, and a buffer this small comes from the C library's heap; a
// larger one is mapped afresh (glibc: from 128 KiB), and the system copied
// into such a buffer three to four times slower here.
const std::size_t SCAN_BLOCK_BYTES = 120 * 1024;

// upload_record: one per local/remote pair, in the DB file.
const std::size_t UPLOAD_RECORD_SIZE = 128;
// The last position of an upload record: none may reach the lock byte, which
// Windows would refuse to write while a reader holds the lock.
const std::int64_t DB_LAST_UPLOAD_POSITION = PLAT_LOCK_BYTE - static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
const std::size_t UR_ID1 = 0;
const std::size_t UR_TAG = 4;
const std::size_t UR_HASH = 8;
const std::size_t UR_UPLOAD_TIME = 72;
const std::size_t UR_MOD_TIME = 80;
const std::size_t UR_FILE_SIZE = 88;
const std::size_t UR_AUX1 = 96;
const std::size_t UR_AUX2 = 104;
const std::size_t UR_LOCAL_NAME_OFS = 112;
const std::size_t UR_REMOTE_NAME_OFS = 116;
const std::size_t UR_END_TAG = 120;
const std::size_t UR_ID2 = 124;
static_assert(UR_HASH == UR_TAG + 4 && UR_UPLOAD_TIME == UR_HASH + KELO_KEY_FIELD, "upload_record hash");
static_assert(UR_MOD_TIME == UR_UPLOAD_TIME + 8 && UR_FILE_SIZE == UR_MOD_TIME + 8, "upload_record times");
static_assert(UR_AUX1 == UR_FILE_SIZE + 8 && UR_AUX2 == UR_AUX1 + 8, "upload_record aux");
static_assert(UR_LOCAL_NAME_OFS == UR_AUX2 + 8 && UR_REMOTE_NAME_OFS == UR_LOCAL_NAME_OFS + 4, "upload_record names");
static_assert(UR_END_TAG == UR_REMOTE_NAME_OFS + 4 && UR_ID2 == UR_END_TAG + 4, "upload_record tail");
static_assert(UR_ID2 + 4 == UPLOAD_RECORD_SIZE, "upload_record is 128 bytes");

// toc_record: maps a key to its upload record's position, in the TOC file.
const std::size_t TOC_RECORD_SIZE = 80;
const std::size_t TR_ID1 = 0;
const std::size_t TR_TAG = 4;
const std::size_t TR_HASH = 8;
const std::size_t TR_DB_OFS = 72;
const std::size_t TR_ID2 = 76;
static_assert(TR_HASH == TR_TAG + 4 && TR_DB_OFS == TR_HASH + KELO_KEY_FIELD, "toc_record hash");
static_assert(TR_ID2 == TR_DB_OFS + 4 && TR_ID2 + 4 == TOC_RECORD_SIZE, "toc_record is 80 bytes");

// name_record: one path, in the names file.
const std::size_t NAME_RECORD_SIZE = 8272;
const std::size_t NAME_FIELD_SIZE = 8196;
// At most this many path bytes are stored, so the field always ends in zeros.
const std::size_t NAME_MAX_BYTES = 8192;
const std::size_t NR_ID1 = 0;
const std::size_t NR_IS_REMOTE = 4;
const std::size_t NR_HASH = 8;
const std::size_t NR_NAME = 72;
const std::size_t NR_ID2 = 8268;
static_assert(NR_HASH == NR_IS_REMOTE + 4 && NR_NAME == NR_HASH + KELO_KEY_FIELD, "name_record hash");
static_assert(NR_ID2 == NR_NAME + NAME_FIELD_SIZE && NR_ID2 + 4 == NAME_RECORD_SIZE, "name_record is 8272 bytes");
static_assert(NAME_MAX_BYTES + 4 == NAME_FIELD_SIZE, "name field keeps four zero bytes");

struct upload_record {
    std::uint32_t id1;
    char tag[4];
    char hash[KELO_KEY_FIELD];
    std::uint64_t upload_time;
    std::uint64_t mod_time;
    std::uint64_t file_size;
    std::uint64_t aux1;
    std::uint64_t aux2;
    std::int32_t local_name_ofs;
    std::int32_t remote_name_ofs;
    char end_tag[4];
    std::uint32_t id2;
};

struct toc_record {
    std::uint32_t id1;
    char tag[4];
    char hash[KELO_KEY_FIELD];
    std::int32_t db_ofs;
    std::uint32_t id2;
};

struct name_record {
    std::uint32_t id1;
    std::int32_t is_remote;
    char hash[KELO_KEY_FIELD];
    unsigned char name[NAME_FIELD_SIZE];
    std::uint32_t id2;
};

// Little-endian helpers.
void kelo_put_u32(unsigned char* p, std::uint32_t v);
void kelo_put_u64(unsigned char* p, std::uint64_t v);
std::uint32_t kelo_get_u32(const unsigned char* p);
std::uint64_t kelo_get_u64(const unsigned char* p);

// Encoders fill every byte of out; decoders read every field of in.
void kelo_encode_upload_record(const upload_record* r, unsigned char out[UPLOAD_RECORD_SIZE]);
void kelo_decode_upload_record(const unsigned char in[UPLOAD_RECORD_SIZE], upload_record* r);
void kelo_encode_toc_record(const toc_record* r, unsigned char out[TOC_RECORD_SIZE]);
void kelo_decode_toc_record(const unsigned char in[TOC_RECORD_SIZE], toc_record* r);
// A valid TOC record mapping key (a text of at most KELO_KEY_FIELD bytes; the
// rest of the field is zero) to db_ofs.
void kelo_make_toc_record(const char* key, std::int32_t db_ofs, toc_record* r);
void kelo_encode_name_record(const name_record* r, unsigned char* out);
void kelo_decode_name_record(const unsigned char* in, name_record* r);

// 1 when both magic words are DB_MAGIC.
int kelo_upload_record_valid(const upload_record* r);
int kelo_toc_record_valid(const toc_record* r);
// The same of a name record's bytes as read, without decoding its name.
int kelo_name_bytes_valid(const unsigned char* in);
// The same test on a name record's first word and last word (id2), read apart.
int kelo_name_ends_valid(const unsigned char* head, const unsigned char* id2);
// The same of record_size bytes read as a record of any of the three files.
int kelo_record_bytes_valid(const unsigned char* bytes, std::size_t record_size);
// 1 when all record_size bytes are zero: a record that holds nothing.
int kelo_record_bytes_zero(const unsigned char* bytes, std::size_t record_size);

// 1 when a 64-byte hash field read from a file holds exactly key. The field
// need not be terminated: one without a NUL within 64 bytes matches nothing.
int kelo_hash_equals(const char field[KELO_KEY_FIELD], const char* key);

// 1 when a 64-byte hash field holds a terminated text. One without a NUL
// (all 64 bytes text, or the text run on into other bytes) is damage: no
// key's, whatever its first bytes say.
inline int kelo_hash_field_ended(const char field[KELO_KEY_FIELD])
{
    return std::memchr(field, 0, KELO_KEY_FIELD) != nullptr;
}

// Copies a 64-byte hash field into out as a terminated text.
void kelo_hash_text(const char field[KELO_KEY_FIELD], char out[KELO_KEY_FIELD + 1]);

// The path in a name record's name field, which ends at its terminator or at
// the end of the field. As a local path: UTF-16 units copied into out, which
// holds NAME_LOCAL_UNITS units, terminated; returns the units without the
// terminator. As a remote path: the number of 8-bit bytes before the end.
const std::size_t NAME_LOCAL_UNITS = NAME_FIELD_SIZE / 2 + 1;
std::size_t kelo_name_local_path(const name_record* r, kelo_wide out[NAME_LOCAL_UNITS]);
std::size_t kelo_name_remote_length(const name_record* r);

// A key (ASCII) as a wide string, for messages that show it with "%s".
void kelo_hash_wide(const char* key, kelo_wide out[KELO_KEY_FIELD + 1]);

#endif
