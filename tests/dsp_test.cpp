// Sample codecs and level: byte vectors of the decoders and encoders, round trips of whole
// blocks, level vectors with saturation, and a raised level through the real tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "fixtures.h"

namespace
{

constexpr uint8_t kGuard = 0xA5;  // fills buffers so that a write past the end shows

// ---- Decoding -------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    // Only 2 and 3 appear in the table, so only 16- and 24-bit integer samples are decoded here.
    int32_t bytes_per_sample;
    int32_t channels;
    std::vector<uint8_t> bytes;  // one sample
    int64_t left, right;         // expected working values (right only in stereo)
};

// Values come out on the 24-bit scale. 24-bit bytes are read low byte first and sign-extended from
// the third byte: 56 34 12 gives 0x123456 = 1193046, and 00 00 FF gives -65536. 16-bit samples are
// shifted up by 8 bits: 34 12 gives 0x1234 × 256 = 1192960, and 01 00 gives 256. Full scale in
// either width therefore meets at -8388608.
const DecodeCase kDecodeCases[] = {
    {"Mono24MostNegative", 3, 1, {0x00, 0x00, 0x80}, -8388608, 0},
    {"Mono24Largest", 3, 1, {0xFF, 0xFF, 0x7F}, 8388607, 0},
    {"Mono24MinusOne", 3, 1, {0xFF, 0xFF, 0xFF}, -1, 0},
    {"Mono24One", 3, 1, {0x01, 0x00, 0x00}, 1, 0},
    {"Mono24Mixed", 3, 1, {0x56, 0x34, 0x12}, 1193046, 0},
    {"Mono24HighByteOnly", 3, 1, {0x00, 0x00, 0xFF}, -65536, 0},
    {"Mono16MostNegative", 2, 1, {0x00, 0x80}, -8388608, 0},
    {"Mono16Largest", 2, 1, {0xFF, 0x7F}, 8388352, 0},
    {"Mono16MinusOne", 2, 1, {0xFF, 0xFF}, -256, 0},
    {"Mono16One", 2, 1, {0x01, 0x00}, 256, 0},
    {"Mono16Mixed", 2, 1, {0x34, 0x12}, 1192960, 0},
    {"Stereo16", 2, 2, {0x01, 0x00, 0xFF, 0xFF}, 256, -256},
    {"Stereo24", 3, 2, {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 1, -1},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; each instance runs one row of kDecodeCases.
class DspDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

// The sample is decoded alone and as sample 16 of a 17-sample block (the rest zero), so a
// fault in the stride or in a vectorised tail shows as well.
TEST_P(DspDecodeTest, GivesWorkingValue)
{
    const DecodeCase& c = GetParam();
    const SampleLayout layout{c.bytes_per_sample, c.channels};
    const size_t frame = c.bytes.size();
    // Count 1 checks the sample alone. Count 17 puts it last in a block whose other samples decode
    // from zero bytes.
    for (int64_t count : {1, 17}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> block(frame * static_cast<size_t>(count), 0);
        // The case's bytes fill only the final frame, which starts at frame × (count - 1).
        std::copy(c.bytes.begin(), c.bytes.end(), block.end() - static_cast<ptrdiff_t>(frame));
        // 36 slots cover 17 stereo samples (34 values) plus the slot just past them, which is
        // checked below.
        int64_t values[2 * 18];
        // 77 is a sentinel that neither a zero frame nor any expected value in the table equals,
        // so slots the decoder left alone can be told apart.
        std::fill(std::begin(values), std::end(values), 77);
        DecodeBlock(block.data(), values, layout, count);
        // For stereo with count 17 this is 32, the left value of the last sample. For mono with
        // count 1 it is 0.
        const int64_t last = (count - 1) * c.channels;  // the sample's first value
        EXPECT_EQ(values[last], c.left);
        if (c.channels == 2) {
            EXPECT_EQ(values[last + 1], c.right);
        }
        // Index count × channels is the first slot DecodeBlock must not touch, for example 34 for
        // stereo with count 17.
        EXPECT_EQ(values[count * c.channels], 77);  // nothing past the count
        if (count > 1) {
            // The first value and the one just before the tested sample must both decode from zero
            // frames as 0. This shows earlier samples were decoded rather than skipped or shifted.
            EXPECT_EQ(values[0], 0);
            EXPECT_EQ(values[last - 1], 0);
        }
    }
}
// Each test name's suffix comes from the case's name field, so names must be unique and valid as
// test names.
INSTANTIATE_TEST_SUITE_P(Dsp, DspDecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspDecode, NoCountOrUnsupportedLayoutWritesNothing)
{
    const uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Each row is refused for one reason: a count of zero or below with an accepted width, a width
    // of 1 or 5 bytes, a channel count of 0 or one past kMaxChannels, or a float sample type,
    // which is refused even at 4 bytes.
    struct {
        SampleLayout layout;
        int64_t count;
    } const cases[] = {
        {{2, 1}, 0},
        {{2, 2}, 0},
        {{3, 1}, -1},
        {{4, 2}, -1},
        {{1, 1}, 2},
        {{1, 2}, 2},
        {{5, 1}, 2},
        {{2, 0}, 2},
        {{2, kMaxChannels + 1}, 2},
        {{4, 1, SampleType::kFloat}, 2},  // floats are not working values
        {{2, 1, SampleType::kFloat}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout.bytes_per_sample << "-byte, "
                                        << c.layout.channels << " ch, " << c.count);
        int64_t values[4] = {77, 77, 77, 77};
        DecodeBlock(block, values, c.layout, c.count);
        EXPECT_THAT(values, testing::Each(77));
    }
}

// ---- Encoding -------------------------------------------------------------------------

struct EncodeCase {
    const char* name;
    int32_t bytes_per_sample;
    int32_t channels;
    // Values are at the output scale: 16-bit rows give values in the 16-bit range, not the 24-bit
    // scale that DecodeBlock produces.
    int64_t left, right;
    std::vector<uint8_t> bytes;  // expected
};

// Values outside the width are not clamped; only their low bytes are kept. 40000 is 0x9C40,
// written 40 9C. 32768 becomes 0x8000, the most negative 16-bit value. 10000000 is 0x989680,
// written 80 96 98. -32769 keeps 0x7FFF.
const EncodeCase kEncodeCases[] = {
    {"Mono16MinusOne", 2, 1, -1, 0, {0xFF, 0xFF}},
    {"Mono16Largest", 2, 1, 32767, 0, {0xFF, 0x7F}},
    {"Mono16MostNegative", 2, 1, -32768, 0, {0x00, 0x80}},
    {"Mono16One", 2, 1, 1, 0, {0x01, 0x00}},
    {"Mono16WrapJustAbove", 2, 1, 32768, 0, {0x00, 0x80}},
    {"Mono16Wrap40000", 2, 1, 40000, 0, {0x40, 0x9C}},
    {"Mono16Wrap65534", 2, 1, 65534, 0, {0xFE, 0xFF}},
    {"Mono16WrapJustBelow", 2, 1, -32769, 0, {0xFF, 0x7F}},
    {"Mono24MinusOne", 3, 1, -1, 0, {0xFF, 0xFF, 0xFF}},
    {"Mono24Largest", 3, 1, 8388607, 0, {0xFF, 0xFF, 0x7F}},
    {"Mono24MostNegative", 3, 1, -8388608, 0, {0x00, 0x00, 0x80}},
    {"Mono24Mixed", 3, 1, 1193046, 0, {0x56, 0x34, 0x12}},
    {"Mono24WrapJustAbove", 3, 1, 8388608, 0, {0x00, 0x00, 0x80}},
    {"Mono24Wrap10000000", 3, 1, 10000000, 0, {0x80, 0x96, 0x98}},
    {"Mono24WrapJustBelow", 3, 1, -8388609, 0, {0xFF, 0xFF, 0x7F}},
    {"Stereo16", 2, 2, 1, -1, {0x01, 0x00, 0xFF, 0xFF}},
    {"Stereo24", 3, 2, -1, 1, {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; each instance runs one row of kEncodeCases.
class DspEncodeTest : public testing::TestWithParam<EncodeCase>
{
};

// Written as the second sample of two: the first sample and the bytes after the second
// keep their guard value only where nothing is due.
TEST_P(DspEncodeTest, WritesBytesLowFirst)
{
    const EncodeCase& c = GetParam();
    const size_t frame = c.bytes.size();
    // Sixteen bytes take two frames of the widest case, 24-bit stereo (12 bytes), with 4 guard
    // bytes left after them.
    uint8_t block[16];
    std::memset(block, kGuard, sizeof block);
    int64_t values[4] = {0, 0, 0, 0};  // the first sample is zero
    // Index channels is the first value of the second sample: 1 in mono, 2 in stereo. Index 3
    // below is that sample's right value in stereo.
    values[c.channels] = c.left;
    if (c.channels == 2) {
        values[3] = c.right;
    }
    EncodeBlock(values, block, SampleLayout{c.bytes_per_sample, c.channels}, 2);
    // Expected bytes are one all-zero frame for the first sample, then the case's bytes, then
    // guard up to 16. For 16-bit mono that is 2 zeros, 2 bytes and 12 guard bytes.
    std::vector<uint8_t> expected(frame, 0);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    expected.resize(sizeof block, kGuard);
    EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), expected);
}
INSTANTIATE_TEST_SUITE_P(Dsp, DspEncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspEncode, NoCountOrUnsupportedLayoutWritesNothing)
{
    // One buffer serves every call, so a write by any of them leaves a non-guard byte for the
    // single check at the end.
    uint8_t block[8];
    std::memset(block, kGuard, sizeof block);
    const int64_t values[2] = {1, 1};
    for (int32_t bytes_per_sample : {2, 3}) {
        for (int32_t channels : {1, 2}) {
            for (int64_t count : {0, -1}) {
                EncodeBlock(values, block, SampleLayout{bytes_per_sample, channels}, count);
            }
        }
    }
    // Unsupported layouts are tried with a count of 1, so only the layout can cause the refusal.
    for (SampleLayout layout :
         {SampleLayout{1, 1}, SampleLayout{5, 1}, SampleLayout{2, 0},
          SampleLayout{2, kMaxChannels + 1}, SampleLayout{4, 1, SampleType::kFloat}}) {
        EncodeBlock(values, block, layout, 1);
    }
    EXPECT_THAT(block, testing::Each(kGuard));
}

// Decoding any block and encoding it again gives the same bytes, for every layout; the
// 16-bit path goes back to the 16-bit scale through kScale16 as the level does.
TEST(DspRoundTrip, RandomBlocksComeBackByteForByte)
{
    // A fixed seed makes every run test the same blocks.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t bytes_per_sample : {2, 3}) {
        for (int32_t channels : {1, 2}) {
            const SampleLayout layout{bytes_per_sample, channels};
            // Counts of 1 sample, an odd 15 and a full kBlockSamples block cover both short tails
            // and a whole block.
            for (int64_t count : {int64_t{1}, int64_t{15}, int64_t{kBlockSamples}}) {
                SCOPED_TRACE(testing::Message() << bytes_per_sample << "-byte, " << channels
                                                << " ch, " << count << " samples");
                std::vector<uint8_t> in(static_cast<size_t>(count * FrameBytes(layout)));
                for (uint8_t& b : in) {
                    b = static_cast<uint8_t>(byte(rng));
                }
                // Zero-filled, so the scaling loop below, which runs over every slot, leaves the
                // unused slots at 0.
                std::vector<int64_t> values(kBlockValues);
                // Eight guard bytes past the data catch an encoder that writes beyond count
                // frames.
                std::vector<uint8_t> out(in.size() + 8, kGuard);
                DecodeBlock(in.data(), values.data(), layout, count);
                if (bytes_per_sample == 2) {
                    // Each decoded 16-bit value is the stored value times 256. EncodeBlock takes
                    // 16-bit values at their own scale, as the encode table shows, so they must be
                    // brought back before encoding.
                    for (int64_t& v : values) {
                        v = static_cast<int64_t>(static_cast<double>(v) * kScale16);
                    }
                }
                EncodeBlock(values.data(), out.data(), layout, count);
                // Expected output is the input bytes followed by the untouched guard bytes.
                std::vector<uint8_t> expected = in;
                expected.resize(in.size() + 8, kGuard);
                EXPECT_EQ(out, expected);
            }
        }
    }
}

// ---- Saturation and gain --------------------------------------------------------------

TEST(DspSaturate, TruncatesTowardZeroAndHoldsFullScale)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Saturate16 clamps to -32768..32767 and Saturate24 to -8388608..8388607, both after
    // truncating toward zero. So -2.5 gives -2 and 32767.5 gives 32767. 40000 passes the 24-bit
    // clamp but holds at 32767 for 16 bits. Infinities hold at full scale and NaN gives 0.
    struct {
        double value;
        int32_t expected16;
        int64_t expected24;
    } const cases[] = {
        {0.0, 0, 0},
        {-0.9, 0, 0},
        {0.9, 0, 0},
        {-2.5, -2, -2},
        {32766.99, 32766, 32766},
        {32767.5, 32767, 32767},
        {40000.0, 32767, 40000},
        {-32768.9, -32768, -32768},
        {-40000.0, -32768, -40000},
        {8388607.9, 32767, 8388607},
        {8388608.0, 32767, 8388607},
        {-8388608.9, -32768, -8388608},
        {1e300, 32767, 8388607},
        {-1e300, -32768, -8388608},
        {inf, 32767, 8388607},
        {-inf, -32768, -8388608},
        {nan, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Saturate16(c.value), c.expected16);
        EXPECT_EQ(Saturate24(c.value), c.expected24);
    }
}

// Gain(db) is 10^(db/20): -20 dB gives 0.1, +20 dB gives 10, and 6 dB gives 10^0.3 ≈ 1.99526. 0 dB
// is checked for exactly 1.
TEST(DspGain, IsTenToTheLevelOverTwenty)
{
    EXPECT_EQ(Gain(0.0), 1.0);
    EXPECT_DOUBLE_EQ(Gain(-20.0), 0.1);
    EXPECT_DOUBLE_EQ(Gain(20.0), 10.0);
    EXPECT_NEAR(Gain(6.0), 1.99526, 1e-5);
}

// ---- Level ----------------------------------------------------------------------------

struct LevelCase {
    const char* name;
    // 16 or 24. It selects Pcm16 or Pcm24 for the bytes and gives bits / 8 bytes per sample.
    int32_t bits;
    int32_t channels;
    double level_db;
    std::vector<int32_t> in, out;  // stored sample values, interleaved
};

// Each output is input × Gain(level_db), truncated toward zero, then held at full scale. At -20
// dB, 8388607 × 0.1 = 838860.7 gives 838860, and 1 gives 0. At +20 dB, 4000 gives 40000, held at
// 32767. The tiny cut's gain is just below 1, so 32767 gives 32766 and 3 gives 2. The tiny boost's
// gain is just above 1, so 32767 holds at 32767 and 12345 stays. At 48.1 dB, 129 × 254.097 ≈ 32778
// holds at 32767.
const LevelCase kLevelCases[] = {
    {"Minus20Mono24", 24, 1, -20.0, {8388607, -8388608}, {838860, -838860}},
    {"Minus20Mono16", 16, 1, -20.0, {32767, -32768, 1, -1}, {3276, -3276, 0, 0}},
    {"Plus20Mono16", 16, 1, 20.0, {1, -1, 3000}, {10, -10, 30000}},
    {"Plus20Mono16Saturates", 16, 1, 20.0, {4000, -4000}, {32767, -32768}},
    {"Plus20Mono24", 24, 1, 20.0, {100, -100}, {1000, -1000}},
    {"Plus20Mono24Saturates", 24, 1, 20.0, {1000000, -1000000}, {8388607, -8388608}},
    {"Plus6Mono16Saturates", 16, 1, 6.0, {32767, -32768}, {32767, -32768}},
    {"Plus6Mono24Saturates", 24, 1, 6.0, {8388607, -8388608}, {8388607, -8388608}},
    {"TinyCutMono16", 16, 1, -0.0000001, {32767, -32768, 3, 0, -1}, {32766, -32767, 2, 0, 0}},
    {"TinyCutMono24", 24, 1, -0.0000001, {8388607, -8388608, 0}, {8388606, -8388607, 0}},
    {"Minus20Stereo16", 16, 2, -20.0, {1000, -1000}, {100, -100}},
    {"Plus20Stereo24Saturates", 24, 2, 20.0, {-1000000, 100}, {-8388608, 1000}},
    {"TinyBoostMono16Unchanged",
     16,
     1,
     0.0001,
     {32767, -32768, 1, -1, 12345},
     {32767, -32768, 1, -1, 12345}},
    // 48.1 dB is a gain of 254.097, just inside the largest gain applied.
    {"JustBelowGainLimitMono16", 16, 1, 48.1, {1, -1, 129}, {254, -254, 32767}},
    {"JustBelowGainLimitStereo24", 24, 2, 48.1, {1000, -1000}, {254097, -254097}},
    // A gain of 0, the bottom of the range applied: silence.
    {"MinusInfinityStereo16Silences",
     16,
     2,
     -std::numeric_limits<double>::infinity(),
     {32767, -32768, 1, -1},
     {0, 0, 0, 0}},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; each instance runs one row of kLevelCases.
class DspLevelTest : public testing::TestWithParam<LevelCase>
{
};

TEST_P(DspLevelTest, ScalesInPlace)
{
    const LevelCase& c = GetParam();
    std::vector<uint8_t> block = c.bits == 16 ? Pcm16(c.in) : Pcm24(c.in);
    // Values are interleaved over channels, so Minus20Stereo16's two values make one stereo sample
    // with count 1.
    const int64_t count = static_cast<int64_t>(c.in.size()) / c.channels;
    // One guard byte after the samples must survive the in-place write.
    block.push_back(kGuard);
    ApplyLevel(block.data(), SampleLayout{c.bits / 8, c.channels}, count, c.level_db);
    std::vector<uint8_t> expected = c.bits == 16 ? Pcm16(c.out) : Pcm24(c.out);
    expected.push_back(kGuard);
    EXPECT_EQ(block, expected);
}
INSTANTIATE_TEST_SUITE_P(Dsp, DspLevelTest, testing::ValuesIn(kLevelCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspLevel, UnsupportedLayoutZeroLevelOrNoCountLeavesBlock)
{
    // The block is copied afresh from these eight bytes for each row, so one row's write cannot
    // hide another's.
    const std::vector<uint8_t> original = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // Rows are refused by width (1, 5), channels (33, 0), count (0, -1) or level. 0.0 and -0.0
    // both compare equal to 0, and the block must stay as it was.
    struct {
        int32_t bytes_per_sample, channels;
        int64_t count;
        double level_db;
    } const cases[] = {
        {1, 1, 8, 6.0}, {5, 1, 1, 6.0},  {2, 33, 1, 6.0}, {2, 0, 4, 6.0},
        {2, 1, 0, 6.0}, {3, 2, -1, 6.0}, {2, 2, 2, 0.0},  {3, 1, 2, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes_per_sample << "/" << c.channels << "/" << c.count
                                        << "/" << c.level_db);
        std::vector<uint8_t> block = original;
        ApplyLevel(block.data(), SampleLayout{c.bytes_per_sample, c.channels}, c.count, c.level_db);
        EXPECT_EQ(block, original);
    }
}

// A gain of kMaxLevelGain or more, or none at all (NaN), is never applied: no task level
// reaches it, and the block passes as it is.
TEST(DspLevel, GainOutsideTheAppliedRangeLeavesBlock)
{
    // Six values are three stereo samples, matching the count of 3 passed below, so every value
    // lies inside the call.
    const std::vector<int32_t> values = {1, -1, 129, 32767, -32768, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int32_t bits : {16, 24}) {
        for (double level_db : {48.2, 60.0, 400.0, inf, nan}) {  // 48.2 dB: gain 257.04
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << level_db << " dB");
            const std::vector<uint8_t> original = bits == 16 ? Pcm16(values) : Pcm24(values);
            std::vector<uint8_t> block = original;
            ApplyLevel(block.data(), SampleLayout{bits / 8, 2}, 3, level_db);
            EXPECT_EQ(block, original);
        }
    }
}

// A call of several block lengths with a ragged end: every sample, on both sides of each
// slice boundary, gets the gain; loud ones hold at full scale.
TEST(DspLevel, LongCallsAreScaledSampleBySample)
{
    const double level_db = 9.0;
    // Two full kBlockSamples slices plus a 37-sample tail, so the call crosses two slice
    // boundaries and ends partway into a slice.
    const int64_t count = 2 * kBlockSamples + 37;
    std::mt19937 rng(7);
    for (int32_t bits : {16, 24}) {
        for (int32_t channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " ch");
            const int32_t full = bits == 16 ? 32767 : 8388607;
            // The range includes -full - 1, the most negative stored value.
            std::uniform_int_distribution<int32_t> value(-full - 1, full);
            std::vector<int32_t> in(static_cast<size_t>(count * channels)), out;
            for (int32_t& v : in) {
                v = value(rng);
                // LeveledValue gives each sample's expected result on its own. The block
                // comparison then catches any sample that a slice skipped, doubled or scaled
                // twice.
                out.push_back(LeveledValue(v, bits, level_db));
            }
            std::vector<uint8_t> block = bits == 16 ? Pcm16(in) : Pcm24(in);
            ApplyLevel(block.data(), SampleLayout{bits / 8, channels}, count, level_db);
            EXPECT_EQ(block, bits == 16 ? Pcm16(out) : Pcm24(out));
        }
    }
}

}  // namespace
