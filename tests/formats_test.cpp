// Formats past 16/24-bit stereo: the level change and the mix on 32-bit integers and floats at
// the ends of their ranges, wide layouts through the slices, what is counted as held, the
// header layouts (float, extensible, RF64) read back, and the chunk walk's RF64 sizes, missing
// pad bytes and fallbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "fixtures.h"
#include "wav/wav_internal.h"

namespace
{

constexpr SampleLayout kInt32Mono = {.bytes_per_sample = 4, .channels = 1};
constexpr SampleLayout kFloatMono = {
    .bytes_per_sample = 4, .channels = 1, .sample_type = SampleType::kFloat};
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<int32_t> Int32sOf(const Bytes& b)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        uint32_t u =
            b[i] | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 | uint32_t{b[i + 3]} << 24;
        out.push_back(static_cast<int32_t>(u));
    }
    return out;
}

std::vector<uint32_t> FloatBitsOf(const Bytes& b)
{
    std::vector<uint32_t> out;
    for (int32_t v : Int32sOf(b)) {
        out.push_back(static_cast<uint32_t>(v));
    }
    return out;
}

uint32_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

}  // namespace

// --- Level change and mix at the ends of the ranges ------------------------------------

// +20 dB is a gain of exactly 10 and -20 dB the double nearest 0.1, so every product below is
// worked out by hand; truncation is toward zero, held values stop at -2^31 and 2^31 - 1.
TEST(FormatsLevel, Int32TruncatesAndHoldsAtTheRangeEnds)
{
    struct Case {
        const char* name;
        double level_db;
        std::vector<int32_t> in, out;
        int64_t held_samples;
        double peak;
    };
    const Case cases[] = {
        {"Plus20",
         20.0,
         {100, 214748364, 214748365, -214748364, -214748365, 0, -1},
         {1000, 2147483640, 2147483647, -2147483640, -2147483648, 0, -10},
         2,
         2147483650.0 / 2147483648.0},
        {"Minus20",
         -20.0,
         {2147483647, -2147483648, 1, -1, 19, -19, 0},
         {214748364, -214748364, 0, 0, 1, -1, 0},
         0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = Pcm32(c.in);
        block.push_back(0xA5);  // a guard byte
        Clipping clipping =
            ApplyLevel(block.data(), kInt32Mono, static_cast<int64_t>(c.in.size()), c.level_db);
        EXPECT_EQ(block.back(), 0xA5);
        block.pop_back();
        EXPECT_EQ(Int32sOf(block), c.out);
        EXPECT_EQ(clipping.samples, c.held_samples);
        EXPECT_DOUBLE_EQ(clipping.peak, c.peak);
    }
}

// Float results are (float)(x * gain), never held: the largest float times 10 is infinity,
// NaN stays NaN, subnormals scale exactly, and the sign of zero is kept.
TEST(FormatsLevel, FloatFollowsIeeeArithmeticAndCountsValuesOverFullScale)
{
    const float nan = std::bit_cast<float>(uint32_t{0x7FC00001});
    const float tiny = std::bit_cast<float>(uint32_t{1});  // 2^-149, the smallest subnormal
    struct Case {
        const char* name;
        double level_db;
        std::vector<float> in;
        std::vector<uint32_t> out;
        int64_t over_samples;
    };
    const Case cases[] = {
        {"Plus20",
         20.0,
         {0.5f, -1.0f, kFloatMax, -kFloatMax, kInf, -kInf, tiny, -0.0f, 0.05f},
         {0x40A00000,  // 5.0
          0xC1200000,  // -10.0
          0x7F800000, 0xFF800000, 0x7F800000, 0xFF800000,
          0x0000000A,   // 10 x 2^-149
          0x80000000,   // -0.0
          0x3F000000},  // 0.5000000075 rounds to 0.5
         6},
        {"Minus20",
         -20.0,
         {1.0f, -1.0f, tiny, 10 * tiny, kInf, 0.0f},
         {0x3DCCCCCD,  // 0.1f
          0xBDCCCCCD,  // -0.1f
          0x00000000,  // 2^-149 / 10 rounds to 0
          0x00000001,  // 10 x 2^-149 / 10
          0x7F800000, 0x00000000},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = Float32(c.in);
        Clipping clipping =
            ApplyLevel(block.data(), kFloatMono, static_cast<int64_t>(c.in.size()), c.level_db);
        EXPECT_EQ(FloatBitsOf(block), c.out);
        EXPECT_EQ(clipping.samples, c.over_samples);
        EXPECT_EQ(clipping.peak, std::numeric_limits<double>::infinity());
    }
    // NaN in, NaN out (its payload is the processor's business).
    Bytes block = Float32({nan, -nan});
    EXPECT_EQ(ApplyLevel(block.data(), kFloatMono, 2, -6.0).samples, 0);
    for (uint32_t bits : FloatBitsOf(block)) {
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(bits))) << std::hex << bits;
    }
}

