// SPDX-License-Identifier: MIT
// Many records at once: their whole blocks and their closing compressions scheduled into the
// lanes of one lane backend, every record ending as the one-at-a-time operations leave it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "closing.h"
#include "tarvelix_internal.h"

namespace tarvelix {

namespace {

// AddLength for each piece tarvelix_update would cut the bytes into, done on the 64-bit count at
// once: the carry byte keeps the carry out of the last addition.
void add_bytes(HashState* state, std::size_t bytes) {
    std::uint8_t* count_bytes = state->lengthcount + 1;
    std::uint64_t count = std::uint64_t{load32_be(count_bytes)} << 32 | load32_be(count_bytes + 4);
    bool carry = false;
    do {
        const std::size_t piece = std::min(bytes, kPieceBytes);
        const std::uint64_t sum = count + 8 * std::uint64_t{piece};
        carry = sum < count;
        count = sum;
        bytes -= piece;
    } while (bytes > 0);
    store32_be(count_bytes, static_cast<std::uint32_t>(count >> 32));
    store32_be(count_bytes + 4, static_cast<std::uint32_t>(count));
    state->lengthcount[0] = carry ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Feeds

// A feed in a lane: its whole blocks in at most two runs (the block completed from pending bits,
// then the feed's own data), and the bytes after the last whole block, which wait in pending.
struct Lane {
    HashState* state;
    const std::uint8_t* next;  // the next whole block of the current run
    std::size_t blocks;        // whole blocks left in the current run
    const std::uint8_t* then;  // the second run, after the completed block
    std::size_t then_blocks;
    const std::uint8_t* rest;
    std::size_t rest_bytes;
};

// The part of Update before the compressions. Returns false when nothing is left to compress:
// the feed was refused (refused is set) or its bytes only went to pending.
bool start(const Feed& feed, Lane& lane, bool& refused) {
    HashState* state = feed.state;
    // As Update: null data only for no bytes, and only the last call may end inside a byte.
    if ((feed.data == nullptr && feed.bytes != 0) || state->pendingbits % 8 != 0) {
        refused = true;
        return false;
    }
    add_bytes(state, feed.bytes);
    if (feed.bytes == 0) return false;
    const std::size_t length_bytes = block_bytes(state);
    const std::size_t pending_bytes = state->pendingbits / 8;
    if (feed.bytes < length_bytes - pending_bytes) {
        std::memcpy(state->pending + pending_bytes, feed.data, feed.bytes);
        state->pendingbits += static_cast<std::uint32_t>(8 * feed.bytes);
        return false;
    }

    const std::uint8_t* data = feed.data;
    std::size_t bytes = feed.bytes;
    lane.state = state;
    lane.then = nullptr;
    lane.then_blocks = 0;
    if (pending_bytes > 0) {
        // Only the first block can start with pending bytes.
        const std::size_t fill = length_bytes - pending_bytes;
        std::memcpy(state->block, state->pending, pending_bytes);
        std::memcpy(state->block + pending_bytes, data, fill);
        data += fill;
        bytes -= fill;
        state->pendingbits = 0;
        lane.next = state->block;
        lane.blocks = 1;
        lane.then = data;
        lane.then_blocks = bytes / length_bytes;
    } else {
        lane.next = data;
        lane.blocks = bytes / length_bytes;
    }
    lane.rest = data + bytes / length_bytes * length_bytes;
    lane.rest_bytes = bytes % length_bytes;
    return true;
}

// Moves the lane on by blocks whole blocks; false once the feed is done and the lane free.
bool advance(Lane& lane, std::size_t blocks) {
    lane.next += blocks * block_bytes(lane.state);
    lane.blocks -= blocks;
    if (lane.blocks == 0 && lane.then_blocks > 0) {
        lane.next = lane.then;
        lane.blocks = lane.then_blocks;
        lane.then_blocks = 0;
    }
    if (lane.blocks > 0) return true;
    if (lane.rest_bytes > 0) {
        std::memcpy(lane.state->pending, lane.rest, lane.rest_bytes);
        lane.state->pendingbits = static_cast<std::uint32_t>(8 * lane.rest_bytes);
    }
    return false;
}

void finish_alone(const Backend& single, Lane& lane) {
    do {
        single.compress_blocks(lane.state, lane.next, lane.blocks);
    } while (advance(lane, lane.blocks));
}

// The feeds of one digest length, in order. Every step advances all busy lanes by as many blocks
// as the shortest run among them has, then refills the lanes it freed from the next feeds.
void update_length(const LaneBackend& lanes, const Backend& single, std::span<const Feed> feeds,
                   int hashbitlen, bool& refused) {
    const std::size_t capacity = std::min(lanes.max_lanes, kMaxLanes);
    Lane lane[kMaxLanes];
    HashState* states[kMaxLanes];
    const std::uint8_t* data[kMaxLanes];
    std::size_t busy = 0;
    std::size_t next_feed = 0;
    for (;;) {
        while (busy < capacity && next_feed < feeds.size()) {
            const Feed& feed = feeds[next_feed++];
            if (!usable(feed.state) || feed.state->hashbitlen != hashbitlen) continue;
            if (start(feed, lane[busy], refused)) ++busy;
        }
        if (busy == 0) return;
        if (busy < fewest_lanes(lanes, single) && next_feed == feeds.size()) {
            for (std::size_t i = 0; i < busy; ++i)
                finish_alone(single, lane[i]);
            return;
        }
        std::size_t blocks = lane[0].blocks;
        for (std::size_t i = 0; i < busy; ++i) {
            blocks = std::min(blocks, lane[i].blocks);
            states[i] = lane[i].state;
            data[i] = lane[i].next;
        }
        lanes.compress_lanes(states, data, busy, blocks);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < busy; ++i)
            if (advance(lane[i], blocks)) {
                if (kept != i) lane[kept] = lane[i];
                ++kept;
            }
        busy = kept;
    }
}

// ---------------------------------------------------------------------------------------------
// Finishes

// The compression of each record's own block, for close_records, by one lane backend.
struct CompressOwnBlocks {
    const LaneBackend& lanes;
    void operator()(HashState* const* states, std::size_t count) const {
        const std::uint8_t* blocks[kMaxLanes];
        for (std::size_t i = 0; i < count; ++i)
            blocks[i] = states[i]->block;
        lanes.compress_lanes(states, blocks, count, 1);
    }
};

void final_length(const LaneBackend& lanes, const Backend& single, std::span<const Finish> finishes,
                  int hashbitlen, bool& refused) {
    const std::size_t capacity = std::min(lanes.max_lanes, kMaxLanes);
    HashState* states[kMaxLanes];
    std::uint8_t* hashvals[kMaxLanes];
    std::size_t next = 0;
    for (;;) {
        std::size_t count = 0;
        while (count < capacity && next < finishes.size()) {
            const Finish& finish = finishes[next++];
            if (!usable(finish.state) || finish.state->hashbitlen != hashbitlen) continue;
            if (finish.hashval == nullptr) {
                refused = true;
                continue;
            }
            states[count] = finish.state;
            hashvals[count++] = finish.hashval;
        }
        if (count == 0) return;
        if (count < fewest_lanes(lanes, single)) {
            for (std::size_t i = 0; i < count; ++i)
                final_with(single, states[i], hashvals[i]);
        } else {
            with_block_words(hashbitlen, [&](auto n) {
                close_records<n>(states, hashvals, count, CompressOwnBlocks{lanes},
                                 lanes.finish_lanes);
            });
        }
    }
}

// A record as Init leaves it in every field that a whole message, fed in one piece and then
// finished, reads before writing it: the count, the pending bits, the chaining word and the
// first output word (zero until a block is compressed, which decides the padding block). Init
// clears whole buffers besides, a cost that short messages feel (docs/performance.md).
void start_record(HashState& state, int hashbitlen) {
    state.hashbitlen = hashbitlen;
    state.pendingbits = 0;
    std::memset(state.lengthcount, 0, sizeof state.lengthcount);
    state.chainwords[0] = 0;
    state.outwords[0] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The operations

HashReturn update_many_with(const LaneBackend& lanes, const Backend& single,
                            std::span<const Feed> feeds) {
    // Feeds of unusable records are passed over by every length, and refused here.
    bool refused = std::any_of(feeds.begin(), feeds.end(),
                               [](const Feed& feed) { return !usable(feed.state); });
    for (const int hashbitlen : kDigestLengths)
        update_length(lanes, single, feeds, hashbitlen, refused);
    return refused ? HASH_FAIL : HASH_SUCCESS;
}

HashReturn final_many_with(const LaneBackend& lanes, const Backend& single,
                           std::span<const Finish> finishes) {
    bool refused = std::any_of(finishes.begin(), finishes.end(),
                               [](const Finish& finish) { return !usable(finish.state); });
    for (const int hashbitlen : kDigestLengths)
        final_length(lanes, single, finishes, hashbitlen, refused);
    return refused ? HASH_FAIL : HASH_SUCCESS;
}

HashReturn update_many(std::span<const Feed> feeds) {
    return update_many_with(available_lane_backends().back(), available_backends().back(), feeds);
}

HashReturn final_many(std::span<const Finish> finishes) {
    return final_many_with(available_lane_backends().back(), available_backends().back(), finishes);
}

namespace {

// Whether [a, a + a_bytes) and [b, b + b_bytes) share a byte. Compared as addresses, since the
// two may belong to unrelated objects.
bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return a_bytes > 0 && b_bytes > 0 && x < y + b_bytes && y < x + a_bytes;
}

// The digests of messages, checked, to digests one after another. Each group reads all its
// messages before it writes a digest, but a later group would read bytes an earlier one wrote,
// which is why the callers refuse digests that overlap what they read.
void hash_groups(int hashbitlen, std::span<const std::span<const std::uint8_t>> messages,
                 std::uint8_t* digests) {
    const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
    const LaneBackend& lanes = available_lane_backends().back();
    const Backend& single = available_backends().back();
    HashState records[kMaxLanes];
    Feed feeds[kMaxLanes];
    Finish finishes[kMaxLanes];
    for (std::size_t first = 0; first < messages.size(); first += kMaxLanes) {
        const std::size_t count = std::min(kMaxLanes, messages.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& message = messages[first + i];
            start_record(records[i], hashbitlen);
            feeds[i] = {&records[i], message.data(), message.size()};
            finishes[i] = {&records[i], digests + (first + i) * digest_bytes};
        }
        // One digest length: no need to sort the records by length.
        bool refused = false;
        update_length(lanes, single, {feeds, count}, hashbitlen, refused);
        final_length(lanes, single, {finishes, count}, hashbitlen, refused);
    }
}

}  // namespace

HashReturn hash_many(int hashbitlen, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<std::uint8_t> digests) {
    if (!is_digest_length(hashbitlen)) return HASH_BAD_HASHLEN;
    const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
    if (messages.size() > digests.size() / digest_bytes) return HASH_FAIL;
    const std::size_t written = messages.size() * digest_bytes;
    if (overlap(digests.data(), written, messages.data(), messages.size_bytes())) return HASH_FAIL;
    for (const auto& message : messages)
        if ((message.data() == nullptr && !message.empty()) ||
            overlap(digests.data(), written, message.data(), message.size()))
            return HASH_FAIL;
    hash_groups(hashbitlen, messages, digests.data());
    return HASH_SUCCESS;
}

}  // namespace tarvelix

int tarvelix_hash_many(int hashbitlen, const uint8_t* const* messages, const size_t* lengths,
                       size_t count, uint8_t* digests) {
    using namespace tarvelix;
    if (!is_digest_length(hashbitlen)) return HASH_BAD_HASHLEN;
    if (count > 0 && (messages == nullptr || lengths == nullptr || digests == nullptr))
        return HASH_FAIL;
    const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
    if (count > SIZE_MAX / digest_bytes) return HASH_FAIL;
    const std::size_t written = count * digest_bytes;
    if (overlap(digests, written, messages, count * sizeof *messages) ||
        overlap(digests, written, lengths, count * sizeof *lengths))
        return HASH_FAIL;
    for (std::size_t i = 0; i < count; ++i)
        if ((messages[i] == nullptr && lengths[i] != 0) ||
            overlap(digests, written, messages[i], lengths[i]))
            return HASH_FAIL;
    // The spans in fixed groups on the stack: the core never allocates.
    std::span<const std::uint8_t> group[kMaxLanes];
    for (std::size_t first = 0; first < count; first += kMaxLanes) {
        const std::size_t n = std::min(kMaxLanes, count - first);
        for (std::size_t i = 0; i < n; ++i)
            group[i] = {messages[first + i], lengths[first + i]};
        hash_groups(hashbitlen, {group, n}, digests + first * digest_bytes);
    }
    return HASH_SUCCESS;
}
