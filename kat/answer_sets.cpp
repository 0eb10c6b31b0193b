// SPDX-License-Identifier: MIT
// The four known-answer sets: their messages, headers and entries.
#include "answer_sets.h"

#include <array>
#include <vector>

#include "prng.h"

namespace tarvelix::kat {

namespace {

// Builds the text of each answer file in memory. make_answer_file picks the builder for the set;
// the short, long and Monte Carlo builders draw message bytes from a ByteStream started at that
// set's seed, while the extremely long one repeats a fixed text. Each then hashes its messages and
// returns header and entries as one string, so nothing here touches the disk. The messages do not
// depend on the digest length: the files of one set differ between lengths only in the heading and
// the MD values.
constexpr std::uint64_t kShortSeed = seed_of("ShortMsg");
constexpr std::uint64_t kLongSeed = seed_of("Long-Msg");
constexpr std::uint64_t kMonteCarloSeed = seed_of("MonteCar");

// Counts lengths 0 to 2047, so the long set's first length, 2048, follows on without a gap. The
// headings spell these figures out as text and must be changed along with the constants.
constexpr std::uint64_t kShortCount = 2048;
constexpr std::uint64_t kLongFirstBits = 2048;
// 263 is 8 * 32 + 7, so Len mod 8 takes all eight values in any eight entries running. The last
// length is 2048 + 263 * 127 = 35449 bits.
constexpr std::uint64_t kLongStepBits = 263;
constexpr std::uint64_t kLongCount = 128;

std::string hex64(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    // Most significant byte first, with shifts of 56, 48 and so on down to 0. Leading zero bytes
    // stay, so the width is fixed.
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return "0x" + hex_text(bytes);
}

// The generator, described so that the messages can be rebuilt from the file alone.
std::string generator_comment(std::uint64_t seed, std::string_view name) {
    // This recipe is fixed text, not derived from ByteStream; if the two drift apart, readers can
    // no longer rebuild the messages.
    return "# The bytes come from the generator splitmix64, one stream for the whole file, with "
           "the\n"
           "# 64-bit state starting at " +
           hex64(seed) + " (the ASCII bytes of \"" + std::string(name) +
           "\"). Each step adds\n"
           "# 0x9E3779B97F4A7C15 to the state, then computes from z = state:\n"
           "#   z = (z XOR (z >> 30)) * 0xBF58476D1CE4E5B9\n"
           "#   z = (z XOR (z >> 27)) * 0x94D049BB133111EB\n"
           "#   output = z XOR (z >> 31)\n"
           "# all modulo 2^64. Each output gives 8 bytes, the most significant first.\n";
}

std::string heading(std::string_view title, int hashbitlen) {
    return "# Tarvelix-1 known answers: " + std::string(title) +
           "\n# Digest length: " + std::to_string(hashbitlen) + " bits\n# Made by " +
           std::string(tool_version()) + "\n#\n";
}

constexpr std::string_view kMessageFormat =
    "# Each entry gives Len, the message length in bits; Msg, the message in hexadecimal,\n"
    "# ceil(Len / 8) bytes (00 when Len = 0); and MD, its digest. When Len is not a multiple\n"
    "# of 8, the message is the high Len mod 8 bits of the last byte, whose unused low bits\n"
    "# are written as zero.\n";

std::string message_entry(std::uint64_t bits, const std::vector<std::uint8_t>& message,
                          int hashbitlen) {
    // Expects message to hold exactly ceil(bits / 8) bytes with the unused low bits already
    // cleared, since the same bytes are both hashed and shown.
    const Digest md = digest_bits(hashbitlen, message, bits);
    std::string shown = bits == 0 ? "00" : hex_text(message);
    return "Len = " + std::to_string(bits) + "\nMsg = " + shown +
           "\nMD = " + md.hex(HexCase::upper) + "\n";
}

// Entries for each length in turn, their messages drawn from one stream.
std::string message_entries(std::uint64_t seed, const std::vector<std::uint64_t>& lengths,
                            int hashbitlen) {
    // A single stream serves all lengths, so order counts: with lengths 0, 1, 2 and up, Len = 9
    // gets the 9th and 10th bytes. Inserting or reordering a length changes the messages after it.
    ByteStream stream(seed);
    std::string text;
    std::vector<std::uint8_t> message;
    for (const std::uint64_t bits : lengths) {
        message.assign(static_cast<std::size_t>((bits + 7) / 8), 0);
        stream.fill(message);
        // For bits % 8 = 3, 0xFF00 >> 3 is 0x1FE0, which the cast cuts to 0xE0: the top three bits
        // stay. Whole-byte lengths must skip this, as the mask would be 0, and for Len = 0 there
        // is no last byte.
        if (bits % 8 != 0) message.back() &= static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
        text += '\n';
        text += message_entry(bits, message, hashbitlen);
    }
    return text;
}

std::string short_file(int hashbitlen) {
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t bits = 0; bits < kShortCount; ++bits)
        lengths.push_back(bits);
    return heading("short messages, Len = 0 to 2047 bits", hashbitlen) +
           std::string(kMessageFormat) + "#\n" + generator_comment(kShortSeed, "ShortMsg") +
           "# The message of each Len takes the next ceil(Len / 8) bytes of the stream, from\n"
           "# Len = 0 up (which takes none); the unused low bits are then cleared.\n" +
           message_entries(kShortSeed, lengths, hashbitlen);
}

std::string long_file(int hashbitlen) {
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t k = 0; k < kLongCount; ++k)
        lengths.push_back(kLongFirstBits + kLongStepBits * k);
    return heading("long messages, Len = 2048 + 263 k bits for k = 0 to 127", hashbitlen) +
           std::string(kMessageFormat) +
           "# The odd step puts the end of the message at every bit offset and every byte\n"
           "# offset within a block.\n#\n" +
           generator_comment(kLongSeed, "Long-Msg") +
           "# The message of each Len takes the next ceil(Len / 8) bytes of the stream, from\n"
           "# k = 0 up; the unused low bits are then cleared.\n" +
           message_entries(kLongSeed, lengths, hashbitlen);
}

