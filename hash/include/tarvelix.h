// SPDX-License-Identifier: MIT
/* Tarvelix-1: a hash of 224, 256, 384 or 512 bits over messages counted in bits, for C (C99 and
 * later) and C++ (C++20) alike.
 *
 * Not for security: Tarvelix-1 carries only 32 bits from one block to the next, and each word
 * step is a bijection, so second preimages and collisions can be computed instantly. It detects
 * accidental corruption; it must not be used where someone might forge data (signatures,
 * authentication, integrity against an attacker, password hashing).
 *
 * C++, the common cases:
 *
 *     tarvelix::Digest d = tarvelix::hash(256, "abc");        // d.hex() == "99c9b974..."
 *
 *     tarvelix::Hasher hasher(256);                            // std::invalid_argument if not
 *     hasher.update(piece_one).update(piece_two);              //   224, 256, 384 or 512
 *     tarvelix::Digest digest = hasher.finalize();
 *
 * C, and the three calls of C++ (lengths in bits):
 *
 *     tarvelix_state state;                                    // tarvelix::HashState in C++
 *     uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
 *     tarvelix_init(&state, 256);
 *     tarvelix_update(&state, data, (uint64_t)size * 8);       // any length
 *     tarvelix_final(&state, digest);                          // 32 bytes written
 *
 * The record holds the whole computation, owns no memory and may be copied by value; any number
 * of records may be in use at once, one thread per record. Its fields are shown so callers can
 * place it anywhere; only the library writes them. The library never allocates, prints or
 * touches files.
 *
 * Many messages at once, each with the digest it would get alone (C++; hash_many in C too):
 *
 *     tarvelix::hash_many(256, messages, digests);             // 32 bytes per message
 *     tarvelix::update_many(feeds); tarvelix::final_many(finishes);  // records in flight
 *
 * Sections: export and sizes; the record; the C interface; then, under C++ only, the three-call
 * interface, many messages at once, the digest value, the Hasher and the one-shot. */
#ifndef TARVELIX_H
#define TARVELIX_H

/* The C++ interface is written in C++20 (std::span above all); an older standard would fail deep
 * inside the header, so it stops here with the fix. (MSVC reports its standard in _MSVC_LANG.) */
#if defined(__cplusplus) && (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "tarvelix.h needs C++20 or later in C++: compile with -std=c++20"
#define TARVELIX_CXX_TOO_OLD /* leaves the C++ section out, so that this error stands alone */
#endif

#include <stddef.h>
#include <stdint.h>

/* ---------------------------------------------------------------------------------------------
 * Export and sizes */

/* Marks the public interface. The library is built with every other symbol hidden, so a shared
 * build exports these names and nothing of its internals. On Windows the DLL's exports are the
 * names marked dllexport while it is built; a program needs no mark, as the import library
 * supplies each name, so the same header serves the DLL and the static library. */
#if defined(_WIN32)
#if defined(TARVELIX_BUILDING_LIBRARY)
#define TARVELIX_API __declspec(dllexport)
#else
#define TARVELIX_API
#endif
#elif defined(__GNUC__)
#define TARVELIX_API __attribute__((visibility("default")))
#else
#define TARVELIX_API
#endif

/* The digest lengths are 224, 256, 384 and 512 bits; a digest of hashbitlen bits takes
 * hashbitlen / 8 bytes, at most TARVELIX_MAX_DIGEST_BYTES. */
#define TARVELIX_MIN_DIGEST_BYTES 28
#define TARVELIX_MAX_DIGEST_BYTES 64
#define TARVELIX_DIGEST_BYTES(hashbitlen) ((hashbitlen) / 8)

/* The digest lengths in bits, shortest first, as an initialiser, so that every caller lists
 * them from here:
 *     static const int lengths[TARVELIX_DIGEST_LENGTH_COUNT] = TARVELIX_DIGEST_LENGTHS; */
#define TARVELIX_DIGEST_LENGTHS \
    { 224, 256, 384, 512 }
#define TARVELIX_DIGEST_LENGTH_COUNT 4

/* 1 when hashbitlen is one of the digest lengths (those tarvelix_init accepts), else 0. Inline,
 * so it is the same test in every binding and costs no entry in the library. */