// One mixed sample per case, each with its own pair of gains.
TEST(FormatsMix, Int32AndFloatAtTheRangeEnds)
{
    {
        SCOPED_TRACE("Int32");
        const std::vector<int32_t> d = {2147483647, 2147483647, -2147483648, 2147483647,
                                        3,          -3,         -2147483648};
        const std::vector<int32_t> s = {2147483647, 2147483647, -2147483648, -2147483648, 0, 0, 0};
        const double g_out[] = {0.5, 1.0, 0.75, 1.0, 0.5, 0.5, 1.0};
        const double g_in[] = {0.5, 1.0, 0.75, 1.0, 0.0, 0.0, 0.0};
        const std::vector<int32_t> expected = {2147483647, 2147483647, -2147483648, -1,
                                               1,          -1,         -2147483648};
        Bytes out(d.size() * 4);
        Clipping clipping = MixBlock(Pcm32(d).data(), Pcm32(s).data(), out.data(), {g_out, g_in},
                                     kInt32Mono, static_cast<int64_t>(d.size()));
        EXPECT_EQ(Int32sOf(out), expected);
        EXPECT_EQ(clipping.samples, 2);  // 2^32 - 2 and -3 x 2^30 were held
        EXPECT_DOUBLE_EQ(clipping.peak, 4294967294.0 / 2147483648.0);
    }
    {
        SCOPED_TRACE("Float");
        const float tiny = std::bit_cast<float>(uint32_t{1});
        const std::vector<float> d = {1.0f, 1.0f, kFloatMax, kInf, -0.5f, tiny};
        const std::vector<float> s = {1.0f, 1.0f, kFloatMax, 1.0f, 0.25f, tiny};
        const double g_out[] = {0.5, 1.0, 1.0, 0.0, 1.0, 1.0};
        const double g_in[] = {0.5, 1.0, 1.0, 1.0, 1.0, 1.0};
        Bytes out(d.size() * 4);
        Clipping clipping = MixBlock(Float32(d).data(), Float32(s).data(), out.data(),
                                     {g_out, g_in}, kFloatMono, static_cast<int64_t>(d.size()));
        const std::vector<uint32_t> got = FloatBitsOf(out);
        EXPECT_EQ(got[0], Bits(1.0f));
        EXPECT_EQ(got[1], Bits(2.0f));
        EXPECT_EQ(got[2], Bits(kInf));
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(got[3])));  // infinity times 0
        EXPECT_EQ(got[4], Bits(-0.25f));
        EXPECT_EQ(got[5], 2u);  // 2 x 2^-149
        EXPECT_EQ(clipping.samples, 2);
        EXPECT_EQ(clipping.peak, std::numeric_limits<double>::infinity());
    }
}

// --- Wide layouts ----------------------------------------------------------------------

namespace
{

// The value at byte `at` of a block and back, for the reference below.
double ReadValue(const Bytes& b, size_t at, SampleLayout layout)
{
    uint32_t u = 0;
    for (int i = 0; i < layout.bytes_per_sample; i++) {
        u |= uint32_t{b[at + static_cast<size_t>(i)]} << (8 * i);
    }
    if (layout.sample_type == SampleType::kFloat) {
        return std::bit_cast<float>(u);
    }
    int shift = 32 - 8 * layout.bytes_per_sample;
    return static_cast<double>(static_cast<int32_t>(u << shift) >> shift);
}

void WriteValue(Bytes& b, size_t at, SampleLayout layout, double value)
{
    uint32_t u = layout.sample_type == SampleType::kFloat
                     ? std::bit_cast<uint32_t>(static_cast<float>(value))
                     : static_cast<uint32_t>(static_cast<int32_t>(value));
    for (int i = 0; i < layout.bytes_per_sample; i++) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    }
}

