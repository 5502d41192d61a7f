// SHA-1's compression of whole 64-byte blocks: in plain C++, and with the
// processor's SHA instructions where it has them.
#ifndef KELO_SHA1_BLOCKS_H
#define KELO_SHA1_BLOCKS_H

#include <cstddef>
#include <cstdint>

// Runs the compression over `blocks` blocks at data, updating digest (H0..H4).
void sha1_blocks_portable(std::uint32_t* digest, const std::uint8_t* data, std::size_t blocks);

// The same with the processor's SHA instructions. Returns 0, doing nothing,
// where the processor or the build has none.
int sha1_blocks_hardware(std::uint32_t* digest, const std::uint8_t* data, std::size_t blocks);

#endif
