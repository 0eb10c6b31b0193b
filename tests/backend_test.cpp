// Every compression backend against the reference: the same record after any run of blocks, the
// same digests through Update and Final.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tarvelix_internal.h"
#include "test_support.h"

namespace tarvelix {
namespace {

using testing::bytes_equal;
using testing::random_bytes;
using testing::random_record;
using testing::random_word;

constexpr Backend kReference{"reference", compress_blocks_reference};

// Each backend of the project, with why it cannot be tested here (nullptr when it can).
// Instruction-set backends are listed on every target, so that their tests show as skipped
// where they are not built rather than being absent.
struct Candidate {
    Backend backend;
    const char* cannot_run;
};

std::vector<Candidate> candidates() {
    std::vector<Candidate> list{{{"portable", compress_blocks_portable}, nullptr}};
#if defined(__x86_64__)
    // Tested wherever the instructions exist, even where dispatch passes it over as slow.
    list.push_back({{"bmi2", compress_blocks_bmi2},
                    __builtin_cpu_supports("bmi2") != 0 ? nullptr : "this processor lacks BMI2"});
#else
    list.push_back({{"bmi2", nullptr}, "the BMI2 backend is built only for x86-64"});
#endif
    return list;
}

void PrintTo(const Candidate& candidate, std::ostream* out) {
    *out << candidate.backend.name;
}

class BackendTest : public ::testing::TestWithParam<Candidate> {
  protected:
    void SetUp() override {
        if (GetParam().cannot_run != nullptr) GTEST_SKIP() << GetParam().cannot_run;
    }
    const Backend& backend() const { return GetParam().backend; }
};

TEST_P(BackendTest, RunsOfBlocksLeaveTheRecordAsTheReferenceDoes) {
    std::mt19937 rng(11);
    for (const int hashbitlen : {224, 256, 384, 512}) {
        const auto length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        for (std::size_t trial = 0; trial < 300; ++trial) {
            // Short runs most of the time, where the first and last block coincide or touch.
            const std::size_t blocks = trial < 40 ? trial % 4 : rng() % 70;
            const auto data = random_bytes(rng, blocks * length_bytes);
            const HashState start = random_record(rng, hashbitlen);
            HashState expected = start, actual = start;
            compress_blocks_reference(&expected, data.data(), blocks);
            backend().compress_blocks(&actual, data.data(), blocks);
            ASSERT_TRUE(bytes_equal(expected, actual))
                << hashbitlen << " bits, " << blocks << " blocks, chainwords[0] "
                << start.chainwords[0];
        }
    }
}

// Final and the pending path compress the record's own block.
TEST_P(BackendTest, CompressesTheRecordsOwnBlock) {
    std::mt19937 rng(12);
    for (const int hashbitlen : {224, 256, 384, 512}) {
        for (int trial = 0; trial < 50; ++trial) {
            HashState expected = random_record(rng, hashbitlen), actual = expected;
            Compress(&expected);
            backend().compress_blocks(&actual, actual.block, 1);
            ASSERT_TRUE(bytes_equal(expected, actual)) << hashbitlen << " bits";
        }
    }
}

// Random messages, cut into random whole-byte calls, the last of which may end inside a byte.
TEST_P(BackendTest, SameDigestsThroughUpdateAndFinal) {
    std::mt19937 rng(13);
    for (const int hashbitlen : {224, 256, 384, 512}) {
        for (std::size_t trial = 0; trial < 200; ++trial) {
            const std::size_t size = trial < 20 ? trial : rng() % 2000;
            const auto message = random_bytes(rng, size + 1);
            std::vector<std::size_t> cuts(rng() % 5);
            for (auto& cut : cuts)
                cut = rng() % (size + 1);
            cuts.push_back(size);
            std::sort(cuts.begin(), cuts.end());
            const std::uint32_t last_bits = rng() % 8;  // in the byte after the whole ones

            HashState expected, actual;
            ASSERT_EQ(Init(&expected, hashbitlen), HASH_SUCCESS);
            ASSERT_EQ(Init(&actual, hashbitlen), HASH_SUCCESS);
            std::size_t at = 0;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                const std::size_t cut = cuts[i];
                const auto bits = static_cast<std::uint32_t>(8 * (cut - at)) +
                                  (i + 1 == cuts.size() ? last_bits : 0);
                ASSERT_EQ(update_with(kReference, &expected, message.data() + at, bits),
                          HASH_SUCCESS);
                ASSERT_EQ(update_with(backend(), &actual, message.data() + at, bits), HASH_SUCCESS);
                ASSERT_TRUE(testing::same_record(expected, actual))
                    << hashbitlen << " bits, size " << size << ", cut at " << cut;
                at = cut;
            }
            std::uint8_t expected_digest[64], actual_digest[64];
            ASSERT_EQ(final_with(kReference, &expected, expected_digest), HASH_SUCCESS);
            ASSERT_EQ(final_with(backend(), &actual, actual_digest), HASH_SUCCESS);
            const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
            ASSERT_EQ(testing::hex({actual_digest, digest_bytes}),
                      testing::hex({expected_digest, digest_bytes}))
                << hashbitlen << " bits, size " << size << " bytes + " << last_bits << " bits";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compiled, BackendTest, ::testing::ValuesIn(candidates()),
                         [](const ::testing::TestParamInfo<Candidate>& param_info) {
                             return std::string(param_info.param.backend.name);
                         });

TEST(Dispatch, ListsTheReferenceFirstAndThePortableBackendEverywhere) {
    const auto backends = available_backends();
    ASSERT_GE(backends.size(), 2u);
    EXPECT_STREQ(backends.front().name, "reference");
    EXPECT_EQ(backends.front().compress_blocks, compress_blocks_reference);
    EXPECT_TRUE(std::any_of(backends.begin(), backends.end(), [](const Backend& b) {
        return b.compress_blocks == compress_blocks_portable;
    }));
    // The choice is made once: every call hands out the same list.
    EXPECT_EQ(available_backends().data(), backends.data());
}

}  // namespace
}  // namespace tarvelix