// Loud noise up to full scale (floats a little past it): about one value in five lands
// beyond full scale at +2 dB.
Bytes Noise(SampleLayout layout, int64_t samples)
{
    Bytes b(static_cast<size_t>(samples * FrameBytes(layout)));
    uint64_t state = 12345;
    const bool is_float = layout.sample_type == SampleType::kFloat;
    const double full = is_float ? 1.01 : std::ldexp(1.0, 8 * layout.bytes_per_sample - 1) - 1;
    for (size_t at = 0; at < b.size(); at += static_cast<size_t>(layout.bytes_per_sample)) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        double unit = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        WriteValue(b, at, layout, is_float ? unit * full : std::trunc(unit * full));
    }
    return b;
}

}  // namespace

// Blocks wider than a slice (32 channels: 64 samples a slice; 3 channels: 682) come out as
// the reference gives them value by value, and held samples are counted once however many of
// their channels were held.
TEST(FormatsLevel, WideLayoutsMatchTheReferenceAcrossSlices)
{
    const SampleLayout layouts[] = {
        {.bytes_per_sample = 4, .channels = 32},
        {.bytes_per_sample = 4, .channels = 32, .sample_type = SampleType::kFloat},
        {.bytes_per_sample = 3, .channels = 3},
        {.bytes_per_sample = 2, .channels = 6},
        {.bytes_per_sample = 4, .channels = 7, .sample_type = SampleType::kFloat},
    };
    const int64_t samples = 3 * kBlockSamples + 7;
    for (const SampleLayout& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.bytes_per_sample * 8) + " bits, " +
                     std::to_string(layout.channels) + " channels" +
                     (layout.sample_type == SampleType::kFloat ? ", float" : ""));
        Bytes block = Noise(layout, samples);
        int64_t held = 0;
        Bytes expected = ReferenceLevel(block,
                                        {.bits = layout.bytes_per_sample * 8,
                                         .channels = layout.channels,
                                         .is_float = layout.sample_type == SampleType::kFloat},
                                        2.0, &held);
        Clipping clipping = ApplyLevel(block.data(), layout, samples, 2.0);
        EXPECT_EQ(block, expected);
        EXPECT_EQ(clipping.samples, held);
        EXPECT_GT(held, samples / 10);
        EXPECT_GT(clipping.peak, 1.0);
        EXPECT_LT(clipping.peak, 1.01 * ReferenceGain(2.0));
    }
}

// A crossfade of 32 channels goes through the mix in slices with its gains kept in step.
TEST(FormatsMix, WideLayoutKeepsGainsInStepAcrossSlices)
{
    const SampleLayout layout = {.bytes_per_sample = 4, .channels = 32};
    const int64_t n = kBlockSamples;
    Bytes d = Noise(layout, n);
    Bytes s = Noise(layout, n);
    std::reverse(s.begin(), s.end());
    std::vector<double> g_out(static_cast<size_t>(n));
    std::vector<double> g_in(static_cast<size_t>(n));
    for (size_t i = 0; i < g_out.size(); i++) {
        g_out[i] = 1.0 - static_cast<double>(i) / static_cast<double>(n);
        g_in[i] = 1.0 - g_out[i];
    }
    Bytes out(d.size());
    Clipping clipping =
        MixBlock(d.data(), s.data(), out.data(), {g_out.data(), g_in.data()}, layout, n);
    for (int64_t i = 0; i < n; i++) {
        for (int32_t c = 0; c < layout.channels; c++) {
            size_t at = static_cast<size_t>((i * layout.channels + c) * 4);
            double mixed = std::trunc(ReadValue(d, at, layout) * g_out[static_cast<size_t>(i)] +
                                      ReadValue(s, at, layout) * g_in[static_cast<size_t>(i)]);
            ASSERT_EQ(ReadValue(out, at, layout), mixed) << "sample " << i << " channel " << c;
        }
    }
    EXPECT_EQ(clipping.samples, 0);  // a linear fade of two full-scale signals stays inside
}

