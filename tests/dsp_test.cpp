// Sample codecs and level: byte vectors of the decoders and encoders, round trips of whole
// blocks, level vectors with saturation, and a raised level through the real tool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "fixtures.h"

namespace {

constexpr uint8_t kGuard = 0xA5;  // fills buffers so that a write past the end shows

// ---- Decoding -------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    int32_t bytes_per_sample;
    int32_t channels;
    std::vector<uint8_t> bytes;  // one sample
    int64_t left, right;         // expected working values (right only in stereo)
};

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

class DspDecodeTest : public testing::TestWithParam<DecodeCase> {};

// The sample is decoded alone and as sample 16 of a 17-sample block (the rest zero), so a
// fault in the stride or in a vectorised tail shows as well.
TEST_P(DspDecodeTest, GivesWorkingValue)
{
    const DecodeCase& c = GetParam();
    const size_t frame = c.bytes.size();
    for (int64_t count : {1, 17}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> block(frame * static_cast<size_t>(count), 0);
        std::copy(c.bytes.begin(), c.bytes.end(), block.end() - static_cast<ptrdiff_t>(frame));
        int64_t left[18], right[18];
        std::fill(std::begin(left), std::end(left), 77);
        std::fill(std::begin(right), std::end(right), 77);
        if (c.channels == 1) {
            CHAR_TO_NUM32(block.data(), left, c.bytes_per_sample, count);
        } else {
            CHAR_TO_NUM32_STEREO(block.data(), left, right, c.bytes_per_sample, count);
            EXPECT_EQ(right[count - 1], c.right);
            EXPECT_EQ(right[count], 77);
        }
        EXPECT_EQ(left[count - 1], c.left);
        EXPECT_EQ(left[count], 77);  // nothing past the count
        if (count > 1) {
            EXPECT_EQ(left[0], 0);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Dsp, DspDecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspDecode, NoCountOrUnsupportedWidthWritesNothing)
{
    const uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct {
        int32_t bytes_per_sample;
        int64_t count;
    } const cases[] = {{2, 0}, {3, -1}, {1, 2}, {4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes_per_sample << " " << c.count);
        int64_t left[2] = {77, 77}, right[2] = {77, 77};
        CHAR_TO_NUM32(block, left, c.bytes_per_sample, c.count);
        CHAR_TO_NUM32_STEREO(block, right, right, c.bytes_per_sample, c.count);
        EXPECT_EQ(left[0], 77);
        EXPECT_EQ(left[1], 77);
        EXPECT_EQ(right[0], 77);
        EXPECT_EQ(right[1], 77);
    }
}

// ---- Encoding -------------------------------------------------------------------------

struct EncodeCase {
    const char* name;
    int32_t bytes_per_sample;
    int32_t channels;
    int64_t left, right;
    std::vector<uint8_t> bytes;  // expected
};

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

class DspEncodeTest : public testing::TestWithParam<EncodeCase> {};

// Written as the second sample of two: the first sample and the bytes after the second
// keep their guard value only where nothing is due.
TEST_P(DspEncodeTest, WritesBytesLowFirst)
{
    const EncodeCase& c = GetParam();
    const size_t frame = c.bytes.size();
    uint8_t block[16];
    std::memset(block, kGuard, sizeof block);
    int32_t l16[2] = {0, static_cast<int32_t>(c.left)};
    int32_t r16[2] = {0, static_cast<int32_t>(c.right)};
    int64_t l24[2] = {0, c.left};
    int64_t r24[2] = {0, c.right};
    if (c.bytes_per_sample == 2 && c.channels == 1) {
        NUM16MONO_TO_CHAR(l16, block, 2);
    } else if (c.bytes_per_sample == 3 && c.channels == 1) {
        NUM24MONO_TO_CHAR(l24, block, 2);
    } else if (c.bytes_per_sample == 2) {
        NUM16STER_TO_CHAR(l16, r16, block, 2);
    } else {
        NUM24STER_TO_CHAR(l24, r24, block, 2);
    }
    std::vector<uint8_t> expected(frame, 0);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    expected.resize(sizeof block, kGuard);
    EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), expected);
}
INSTANTIATE_TEST_SUITE_P(Dsp, DspEncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspEncode, NoCountWritesNothing)
{
    uint8_t block[6];
    std::memset(block, kGuard, sizeof block);
    const int32_t v16[1] = {1};
    const int64_t v24[1] = {1};
    for (int64_t count : {0, -1}) {
        NUM16MONO_TO_CHAR(v16, block, count);
        NUM24MONO_TO_CHAR(v24, block, count);
        NUM16STER_TO_CHAR(v16, v16, block, count);
        NUM24STER_TO_CHAR(v24, v24, block, count);
    }
    for (uint8_t b : block) {
        EXPECT_EQ(b, kGuard);
    }
}