static inline int tarvelix_is_digest_length(int hashbitlen) {
    return hashbitlen == 224 || hashbitlen == 256 || hashbitlen == 384 || hashbitlen == 512;
}

/* Result codes of every operation; the same values as tarvelix::HashReturn. */
#define TARVELIX_SUCCESS 0     /* the operation was done */
#define TARVELIX_FAIL 1        /* a null or unset record, null data for bits or a null */
                               /* buffer, bits after a partial byte, or overlapping */
                               /* buffers */
#define TARVELIX_BAD_HASHLEN 2 /* a digest length other than 224, 256, 384, 512 */

/* ---------------------------------------------------------------------------------------------
 * The record: one struct, named tarvelix_state in C and tarvelix::HashState in C++ (where
 * tarvelix_state is the same type). Its contents are the library's; callers only place it. */

#ifdef __cplusplus
namespace tarvelix {
struct HashState {
#else
typedef struct tarvelix_state {
#endif
    int32_t hashbitlen;      /* 224, 256, 384 or 512; the block is as long as the digest */
    uint8_t pending[64];     /* bits received but not yet compressed, high bits first */
    uint32_t pendingbits;    /* valid bits in pending, always fewer than one block */
    uint8_t block[64];       /* the block Compress reads */
    uint8_t savedblock[64];  /* the block each closing round compresses twice */
    uint8_t lengthcount[9];  /* carry byte, then the 64-bit bit count, big-endian */
    uint32_t outwords[16];   /* result of the latest Compress; the digest after Final */
    uint32_t chainwords[17]; /* chaining words; word 0 carries from block to block */
#ifdef __cplusplus
};
}  // namespace tarvelix
typedef tarvelix::HashState tarvelix_state;
#else
} tarvelix_state;
#endif

/* ---------------------------------------------------------------------------------------------
 * The C interface: one message. Each returns TARVELIX_SUCCESS or the code of its refusal; a
 * refused call changes nothing. One rule for data in every call, C and C++: data is read only
 * for the bits or bytes given, so it may be null when there are none (0 bits, 0 bytes), and
 * null data for any bits is refused with TARVELIX_FAIL. */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a computation of hashbitlen bits in *state. A null state gives TARVELIX_FAIL (before
 * the length is looked at), any length but 224, 256, 384 and 512 TARVELIX_BAD_HASHLEN. A record
 * is reused for the next message by calling this again. */
TARVELIX_API int tarvelix_init(tarvelix_state* state, int hashbitlen);

/* Adds the next databitlen bits of the message, read from the high bit of each byte of data
 * (ceil(databitlen / 8) bytes are read; data may be null for 0 bits). Any length: the 64-bit
 * count may pass 2^32 bits in one call. Every call but the last must pass a whole number of
 * bytes; a call after one that did not is refused with TARVELIX_FAIL (0 bits too), as is null
 * data for any bits. state must be a record
 * that tarvelix_init accepted: a null one, or one whose digest length is not one of the four or
 * whose pending bits fill a block (never set up, or overwritten), is refused with TARVELIX_FAIL
 * and left as it is. */
TARVELIX_API int tarvelix_update(tarvelix_state* state, const uint8_t* data, uint64_t databitlen);

/* Writes the digest, hashbitlen / 8 bytes, to hashval (TARVELIX_FAIL for a null buffer, and for a
 * record tarvelix_update would refuse). The record is spent afterwards: tarvelix_init it again
 * for the next message. */
TARVELIX_API int tarvelix_final(tarvelix_state* state, uint8_t* hashval);

/* Many whole messages of one digest length at once: message i is lengths[i] bytes at
 * messages[i] (which may be null when lengths[i] is 0); its digest, hashbitlen / 8 bytes, goes
 * to digests + i * (hashbitlen / 8). Each digest is byte for byte the one tarvelix_hash gives;
 * the messages advance side by side in SIMD lanes, from the first block to the last closing
 * compression, which pays when many messages are hashed together, short ones most (the figures
 * are in docs/performance.md). The digests, count * (hashbitlen / 8) bytes, must not overlap
 * any message nor the messages and lengths arrays: the messages are read in groups while the
 * digests are written, so such a call is refused. TARVELIX_BAD_HASHLEN for a bad length,
 * TARVELIX_FAIL for null arrays (count > 0), a null message of non-zero length, or digests
 * that overlap what the call reads; nothing is written then. */