// --- Clip counts -----------------------------------------------------------------------

// A sine at -1 dBFS raised by 12 dB peaks 11 dB over full scale: a value is held where
// |sin| > 10^(-11/20), a fraction 1 - (2/pi) asin(10^(-11/20)) (0.818) of a period. The count
// is checked sample by sample against the values themselves, and against that fraction.
TEST(FormatsClipping, SineAtMinus1dBFSRaisedBy12dB)
{
    constexpr int64_t kPeriod = 1000;  // samples
    constexpr int64_t kPeriods = 20;
    const double fraction = 1.0 - 2.0 / std::numbers::pi * std::asin(std::pow(10.0, -11.0 / 20.0));
    const double gain = std::pow(10.0, 12.0 / 20.0);
    for (int32_t bits : {16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const double full = std::ldexp(1.0, bits - 1);
        std::vector<int32_t> sine;
        int64_t held = 0;
        for (int64_t n = 0; n < kPeriod * kPeriods; n++) {
            double v =
                std::round(full * std::pow(10.0, -1.0 / 20.0) *
                           std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / kPeriod));
            sine.push_back(static_cast<int32_t>(v));
            held += v * gain >= full || v * gain <= -full - 1 ? 1 : 0;
        }
        Bytes block = bits == 16 ? Pcm16(sine) : bits == 24 ? Pcm24(sine) : Pcm32(sine);
        const SampleLayout layout = {.bytes_per_sample = bits / 8, .channels = 1};
        Clipping clipping =
            ApplyLevel(block.data(), layout, static_cast<int64_t>(sine.size()), 12.0);
        EXPECT_EQ(clipping.samples, held);
        // Four crossings of the threshold a period, each off by at most one sample.
        EXPECT_NEAR(static_cast<double>(clipping.samples),
                    fraction * static_cast<double>(sine.size()), 4.0 * kPeriods);
        EXPECT_NEAR(20.0 * std::log10(clipping.peak), 11.0, 0.01);
    }
}

// --- Headers ---------------------------------------------------------------------------