std::string extremely_long_file(int hashbitlen) {
    // The text is 64 bytes, so 64 * 2^24 = 2^30 bytes, within the parser's kMaxRepeatBytes.
    const Digest md = digest_repeated(hashbitlen, kRepeatedText, kRepeatCount);
    return heading("an extremely long message, 2^33 bits", hashbitlen) +
           "# The message is Text repeated Repeat times: 2^30 bytes, so its bit count does not\n"
           "# fit in 32 bits. MD is its digest.\n"
           "\nRepeat = " +
           std::to_string(kRepeatCount) + "\nText = " + std::string(kRepeatedText) +
           "\nMD = " + md.hex(HexCase::upper) + "\n";
}

std::string monte_carlo_file(int hashbitlen) {
    std::array<std::uint8_t, kMonteCarloBytes> seed{};
    ByteStream(kMonteCarloSeed).fill(seed);
    std::string text =
        heading("Monte Carlo chain", hashbitlen) +
        "# Starting from Msg = Seed (128 bytes, 1024 bits), each checkpoint j = 0 to 99 runs\n"
        "# 1000 iterations of\n"
        "#   MD = the digest of Msg (all 1024 bits)\n"
        "#   Msg = the first 128 bytes of MD followed by the old Msg\n"
        "# and shows the MD of its 1000th iteration. Msg carries on from one checkpoint to the\n"
        "# next.\n#\n" +
        generator_comment(kMonteCarloSeed, "MonteCar") +
        "# Seed is the first 128 bytes of the stream.\n"
        "\nSeed = " +
        hex_text(seed) + "\n";
    // The chain carries its message from call to call, so checkpoints must be taken once each and
    // in order.
    MonteCarlo chain(seed);
    for (int j = 0; j < kMonteCarloCheckpoints; ++j)
        text += "\nj = " + std::to_string(j) +
                "\nMD = " + chain.next_checkpoint(hashbitlen).hex(HexCase::upper) + "\n";
    return text;
}

}  // namespace

std::string_view tool_version() {
    return "tarvelix-kat " TARVELIX_KAT_VERSION;
}

std::string set_file_name(SetKind kind, int hashbitlen) {
    // The last name also catches any kind not tested above, so a new SetKind needs its own branch.
    const char* stem = kind == SetKind::kShort           ? "ShortMsgKAT_"
                       : kind == SetKind::kLong          ? "LongMsgKAT_"
                       : kind == SetKind::kExtremelyLong ? "ExtremelyLongMsgKAT_"
                                                         : "MonteCarlo_";
    return stem + std::to_string(hashbitlen) + ".txt";
}

std::string make_answer_file(SetKind kind, int hashbitlen) {
    switch (kind) {
        case SetKind::kShort:
            return short_file(hashbitlen);
        case SetKind::kLong:
            return long_file(hashbitlen);
        case SetKind::kExtremelyLong:
            return extremely_long_file(hashbitlen);
        case SetKind::kMonteCarlo:
            return monte_carlo_file(hashbitlen);
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

}  // namespace tarvelix::kat