// Decoding any block and encoding it again gives the same bytes, for every layout; the
// 16-bit path goes back to the 16-bit scale through kScale16 as the level does.
TEST(DspRoundTrip, RandomBlocksComeBackByteForByte)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t bytes_per_sample : {2, 3}) {
        for (int32_t channels : {1, 2}) {
            for (int64_t count : {int64_t{1}, int64_t{15}, int64_t{kBlockSamples}}) {
                SCOPED_TRACE(testing::Message() << bytes_per_sample << "-byte, " << channels
                                                << " ch, " << count << " samples");
                std::vector<uint8_t> in(static_cast<size_t>(count * bytes_per_sample * channels));
                for (uint8_t& b : in) {
                    b = static_cast<uint8_t>(byte(rng));
                }
                std::vector<int64_t> left(kBlockSamples), right(kBlockSamples);
                std::vector<int32_t> left16(kBlockSamples), right16(kBlockSamples);
                std::vector<uint8_t> out(in.size() + 8, kGuard);
                if (channels == 1) {
                    CHAR_TO_NUM32(in.data(), left.data(), bytes_per_sample, count);
                } else {
                    CHAR_TO_NUM32_STEREO(in.data(), left.data(), right.data(), bytes_per_sample,
                                         count);
                }
                for (size_t i = 0; i < static_cast<size_t>(count); i++) {
                    left16[i] = static_cast<int32_t>(static_cast<double>(left[i]) * kScale16);
                    right16[i] = static_cast<int32_t>(static_cast<double>(right[i]) * kScale16);
                }
                if (bytes_per_sample == 2 && channels == 1) {
                    NUM16MONO_TO_CHAR(left16.data(), out.data(), count);
                } else if (bytes_per_sample == 3 && channels == 1) {
                    NUM24MONO_TO_CHAR(left.data(), out.data(), count);
                } else if (bytes_per_sample == 2) {
                    NUM16STER_TO_CHAR(left16.data(), right16.data(), out.data(), count);
                } else {
                    NUM24STER_TO_CHAR(left.data(), right.data(), out.data(), count);
                }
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
    int32_t bits;
    int32_t channels;
    double level_db;
    std::vector<int32_t> in, out;  // stored sample values, interleaved
};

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
    {"TinyBoostMono16Unchanged", 16, 1, 0.0001, {32767, -32768, 1, -1, 12345}, {32767, -32768, 1, -1, 12345}},
};

class DspLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(DspLevelTest, ScalesInPlace)
{
    const LevelCase& c = GetParam();
    std::vector<uint8_t> block = c.bits == 16 ? Pcm16(c.in) : Pcm24(c.in);
    const int64_t count = static_cast<int64_t>(c.in.size()) / c.channels;
    block.push_back(kGuard);
    NewLevel(block.data(), c.bits / 8, c.channels, count, c.level_db);
    std::vector<uint8_t> expected = c.bits == 16 ? Pcm16(c.out) : Pcm24(c.out);
    expected.push_back(kGuard);
    EXPECT_EQ(block, expected);
}
INSTANTIATE_TEST_SUITE_P(Dsp, DspLevelTest, testing::ValuesIn(kLevelCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DspLevel, UnsupportedLayoutZeroLevelOrNoCountLeavesBlock)
{
    const std::vector<uint8_t> original = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    struct {
        int32_t bytes_per_sample, channels;
        int64_t count;
        double level_db;
    } const cases[] = {
        {1, 1, 8, 6.0}, {4, 2, 1, 6.0}, {2, 3, 1, 6.0}, {2, 0, 4, 6.0},
        {2, 1, 0, 6.0}, {3, 2, -1, 6.0}, {2, 2, 2, 0.0}, {3, 1, 2, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes_per_sample << "/" << c.channels << "/"
                                        << c.count << "/" << c.level_db);
        std::vector<uint8_t> block = original;
        NewLevel(block.data(), c.bytes_per_sample, c.channels, c.count, c.level_db);
        EXPECT_EQ(block, original);
    }
}

// A call of several block lengths with a ragged end: every sample, on both sides of each
// slice boundary, gets the gain; loud ones hold at full scale.
TEST(DspLevel, LongCallsAreScaledSampleBySample)
{
    const double level_db = 9.0;
    const double gain = std::pow(10.0, level_db / 20.0);
    const int64_t count = 2 * kBlockSamples + 37;
    std::mt19937 rng(7);
    for (int32_t bits : {16, 24}) {
        for (int32_t channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " ch");
            const int32_t full = bits == 16 ? 32767 : 8388607;
            std::uniform_int_distribution<int32_t> value(-full - 1, full);
            std::vector<int32_t> in(static_cast<size_t>(count * channels)), out;
            for (int32_t& v : in) {
                v = value(rng);
                double scaled = std::trunc(static_cast<double>(v) * gain);
                out.push_back(static_cast<int32_t>(std::fmax(-full - 1.0, std::fmin(full, scaled))));
            }
            std::vector<uint8_t> block = bits == 16 ? Pcm16(in) : Pcm24(in);
            NewLevel(block.data(), bits / 8, channels, count, level_db);
            EXPECT_EQ(block, bits == 16 ? Pcm16(out) : Pcm24(out));
        }
    }
}

}  // namespace