namespace
{

const Bytes kPcmGuid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const Bytes kFloatGuid = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct HeaderCase {
    const char* name;
    AudioFormat format;
    int64_t samples;
    Bytes expected;
};

std::vector<HeaderCase> HeaderCases()
{
    const AudioFormat float_stereo = {.sample_rate = 48000,
                                      .channels = 2,
                                      .bits_per_sample = 32,
                                      .sample_type = SampleType::kFloat};
    const AudioFormat int32_stereo = {.sample_rate = 44100, .channels = 2, .bits_per_sample = 32};
    const AudioFormat six24 = {
        .sample_rate = 44100, .channels = 6, .bits_per_sample = 24, .channel_mask = 0x3F};
    const AudioFormat eight_float = {.sample_rate = 96000,
                                     .channels = 8,
                                     .bits_per_sample = 32,
                                     .sample_type = SampleType::kFloat};
    const AudioFormat mono16 = {.sample_rate = 8000, .channels = 1, .bits_per_sample = 16};
    return {
        {"Int32StereoCanonical", int32_stereo, 3,
         Cat({Text("RIFF"), Le(36 + 24, 4), Text("WAVEfmt "), Le(16, 4), Le(1, 2), Le(2, 2),
              Le(44100, 4), Le(352800, 4), Le(8, 2), Le(32, 2), Text("data"), Le(24, 4)})},
        {"FloatStereoWithFact", float_stereo, 10,
         Cat({Text("RIFF"), Le(50 + 80, 4), Text("WAVEfmt "), Le(18, 4), Le(3, 2), Le(2, 2),
              Le(48000, 4), Le(384000, 4), Le(8, 2), Le(32, 2), Le(0, 2), Text("fact"), Le(4, 4),
              Le(10, 4), Text("data"), Le(80, 4)})},
        {"SixChannelsExtensible", six24, 5,
         Cat({Text("RIFF"), Le(60 + 90, 4), Text("WAVEfmt "), Le(40, 4), Le(0xFFFE, 2), Le(6, 2),
              Le(44100, 4), Le(793800, 4), Le(18, 2), Le(24, 2), Le(22, 2), Le(24, 2), Le(0x3F, 4),
              kPcmGuid, Text("data"), Le(90, 4)})},
        {"EightChannelsFloatExtensible", eight_float, 1,
         Cat({Text("RIFF"), Le(72 + 32, 4), Text("WAVEfmt "), Le(40, 4), Le(0xFFFE, 2), Le(8, 2),
              Le(96000, 4), Le(3072000, 4), Le(32, 2), Le(32, 2), Le(22, 2), Le(32, 2), Le(0, 4),
              kFloatGuid, Text("fact"), Le(4, 4), Le(1, 4), Text("data"), Le(32, 4)})},
        // 2 x 2147483629 + 36 = 2^32 - 2: the last length the 32-bit sizes hold.
        {"LargestRiff", mono16, 2147483629,
         Cat({Text("RIFF"), Le(4294967294, 4), Text("WAVEfmt "), Le(16, 4), Le(1, 2), Le(1, 2),
              Le(8000, 4), Le(16000, 4), Le(2, 2), Le(16, 2), Text("data"), Le(4294967258, 4)})},
        // One sample more: RF64, its sizes in the ds64 chunk (RIFF size = 80 - 8 + data).
        {"SmallestRf64", mono16, 2147483630,
         Cat({Text("RF64"), Le(0xFFFFFFFF, 4), Text("WAVEds64"), Le(28, 4), Le(4294967332, 8),
              Le(4294967260, 8), Le(2147483630, 8), Le(0, 4), Text("fmt "), Le(16, 4), Le(1, 2),
              Le(1, 2), Le(8000, 4), Le(16000, 4), Le(2, 2), Le(16, 2), Text("data"),
              Le(0xFFFFFFFF, 4)})},
        // 116 bytes before the audio: 134217728 samples of 32 bytes are 2^32 bytes.
        {"Rf64FloatExtensibleWithFact", eight_float, 134217728, Cat({Text("RF64"),
                                                                     Le(0xFFFFFFFF, 4),
                                                                     Text("WAVEds64"),
                                                                     Le(28, 4),
                                                                     Le(108 + 4294967296, 8),
                                                                     Le(4294967296, 8),
                                                                     Le(134217728, 8),
                                                                     Le(0, 4),
                                                                     Text("fmt "),
                                                                     Le(40, 4),
                                                                     Le(0xFFFE, 2),
                                                                     Le(8, 2),
                                                                     Le(96000, 4),
                                                                     Le(3072000, 4),
                                                                     Le(32, 2),
                                                                     Le(32, 2),
                                                                     Le(22, 2),
                                                                     Le(32, 2),
                                                                     Le(0, 4),
                                                                     kFloatGuid,
                                                                     Text("fact"),
                                                                     Le(4, 4),
                                                                     Le(0xFFFFFFFF, 4),
                                                                     Text("data"),
                                                                     Le(0xFFFFFFFF, 4)})},
    };
}

}  // namespace

// The header bytes for each layout, and the same file read back: format, sample type,
// channel mask and the audio's place.
TEST(FormatsHeader, WritesEachLayoutAndReadsItBack)
{
    const std::string dir = TempDirForTest();
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name + ".wav";
        FILE* header = std::fopen(path.c_str(), "wb");
        ASSERT_NE(header, nullptr);
        WriteHeader(header, path.c_str(), c.format, c.samples);
        ASSERT_EQ(std::fclose(header), 0);
        EXPECT_EQ(ReadAll(path), c.expected);
        EXPECT_EQ(HeaderBytes(c.format, c.samples), static_cast<int64_t>(c.expected.size()));

        // Two samples of audio behind the header; a long header keeps its length.
        Bytes file = c.expected;
        const int64_t frame = c.format.channels * c.format.bits_per_sample / 8;
        for (int64_t i = 0; i < 2 * frame; i++) {
            file.push_back(static_cast<uint8_t>(i + 1));
        }
        WriteAll(path, file);
        SourceFormat read = ReadSourceFormat(path.c_str());
        EXPECT_EQ(read.format.sample_rate, c.format.sample_rate);
        EXPECT_EQ(read.format.channels, c.format.channels);
        EXPECT_EQ(read.format.bits_per_sample, c.format.bits_per_sample);
        EXPECT_EQ(read.format.sample_type, c.format.sample_type);
        EXPECT_EQ(read.format.channel_mask, c.format.channel_mask);
        EXPECT_EQ(read.audio.data_start, static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(read.source_samples, std::min<int64_t>(c.samples, 2));  // declared, or to the end
    }
}