TARVELIX_API int tarvelix_hash_many(int hashbitlen, const uint8_t* const* messages,
                                    const size_t* lengths, size_t count, uint8_t* digests);

/* The three calls at once: the digest of the first databitlen bits of data, hashbitlen / 8
 * bytes, to hashval. Refuses as they do: TARVELIX_BAD_HASHLEN for a bad length, TARVELIX_FAIL
 * for null data with bits or a null buffer; hashval is written only on success. */
TARVELIX_API int tarvelix_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen,
                               uint8_t* hashval);

/* The size bytes at bytes as 2 * size hexadecimal digits, no separators, and a terminating zero
 * to text, which holds 2 * size + 1 characters: lower case as checksum lines show digests, upper
 * case where upper is non-zero, as Tarvelix-1 and the known-answer files write them. The one
 * hexadecimal encoder of the project: Digest::hex, to_hex and the bindings call it. */
TARVELIX_API void tarvelix_hex(const uint8_t* bytes, size_t size, char* text, int upper);

#ifdef __cplusplus
}  // extern "C"
#endif

#if defined(__cplusplus) && !defined(TARVELIX_CXX_TOO_OLD)

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvelix {

// ---------------------------------------------------------------------------------------------
// The three-call interface of C++: the same operations on the same record, with HashReturn
// codes and a 32-bit bit count per Update.

enum HashReturn : int { HASH_SUCCESS = 0, HASH_FAIL = 1, HASH_BAD_HASHLEN = 2 };

// The four digest lengths in bits, shortest first.
inline constexpr int kDigestLengths[TARVELIX_DIGEST_LENGTH_COUNT] = TARVELIX_DIGEST_LENGTHS;

// Whether hashbitlen is one of them: the lengths Init accepts.
constexpr bool is_digest_length(int hashbitlen) {
    for (const int length : kDigestLengths)
        if (hashbitlen == length) return true;
    return false;
}

// Starts a computation of hashbitlen bits. A null state gives HASH_FAIL, any length but 224,
// 256, 384 and 512 HASH_BAD_HASHLEN; both leave the record untouched.
TARVELIX_API HashReturn Init(HashState* state, int hashbitlen);

// Adds the next databitlen bits of the message, read from the high bit of each byte of data.
// Every call but the last must pass a whole number of bytes; a call after one that did not is
// refused with HASH_FAIL and changes nothing, as does null data for any bits (null is taken
// for 0 bits) or a record tarvelix_update refuses (null, or not set up by Init). One call
// passes at most
// 2^32 - 1 bits: for more, call tarvelix_update or Hasher::update.
TARVELIX_API HashReturn Update(HashState* state, const std::uint8_t* data,
                               std::uint32_t databitlen);

// Writes the hashbitlen / 8 digest bytes to hashval (HASH_FAIL for a null buffer or a record
// Update refuses). The record is spent afterwards: Init it again for the next message.
TARVELIX_API HashReturn Final(HashState* state, std::uint8_t* hashval);

// ---------------------------------------------------------------------------------------------
// Many messages at once
//
// One message is a strict chain of word steps, bound by the latency of one step. Independent
// messages are independent chains, and a processor with vector units advances many of them in
// the time one takes (SIMD lanes, chosen at run time like the single-message backends; which
// lane backends exist, and what they gain, is told in docs/performance.md). The functions below
// advance many records together. Every record ends exactly as the one-at-a-time calls would leave
// it and every digest is the same, byte for byte; only the speed differs. They pay when many
// messages (or many files) are in flight together; with one or two records they cost what Update
// and Final cost. None of them allocates or keeps anything between calls.

// One record and the next bytes of its message.
struct Feed {
    HashState* state;          // a record Init accepted; at most once in one call
    const std::uint8_t* data;  // bytes bytes of the message; null only for 0 bytes
    std::size_t bytes;         // any count: the record's bit count grows by 8 * bytes
};

// Does what tarvelix_update(feed.state, feed.data, 8 * feed.bytes) does for every feed, advancing
// the records' whole blocks in lanes: a record joins a lane with its first whole block, leaves
// when its bytes end, and the lane it frees goes to the next feed. Feeds may be of any sizes and
// digest lengths, in any order; each record's result is independent of how the feeds are
// grouped or ordered.
//
// A tool hashing many files keeps one record per file in flight, reads the next piece of each
// file into that file's buffer, passes all the pieces in one call, then closes the files that
// ended with final_many and puts new files in their places. In outline:
//
//     // files[i]: a record (Init done) and a buffer, got[i] bytes just read into it
//     for (i in files in flight) feeds.push_back({&files[i].state, files[i].buffer, got[i]});
//     tarvelix::update_many(feeds);
//     for (i in files that reached their end) finishes.push_back({&files[i].state, digest[i]});
//     tarvelix::final_many(finishes);  // then Init the freed records for the next files
//
// Pieces of whole blocks (any multiple of 64 bytes, for example 64 KiB) keep nothing pending,
// and pieces of equal size keep every lane busy to the end of the call; a piece much longer than
// the others runs alone on one chain once the others are done. As many records advance
// together as the chosen lane backend has lanes; more feeds than that are taken in turn. The call
// reads each feed's data only while it runs and keeps no pointer to it: the buffers may be
// refilled as soon as it returns. Records are independent, so different threads may each run
// their own sets at the same time.
//
// Returns HASH_SUCCESS, or HASH_FAIL when some feed was refused as Update refuses it (null data
// for some bytes,
// a record whose last Update ended inside a byte, or one Update refuses outright); a refused
// record is left unchanged, every other feed is done.
TARVELIX_API HashReturn update_many(std::span<const Feed> feeds);

// One record to close and where its digest goes.
struct Finish {
    HashState* state;       // a record Init accepted; at most once in one call
    std::uint8_t* hashval;  // state->hashbitlen / 8 bytes
};

// Does what Final(finish.state, finish.hashval) does for every entry, the closing compressions
// of all the records in lanes (of any digest lengths, in any order). Returns HASH_SUCCESS, or
// HASH_FAIL when some hashval was null or some record is one Final refuses; that record is left
// unchanged, every other entry is done. The records are spent afterwards, as after Final.
TARVELIX_API HashReturn final_many(std::span<const Finish> finishes);

// The digests of many whole messages of one digest length: digest i, hashbitlen / 8 bytes, goes
// to digests[i * hashbitlen / 8]. Each is byte for byte what hash(hashbitlen, messages[i])
// gives, computed in lanes from the first block to the last closing compression: it pays from a
// few dozen messages on, short ones most (the twelve closing compressions are most of their
// cost). Returns HASH_BAD_HASHLEN for a length other than 224, 256, 384 and 512, HASH_FAIL when
// digests is too small, a message of non-zero length has no data, or the digests written
// overlap a message or the messages span (as tarvelix_hash_many); nothing is written then.
TARVELIX_API HashReturn hash_many(int hashbitlen,
                                  std::span<const std::span<const std::uint8_t>> messages,
                                  std::span<std::uint8_t> digests);

// ---------------------------------------------------------------------------------------------
// The digest value: up to 64 bytes held inline, compared by length and bytes.

enum class HexCase { lower, upper };

// Two hexadecimal digits per byte, no separators (tarvelix_hex).
inline std::string to_hex(std::span<const std::uint8_t> bytes,
                          HexCase letter_case = HexCase::lower) {
    std::string text(2 * bytes.size(), '\0');
    // Writes its terminating zero over the string's own.
    tarvelix_hex(bytes.data(), bytes.size(), text.data(), letter_case == HexCase::upper ? 1 : 0);
    return text;
}

class Digest {
  public:
    Digest() = default;
    // The digest whose bytes these are, most significant first, as the C interface writes them:
    // 28, 32, 48 or 64 of them (std::invalid_argument for any other count).
    explicit Digest(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
        if (size_ != 28 && size_ != 32 && size_ != 48 && size_ != 64)
            throw std::invalid_argument(
                "tarvelix::Digest: a digest is 28, 32, 48 or 64 bytes, not " +
                std::to_string(size_));
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }

    // The bytes, most significant first, as the C interface writes them.
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    int bits() const { return static_cast<int>(size_ * 8); }

    // Two hexadecimal digits per byte, no separators: lower case as tarvelixsum prints them,
    // HexCase::upper as Tarvelix-1 does.
    std::string hex(HexCase letter_case = HexCase::lower) const {
        return to_hex(bytes(), letter_case);
    }

    friend bool operator==(const Digest& a, const Digest& b) {
        return a.bytes().size() == b.bytes().size() &&
               std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
    }

  private:
    friend class Hasher;
    std::array<std::uint8_t, TARVELIX_MAX_DIGEST_BYTES> bytes_{};
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Hasher: one message fed in pieces of any size. A plain value on the stack: copy it to hash a
// common prefix once and continue each copy with its own tail.

class Hasher {
  public:
    // std::invalid_argument for a length other than 224, 256, 384 and 512.
    explicit Hasher(int hashbitlen) {
        if (tarvelix_init(&state_, hashbitlen) != TARVELIX_SUCCESS)
            throw std::invalid_argument(
                "tarvelix::Hasher: the digest length must be 224, 256, "
                "384 or 512 bits, not " +
                std::to_string(hashbitlen));
    }

    // Adds whole bytes; any number, empty included.
    Hasher& update(std::span<const std::byte> bytes) {
        return add(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                   std::uint64_t{bytes.size()} * 8);
    }
    Hasher& update(std::span<const std::uint8_t> bytes) { return update(std::as_bytes(bytes)); }
    Hasher& update(std::string_view text) {
        return update(std::as_bytes(std::span(text.data(), text.size())));
    }
    Hasher& update(const void* data, std::size_t size) {
        if (data == nullptr && size != 0)
            throw std::invalid_argument("tarvelix::Hasher::update: null data");
        return update(std::span(static_cast<const std::byte*>(data), size));
    }

    // Adds the first bits of bytes, high bits first: the way to end a message inside a byte.
    // Nothing can be added after a call whose bit count is not a multiple of 8
    // (std::logic_error); a count beyond the bytes given is std::invalid_argument.
    Hasher& update_bits(std::span<const std::byte> bytes, std::uint64_t bits) {
        if (bits / 8 > bytes.size() || (bits / 8 == bytes.size() && bits % 8 != 0))
            throw std::invalid_argument("tarvelix::Hasher::update_bits: more bits than bytes");
        return add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bits);
    }

    // The digest of everything added so far. The Hasher itself is left as it was, so more can
    // be added and finalize called again.
    Digest finalize() const {
        HashState spent = state_;
        Digest digest;
        tarvelix_final(&spent, digest.bytes_.data());
        digest.size_ = TARVELIX_DIGEST_BYTES(static_cast<std::size_t>(state_.hashbitlen));
        return digest;
    }

    // Starts a new message of the same length.
    void reset() { tarvelix_init(&state_, state_.hashbitlen); }

    int bits() const { return state_.hashbitlen; }

  private:
    Hasher& add(const std::uint8_t* data, std::uint64_t bits) {
        if (tarvelix_update(&state_, data, bits) != TARVELIX_SUCCESS)
            throw std::logic_error("tarvelix::Hasher: bits added after a partial byte");
        return *this;
    }

    HashState state_;
};

// ---------------------------------------------------------------------------------------------
// The one-shot: the digest of a whole message in one call (std::invalid_argument for a length
// other than 224, 256, 384 and 512).

inline Digest hash(int hashbitlen, std::span<const std::byte> message) {
    return Hasher(hashbitlen).update(message).finalize();
}
inline Digest hash(int hashbitlen, std::span<const std::uint8_t> message) {
    return Hasher(hashbitlen).update(message).finalize();
}
inline Digest hash(int hashbitlen, std::string_view message) {
    return Hasher(hashbitlen).update(message).finalize();
}

}  // namespace tarvelix

#endif  // __cplusplus

#endif  // TARVELIX_H