namespace {

// A raised level through the real tool: a full-scale sine at +12 dB comes out clipped at
// full scale, never wrapped into the opposite sign.
TEST(DspLevelRun, RaisedFullScaleSineIsClippedNotWrapped)
{
    const double gain = std::pow(10.0, 12.0 / 20.0);
    const double pi = std::acos(-1.0);
    for (int32_t bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const int32_t channels = bits == 16 ? 1 : 2;
        const int32_t full = bits == 16 ? 32767 : 8388607;
        const int64_t samples = 100;
        std::vector<int32_t> sine, clipped;
        for (int64_t i = 0; i < samples * channels; i++) {
            double v = std::round(full * std::sin(2.0 * pi * static_cast<double>(i) / 50.0));
            sine.push_back(static_cast<int32_t>(v));
            double raised = std::trunc(v * gain);
            clipped.push_back(static_cast<int32_t>(std::fmax(-full - 1.0, std::fmin(full, raised))));
        }
        auto pcm = [&](const std::vector<int32_t>& v) { return bits == 16 ? Pcm16(v) : Pcm24(v); };
        const std::string dir = TempDirForTest();
        WriteAll(dir + "sine.wav", MakeWav(44100, bits, channels, pcm(sine)));
        WriteText(dir + "task.txt", "using_samples\nsrc\tsine.wav\nlvl\t12\ndest\tout.wav\n");
        const DirContents before = Contents(dir);

        ToolRun run = RunTool(dir, "task.txt");
        ExpectOnlyWritten(dir, before, {"out.wav"});

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Reading time values as samples.\n\nRead 1 entries in task file\n\n"
                           "Task 1\tInsert point 0 samples\n\tFile sine.wav\n"
                           "\tRead start 0 samples\n\tRead length 100 samples\n"
                           "\tLevel 12.000 dB\n\tDone\n\n"
                           "Built\tout.wav\n\tLength 100 samples\n\tBits " +
                               std::to_string(bits) + "\n\tChannels " +
                               std::to_string(channels) + "\n\tSample rate 44100\n\n");
        EXPECT_EQ(ReadAll(dir + "out.wav"), MakeWav(44100, bits, channels, pcm(clipped)));
        // The property itself, on the file's bytes: no sample changes sign, and the peaks sit
        // at full scale.
        std::vector<uint8_t> out = ReadAll(dir + "out.wav");
        ASSERT_EQ(out.size(), 44 + sine.size() * static_cast<size_t>(bits / 8));
        int64_t left[100], right[100];
        if (channels == 1) {
            CHAR_TO_NUM32(out.data() + 44, left, bits / 8, samples);
        } else {
            CHAR_TO_NUM32_STEREO(out.data() + 44, left, right, bits / 8, samples);
        }
        const int64_t scale = bits == 16 ? 256 : 1;
        int64_t peaks = 0;
        for (size_t i = 0; i < sine.size(); i++) {
            const size_t sample = i / static_cast<size_t>(channels);
            const int64_t value = i % 2 == 1 && channels == 2 ? right[sample] : left[sample];
            EXPECT_GE(value * sine[i], 0) << "sample value " << i;
            peaks += value == int64_t{full} * scale ? 1 : 0;
        }
        EXPECT_GT(peaks, 0);
    }
}

}  // namespace
