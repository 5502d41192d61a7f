/*
 * Reads a whole store file into memory and splits it into a 4-byte header and fixed-size records,
 * counting the records that lack the magic word at either end.
 */
#include "children.h"

#include <fstream>
#include <sstream>

std::uint32_t get32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint64_t get64(const std::string& b, std::size_t at)
{
    return get32(b, at) | (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

store_file read_store_file(const std::string& path, std::size_t record_size)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    store_file f;
    f.size = bytes.size();
    // A file that cannot be opened reads as empty and comes back with no header and no records.
    if (bytes.size() < 4) return f;
    f.header_ok = get32(bytes, 0) == 0xaaffaaccu;
    // With 80-byte records, a file of 170 bytes has 2 records and a tail of 6.
    f.records = (bytes.size() - 4) / record_size;
    f.tail = (bytes.size() - 4) % record_size;
    for (std::size_t r = 0; r < f.records; r++) {
        std::string rec = bytes.substr(4 + r * record_size, record_size);
        if (get32(rec, 0) != 0xaaffaaccu || get32(rec, record_size - 4) != 0xaaffaaccu) f.invalid++;
        f.record_bytes.push_back(rec);
    }
    return f;
}
