// Tarvelix-1: a hash of 224, 256, 384 or 512 bits over messages counted in bits.
//
//     tarvelix::HashState state;
//     tarvelix::Init(&state, 256);
//     tarvelix::Update(&state, data, byte_count * 8);
//     std::uint8_t digest[32];
//     tarvelix::Final(&state, digest);
//
// The record holds the whole computation, owns no memory and may be copied by value; any number
// of records may be in use at once, one thread per record. Its fields are shown so callers can
// place it anywhere; only the core writes them.
#pragma once

#include <cstdint>

namespace tarvelix {

struct HashState {
    std::int32_t hashbitlen;       // 224, 256, 384 or 512; the block is as long as the digest
    std::uint8_t pending[64];      // bits received but not yet compressed, high bits first
    std::uint32_t pendingbits;     // valid bits in pending, always fewer than one block
    std::uint8_t block[64];        // the block Compress reads
    std::uint8_t savedblock[64];   // the block each closing round compresses twice
    std::uint8_t lengthcount[9];   // carry byte, then the 64-bit bit count, big-endian
    std::uint32_t outwords[16];    // result of the latest Compress; the digest after Final
    std::uint32_t chainwords[17];  // chaining words; word 0 carries from block to block
};

enum HashReturn : int { HASH_SUCCESS = 0, HASH_FAIL = 1, HASH_BAD_HASHLEN = 2 };

// Starts a computation of hashbitlen bits. A null state gives HASH_FAIL, any length but 224,
// 256, 384 and 512 HASH_BAD_HASHLEN; both leave the record untouched.
HashReturn Init(HashState* state, int hashbitlen);

// Adds the next databitlen bits of the message, read from the high bit of each byte of data.
// Every call but the last must pass a whole number of bytes; a call after one that did not is
// refused with HASH_FAIL and changes nothing, as does null data.
HashReturn Update(HashState* state, const std::uint8_t* data, std::uint32_t databitlen);

// Writes the hashbitlen / 8 digest bytes to hashval (HASH_FAIL for a null buffer). The record is
// spent afterwards: Init it again for the next message.
HashReturn Final(HashState* state, std::uint8_t* hashval);

}  // namespace tarvelix