// --- Chunk walk ------------------------------------------------------------------------

namespace
{

const Bytes kAudio = Pcm16({1, 2, 3, 4, 5, 6});  // 12 bytes: 16-bit stereo, 3 samples
const Bytes kFmt = FmtChunk(44100, 16, 2);       // 24 bytes at 12 .. 35 of a RIFF file
const Bytes kTrailer = Chunk("LIST", Text("INFOISFT"));

// A "ds64" chunk's body naming a data size.
Bytes Ds64(int64_t data_bytes)
{
    return Cat({Le(0, 8), Le(data_bytes, 8), Le(0, 8), Le(0, 4)});
}

// An RF64 file: the id, 0xFFFFFFFF for its size, "WAVE" and the chunks.
Bytes Rf64(const char* id, const std::vector<Bytes>& chunks)
{
    Bytes out = Cat({Text(id), Le(0xFFFFFFFF, 4), Text("WAVE")});
    for (const Bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A chunk of odd size written without its pad byte.
Bytes Unpadded(const char* id, const Bytes& body)
{
    Bytes out = Chunk(id, body);
    out.pop_back();
    return out;
}

// A LIST chunk whose title holds the word "data" at an even offset of the file.
const Bytes kTitleList =
    Chunk("LIST", Cat({Text("INFOINAM"), Le(12, 4), Text("a data set"), Bytes{0, 0}}));

struct WalkCase {
    const char* name;
    Bytes bytes;
    int64_t fmt_at;
    int64_t data_start, data_bytes;  // data_start -1: none
};

std::vector<WalkCase> WalkCases()
{
    const Bytes data = Chunk("data", kAudio);
    const Bytes impossible_junk = Chunk("JUNK", Text("abcd"), 0x7FFFFFF0);
    return {
        // RF64: the data size in ds64 (12), not the trailer behind it.
        {"Rf64SizeFromDs64",
         Rf64("RF64", {Chunk("ds64", Ds64(12)), kFmt, Chunk("data", kAudio, 0xFFFFFFFF), kTrailer}),
         48, 80, 12},
        {"Bw64SizeFromDs64",
         Rf64("BW64", {Chunk("ds64", Ds64(12)), kFmt, Chunk("data", kAudio, 0xFFFFFFFF), kTrailer}),
         48, 80, 12},
        // Without a ds64 chunk, 0xFFFFFFFF runs to the end of the file.
        {"Rf64WithoutDs64ToTheEnd", Rf64("RF64", {kFmt, Chunk("data", kAudio, 0xFFFFFFFF)}), 12, 44,
         12},
        // A ds64 size past the end of the file stops at the end.
        {"Rf64Ds64PastTheEnd",
         Rf64("RF64", {Chunk("ds64", Ds64(1000)), kFmt, Chunk("data", kAudio, 0xFFFFFFFF)}), 48, 80,
         12},
        // "junk" of 3 bytes without its pad byte: the padded position (48) holds no chunk
        // head, the unpadded one (47) does.
        {"UnpaddedOddChunk", Riff({kFmt, Unpadded("junk", Text("xyz")), data, kTrailer}), 12, 55,
         12},
        // With its pad byte as it should be, the padded position is taken.
        {"PaddedOddChunk", Riff({kFmt, Chunk("junk", Text("xyz")), data, kTrailer}), 12, 56, 12},
        // Two unpadded chunks in a row, the second after an odd offset.
        {"TwoUnpaddedChunks",
         Riff({kFmt, Unpadded("junk", Text("x")), Unpadded("abc ", Text("12345")), data}), 12, 66,
         12},
        // The last chunk of the file odd and unpadded: the walk is done, nothing to scan.
        // The last chunk odd and unpadded, ending with the file: the walk is done and nothing
        // is scanned for, not even the "fmt " inside it.
        {"UnpaddedAtTheEnd", Riff({data, Unpadded("junk", Text("fmt x"))}), -1, 20, 12},
        // JUNK with an impossible size: the walk cannot pass it and the data chunk behind it
        // is found by the scan from the JUNK chunk on, its audio running to the end of the file.
        {"ImpossibleJunkSize", Riff({kFmt, impossible_junk, data, kTrailer}), 12, 56, 12 + 16},
        // A LIST title with "data" in it is passed by the walk; the walk then fails on the
        // JUNK chunk, and the scan starts there, never inside the LIST.
        {"DataInAPassedListTitle", Riff({kFmt, kTitleList, impossible_junk, data}), 12, 88, 12},
        // The same title and no data chunk after the failure: none, not the title.
        {"OnlyTheTitleHoldsData", Riff({kFmt, kTitleList, impossible_junk}), 12, -1, 0},
        // A walk that passes every chunk without finding data: none, the title not scanned.
        {"WalkDoneWithoutData", Riff({kFmt, kTitleList}), 12, -1, 0},
        // The format chunk missing when the walk fails: scanned for too, from the JUNK on.
        {"FormatBehindTheFailure", Riff({impossible_junk, kFmt, data}), 24, 56, 12},
        // A head cut short: the data chunk found before it is kept.
        {"HeadCutShortAfterData", Cat({Riff({Chunk("LIST", Text("ab")), data}), Text("fmt")}), -1,
         30, 12},
    };
}

}  // namespace

TEST(FormatsChunkWalk, FindsChunksThroughRf64PadsAndFailures)
{
    const std::string dir = TempDirForTest();
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        WriteAll(path, c.bytes);
        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ChunkWalk found;
        FindChunks(file, &found);
        std::fclose(file);
        EXPECT_EQ(found.fmt_at, c.fmt_at);
        EXPECT_EQ(found.audio.data_start, c.data_start);
        if (c.data_start >= 0) {
            EXPECT_EQ(found.audio.data_bytes, c.data_bytes);
        }
    }
}

// An extensible format chunk names integer PCM or float by its whole sub-format GUID; a GUID
// that only begins like theirs is another format.
TEST(FormatsAttributes, ExtensibleSubFormatIsTheWholeGuid)
{
    struct Case {
        const char* name;
        int32_t bits, sub_format;
        uint8_t tail_xor;
        int32_t code;
        SampleType type;
    };
    const Case cases[] = {
        {"Pcm", 24, 1, 0, kFormatPcm, SampleType::kInteger},
        {"Float", 32, 3, 0, kFormatFloat, SampleType::kFloat},
        {"PcmCodeOtherGuid", 24, 1, 0x01, kFormatExtensible, SampleType::kInteger},
        {"FloatCodeOtherGuid", 32, 3, 0x80, kFormatExtensible, SampleType::kInteger},
        {"OtherCode", 16, 2, 0, kFormatExtensible, SampleType::kInteger},
    };
    const std::string dir = TempDirForTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name + ".wav";
        WriteAll(path, Riff({ExtensibleFmtChunk(48000, c.bits, 6, c.sub_format, 0x60F, c.tail_xor),
                             Chunk("data", Bytes(static_cast<size_t>(c.bits / 8 * 6 * 2), 7))}));
        SourceFormat read = ReadSourceFormat(path.c_str());
        EXPECT_EQ(read.format_code, c.code);
        EXPECT_EQ(read.format.sample_type, c.type);
        EXPECT_EQ(read.format.channel_mask, 0x60F);
        EXPECT_EQ(read.format.channels, 6);
        EXPECT_EQ(read.source_samples, 2);
    }
}
