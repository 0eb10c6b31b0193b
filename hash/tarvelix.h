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

#include <cstddef>
#include <cstdint>
#include <span>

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

// =============================================================================================
// Many messages at once
//
// One message is a strict chain of word steps, bound by the latency of one step. Independent
// messages are independent chains, and a processor with vector units advances 8 to 64 of them in
// the time one takes (SIMD lanes, chosen at run time like the single-message backends). The
// functions below feed many records together. Every record ends exactly as the one-at-a-time
// calls would leave it and every digest is the same, byte for byte; only the speed differs.
// They pay when many messages (or many files) are in flight together: with one record they
// cost what Update and Final cost.

// One record and the next bytes of its message.
struct Feed {
    HashState* state;          // a record Init accepted; at most once in one call
    const std::uint8_t* data;  // bytes bytes of the message; never null, even for 0 bytes
    std::size_t bytes;         // any count: the record's bit count grows by 8 * bytes
};

// Does what Update(feed.state, feed.data, 8 * feed.bytes) does for every feed (in pieces of
// 2^29 - 1 bytes where the count would not fit 32 bits), advancing the records' whole blocks
// in lanes: a record joins a lane with its first whole block, leaves when its bytes end, and the
// lane it frees goes to the next feed. Feeds may be of any sizes and digest lengths, in any
// order; the calls are independent of how the feeds are grouped or ordered.
//
// A tool hashing many files keeps one record per file in flight, reads the next piece of each
// file into that file's buffer, passes all the pieces in one call, then finishes the files that
// ended with final_many and puts new files in their places. Pieces of whole blocks (any multiple
// of 64 bytes, for example 64 KiB) keep nothing pending and run fastest. In outline:
//
//     // files[i] has a record (Init done), a buffer, and got = bytes just read into it
//     for (i in files in flight) feeds.push_back({&files[i].state, files[i].buffer, got[i]});
//     tarvelix::update_many(feeds);
//     for (i in files that reached their end) finishes.push_back({&files[i].state, digest[i]});
//     tarvelix::final_many(finishes);  // then Init the freed records for the next files
//
// The call reads each feed's data only while it runs and keeps no pointer to it: the buffers
// may be refilled as soon as it returns. Records are independent, so different threads may each
// run their own sets at the same time.
//
// Returns HASH_SUCCESS, or HASH_FAIL when some feed was refused as Update refuses it (null data,
// or a record whose last Update ended inside a byte); a refused record is left unchanged, every
// other feed is done.
HashReturn update_many(std::span<const Feed> feeds);

// One record to close and where its digest goes.
struct Finish {
    HashState* state;       // a record Init accepted; at most once in one call
    std::uint8_t* hashval;  // state->hashbitlen / 8 bytes
};

// Does what Final(finish.state, finish.hashval) does for every entry, the twelve closing
// compressions of all the records in lanes. Returns HASH_SUCCESS, or HASH_FAIL when some hashval
// was null; that record is left unchanged, every other entry is done.
HashReturn final_many(std::span<const Finish> finishes);

// The digests of many whole messages of one digest length: digest i, hashbitlen / 8 bytes, goes
// to digests[i * hashbitlen / 8]. The same bytes as Init, one Update with the whole message and
// Final for each message, in lanes from the first block to the last closing compression; pays
// from a few dozen messages on, short ones most (the twelve closing compressions are most of
// their cost). Returns HASH_BAD_HASHLEN for a length other than 224, 256, 384 and 512, HASH_FAIL
// when digests is too small or a message of non-zero length has no data; nothing is written then.
HashReturn hash_many(int hashbitlen, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<std::uint8_t> digests);

}  // namespace tarvelix

// The C form of hash_many: count messages, message i being lengths[i] bytes at messages[i]
// (which may be null when lengths[i] is 0), digests count * hashbitlen / 8 bytes. Returns 0, 1
// or 2 as hash_many does.
extern "C" int tarvelix_hash_many(int hashbitlen, const std::uint8_t* const* messages,
                                  const std::size_t* lengths, std::size_t count,
                                  std::uint8_t* digests);
