// Format conversion: sample depth and type, channel counts, dithered rounding, and rate
// conversion through the converted source reader, on WAV files written by each test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/convert.h"
#include "dsp/dsp.h"
#include "fixtures.h"
#include "wav/convert_reader.h"
#include "wav/wav.h"
#include "wav/wav_internal.h"

namespace
{

AudioFormat Format(int32_t rate, int32_t bits, int32_t channels,
                   SampleType type = SampleType::kInteger)
{
    return {
        .sample_rate = rate, .channels = channels, .bits_per_sample = bits, .sample_type = type};
}

// What one converted read gave.
struct Converted {
    std::vector<uint8_t> bytes;
    Clipping clipping;
};

struct ReadCase {
    AudioFormat to;
    bool dither = false;
    uint64_t seed = 0;
    int64_t start = 0;
    int64_t count = 0;
};

// Reads converted samples [start, start + count) of the WAV file at `path`, in pieces of
// `piece` samples so that block and call edges fall inside the run.
Converted ReadRegion(const std::string& path, const ReadCase& c, int64_t piece = 1000)
{
    SourceFormat source = ReadSourceFormat(path.c_str());
    FILE* file = OpenSource(path.c_str());
    EXPECT_NE(file, nullptr);
    ConvertedReader reader;
    Converted result;
    bool started =
        StartConvertedRead(&reader, {.file = file, .path = path.c_str(), .format = source},
                           {.to = c.to, .dither = c.dither, .dither_seed = c.seed}, c.start);
    EXPECT_TRUE(started);
    int64_t frame_bytes = FrameBytes(LayoutOf(c.to));
    result.bytes.assign(static_cast<size_t>(c.count * frame_bytes), 0xA5);
    for (int64_t done = 0; started && done < c.count; done += piece) {
        int64_t n = std::min(piece, c.count - done);
        EXPECT_TRUE(
            ReadConverted(reader, result.bytes.data() + done * frame_bytes, n, &result.clipping));
    }
    std::fclose(file);
    return result;
}

// The whole file at its own rate converted.
Converted ReadAllConverted(const std::string& path, const ReadCase& c)
{
    SourceFormat source = ReadSourceFormat(path.c_str());
    ReadCase all = c;
    all.count = ConvertedSourceLength(source, c.to.sample_rate);
    return ReadRegion(path, all);
}

// --- Sample depth and type ---------------------------------------------------------------

struct DepthCase {
    const char* name;
    std::vector<uint8_t> source;  // a whole WAV file, mono, 48 kHz
    AudioFormat to;
    std::vector<uint8_t> expected;
    int64_t held_samples;
};

// Each value worked by hand; ties round to even.
const DepthCase kDepthCases[] = {
    // 16 to 24: times 256. 0x1234 -> 0x123400.
    {"Widen16To24", MakeWav(48000, 16, 1, Pcm16({0x1234, -1, 32767, -32768})), Format(48000, 24, 1),
     Pcm24({0x123400, -256, 0x7FFF00, -8388608}), 0},
    // 16 to 32: times 65536.
    {"Widen16To32", MakeWav(48000, 16, 1, Pcm16({1, -32768, 32767})), Format(48000, 32, 1),
     Pcm32({65536, INT32_MIN, 0x7FFF0000}), 0},
    // 24 to 32: times 256.
    {"Widen24To32", MakeWav(48000, 24, 1, Pcm24({-1, 8388607, 0x000001})), Format(48000, 32, 1),
     Pcm32({-256, 0x7FFFFF00, 256}), 0},
    // Integer to float: x / 2^(bits - 1).
    {"Int16ToFloat", MakeWav(48000, 16, 1, Pcm16({16384, -32768, 1, 0})),
     Format(48000, 32, 1, SampleType::kFloat), Float32({0.5f, -1.0f, 0x1p-15f, 0.0f}), 0},
    {"Int24ToFloat", MakeWav(48000, 24, 1, Pcm24({1, -8388608, 0x600000})),
     Format(48000, 32, 1, SampleType::kFloat), Float32({0x1p-23f, -1.0f, 0.75f}), 0},
    // 24 to 16: / 256, rounded; 0x123480 is 4660.5 (even: 4660), 0x123580 is 4661.5 (4662).
    // 8388607 / 256 = 32767.996 rounds to 32768 and is held at 32767.
    {"Narrow24To16",
     MakeWav(48000, 24, 1, Pcm24({0x123480, 0x123580, 0x12347F, 8388607, -8388608, -129, -128})),
     Format(48000, 16, 1), Pcm16({4660, 4662, 4660, 32767, -32768, -1, 0}), 1},
    // 32 to 24: / 256; 0x7FFFFFFF rounds to 8388608, held.
    {"Narrow32To24", MakeWav(48000, 32, 1, Pcm32({0x7FFFFFFF, INT32_MIN, 0x180, 0x17F})),
     Format(48000, 24, 1), Pcm24({8388607, -8388608, 2, 1}), 1},
    // Float to 16: * 32768; 1.0 and 2.0 held at 32767, -inf at -32768, NaN silent.
    {"FloatTo16", FloatWav(48000, 1, {0.5f, -1.0f, 1.0f, 2.0f, -INFINITY, NAN, 0x1p-16f}),
     Format(48000, 16, 1), Pcm16({16384, -32768, 32767, 32767, -32768, 0, 0}), 3},
    // Float to 24: * 8388608; 0x1p-24 is half a step: even, 0; 3 * 2^-24 is 1.5: 2.
    {"FloatTo24", FloatWav(48000, 1, {0.5f, 0x1p-24f, 0x3p-24f, -0.25f}), Format(48000, 24, 1),
     Pcm24({4194304, 0, 2, -2097152}), 0},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

class DepthTest : public testing::TestWithParam<DepthCase>
{
};

TEST_P(DepthTest, ConvertsValuesAsWorkedByHand)
{
    const DepthCase& c = GetParam();
    std::string path = TempDirForTest() + "src.wav";
    WriteAll(path, c.source);
    int64_t count = static_cast<int64_t>(c.expected.size()) / (c.to.bits_per_sample / 8);
    Converted got = ReadRegion(path, {.to = c.to, .dither = false, .count = count});
    EXPECT_EQ(got.bytes, c.expected);
    EXPECT_EQ(got.clipping.samples, c.held_samples);
}

INSTANTIATE_TEST_SUITE_P(Convert, DepthTest, testing::ValuesIn(kDepthCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConvertDepth, ExactConversionsTakeNoDither)
{
    // Widening and integer to float give the same bytes with dither on: nothing is rounded.
    for (const DepthCase& c : kDepthCases) {
        SCOPED_TRACE(c.name);
        std::string path = TempDirForTest() + "src.wav";
        WriteAll(path, c.source);
        SourceFormat source = ReadSourceFormat(path.c_str());
        if (ConversionRounds(LayoutOf(source.format), LayoutOf(c.to), false)) {
            continue;  // a rounding conversion: see DitherTest
        }
        int64_t count = static_cast<int64_t>(c.expected.size()) / (c.to.bits_per_sample / 8);
        Converted got = ReadRegion(path, {.to = c.to, .dither = true, .seed = 7, .count = count});
        EXPECT_EQ(got.bytes, c.expected);
    }
}

TEST(ConvertRounding, ExactPairsAreTheWideningOnes)
{
    SampleLayout m16{2, 1}, m24{3, 1}, m32{4, 1}, s16{2, 2}, s24{3, 2};
    SampleLayout mf{4, 1, SampleType::kFloat};
    EXPECT_FALSE(ConversionRounds(m16, m24, false));
    EXPECT_FALSE(ConversionRounds(m24, m32, false));
    EXPECT_FALSE(ConversionRounds(m32, mf, false));   // to float: never dithered
    EXPECT_FALSE(ConversionRounds(s16, m24, false));  // the mean of two 16-bit values fits 24
    EXPECT_FALSE(ConversionRounds(m16, s16, false));
    EXPECT_TRUE(ConversionRounds(s24, m24, false));  // the mean has a half step
    EXPECT_TRUE(ConversionRounds(m24, m16, false));
    EXPECT_TRUE(ConversionRounds(mf, m24, false));
    EXPECT_TRUE(ConversionRounds(m16, m24, true));  // any rate change into integers
}

// --- Dither ------------------------------------------------------------------------------

// Pseudo-random values for the statistics: an LCG's high bits, uniform in [-range, range).
std::vector<int32_t> Scattered(int64_t count, int32_t range)
{
    std::vector<int32_t> values(static_cast<size_t>(count));
    uint64_t state = 12345;
    for (auto& v : values) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<int32_t>(static_cast<int64_t>(state >> 33) % (2 * int64_t{range})) - range;
    }
    return values;
}

struct ErrorStats {
    double mean = 0.0;
    double variance = 0.0;  // about the mean
    double largest = 0.0;   // largest magnitude
};

ErrorStats Stats(const std::vector<double>& errors)
{
    ErrorStats s;
    for (double e : errors) {
        s.mean += e;
        s.largest = std::max(s.largest, std::fabs(e));
    }
    s.mean /= static_cast<double>(errors.size());
    for (double e : errors) {
        s.variance += (e - s.mean) * (e - s.mean);
    }
    s.variance /= static_cast<double>(errors.size());
    return s;
}

struct DitherCase {
    const char* name;
    bool is_float;    // source: floats (else 24-bit integers)
    int32_t to_bits;  // 16 or 24
};
const DitherCase kDitherCases[] = {
    {"Int24To16", false, 16}, {"FloatTo16", true, 16}, {"FloatTo24", true, 24}};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const DitherCase& c, std::ostream* os)
{
    *os << c.name;
}

class DitherTest : public testing::TestWithParam<DitherCase>
{
};

// Errors in destination steps: rounding alone is uniform in [-0.5, 0.5] (variance 1/12); TPDF
// dither of one step adds a triangular noise in (-1, 1) (variance 1/6): in all within 1.5
// steps, variance 1/4, mean 0.
TEST_P(DitherTest, ErrorIsZeroMeanAndBounded)
{
    const DitherCase& c = GetParam();
    constexpr size_t kCount = 200000;
    std::vector<int32_t> ints = Scattered(static_cast<int64_t>(kCount), 8000000);
    std::vector<double> exact(kCount);  // the source values in destination steps
    std::string path = TempDirForTest() + "src.wav";
    double step_scale = c.to_bits == 16 ? 32768.0 : 8388608.0;
    if (c.is_float) {
        std::vector<float> floats(kCount);
        for (size_t i = 0; i < kCount; i++) {
            // Below 1/32 of full scale, where a float has 6 bits below a 24-bit step, off the
            // steps by a factor 17/16.
            floats[i] = static_cast<float>(ints[i]) * 0x1.1p-28f;
            exact[i] = static_cast<double>(floats[i]) * step_scale;
        }
        WriteAll(path, FloatWav(44100, 1, floats));
    } else {
        for (size_t i = 0; i < kCount; i++) {
            exact[i] = ints[i] / 256.0;
        }
        WriteAll(path, MakeWav(44100, 24, 1, Pcm24(ints)));
    }
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        Converted got = ReadRegion(path,
                                   {.to = Format(44100, c.to_bits, 1),
                                    .dither = dither,
                                    .seed = 99,
                                    .count = static_cast<int64_t>(kCount)},
                                   4096);
        std::vector<int64_t> out = IntsOf(got.bytes, c.to_bits / 8);
        std::vector<double> errors(kCount);
        for (size_t i = 0; i < kCount; i++) {
            errors[i] = static_cast<double>(out[i]) - exact[i];
        }
        ErrorStats s = Stats(errors);
        EXPECT_EQ(got.clipping.samples, 0);
        EXPECT_LT(std::fabs(s.mean), 0.005);  // 0.25 / sqrt(200000) is about 0.0011
        if (dither) {
            EXPECT_LE(s.largest, 1.5);
            EXPECT_GT(s.largest, 1.2);
            EXPECT_NEAR(s.variance, 0.25, 0.01);
        } else {
            EXPECT_LE(s.largest, 0.5);
            EXPECT_NEAR(s.variance, 1.0 / 12.0, 0.005);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Convert, DitherTest, testing::ValuesIn(kDitherCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConvertDither, SameSeedSameBytesAndRegionsMatchTheWhole)
{
    std::string path = TempDirForTest() + "src.wav";
    WriteAll(path, MakeWav(44100, 24, 2, Pcm24(Scattered(2 * 5000, 8000000))));
    ReadCase c{.to = Format(44100, 16, 2), .dither = true, .seed = 5, .count = 5000};
    Converted a = ReadRegion(path, c);
    EXPECT_EQ(a.bytes, ReadRegion(path, c, 777).bytes);
    ReadCase other = c;
    other.seed = 6;
    EXPECT_NE(a.bytes, ReadRegion(path, other).bytes);
    // The noise hangs on the position: a region read alone is the whole read, cut.
    ReadCase region = c;
    region.start = 1234;
    region.count = 2000;
    std::vector<uint8_t> cut(a.bytes.begin() + 1234 * 4, a.bytes.begin() + 3234 * 4);
    EXPECT_EQ(ReadRegion(path, region).bytes, cut);
}

TEST(ConvertDither, NoiseIsTriangularInOpenUnitRange)
{
    // DitherNoise alone: in (-1, 1), mean 0, variance 1/6, and a different value per index.
    std::vector<double> noise(100000);
    for (size_t i = 0; i < noise.size(); i++) {
        noise[i] = DitherNoise(42, i);
    }
    ErrorStats s = Stats(noise);
    EXPECT_LT(s.largest, 1.0);
    EXPECT_LT(std::fabs(s.mean), 0.005);
    EXPECT_NEAR(s.variance, 1.0 / 6.0, 0.005);
    EXPECT_NE(DitherNoise(42, 0), DitherNoise(43, 0));
}

// --- Channels ----------------------------------------------------------------------------

TEST(ConvertChannels, PairsThatCanBeConverted)
{
    struct {
        int32_t from, to;
        bool ok;
    } const cases[] = {{1, 1, true},  {2, 2, true},  {6, 6, true},   {1, 2, true},
                       {2, 1, true},  {2, 6, false}, {6, 2, false},  {1, 6, false},
                       {0, 1, false}, {1, 0, false}, {33, 33, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelsConvertible(c.from, c.to), c.ok) << c.from << " to " << c.to;
    }
    EXPECT_FALSE(ConversionPossible(Format(48000, 16, 6), Format(48000, 16, 2)));
    EXPECT_TRUE(ConversionPossible(Format(44100, 16, 2), Format(48000, 24, 1)));
}

struct ChannelCase {
    const char* name;
    std::vector<uint8_t> source;
    AudioFormat to;
    bool dither;
    std::vector<uint8_t> expected;
};

const ChannelCase kChannelCases[] = {
    // Both channels carry the mono value.
    {"MonoToStereo", MakeWav(48000, 16, 1, Pcm16({100, -3, 32767})), Format(48000, 16, 2), true,
     Pcm16({100, 100, -3, -3, 32767, 32767})},
    {"MonoToStereoWidened", MakeWav(48000, 16, 1, Pcm16({-32768, 5})), Format(48000, 24, 2), true,
     Pcm24({-8388608, -8388608, 1280, 1280})},
    // The mean: (3 + 5) / 2 = 4; 3.5 to even 4; -3.5 to -4; 2.5 to 2.
    {"StereoToMono", MakeWav(48000, 24, 2, Pcm24({3, 5, 3, 4, -3, -4, 2, 3, 8388607, 8388607})),
     Format(48000, 24, 1), false, Pcm24({4, 4, -4, 2, 8388607})},
    // 16-bit pairs into 24-bit mono: the mean is exact, (1 + 2) / 2 * 256 = 384, dither or not.
    {"StereoToMonoWidened", MakeWav(48000, 16, 2, Pcm16({1, 2, -32768, 32767})),
     Format(48000, 24, 1), true, Pcm24({384, -128})},
};

// Names the case in test names and failure messages instead of dumping its bytes.
void PrintTo(const ChannelCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChannelTest : public testing::TestWithParam<ChannelCase>
{
};

TEST_P(ChannelTest, GivesWorkedValues)
{
    const ChannelCase& c = GetParam();
    std::string path = TempDirForTest() + "src.wav";
    WriteAll(path, c.source);
    int64_t count =
        static_cast<int64_t>(c.expected.size()) / (c.to.bits_per_sample / 8 * c.to.channels);
    Converted got = ReadRegion(path, {.to = c.to, .dither = c.dither, .seed = 3, .count = count});
    EXPECT_EQ(got.bytes, c.expected);
    EXPECT_EQ(got.clipping.samples, 0);
}

INSTANTIATE_TEST_SUITE_P(Convert, ChannelTest, testing::ValuesIn(kChannelCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConvertReader, PastTheEndIsSilenceAndRefusedPairsDoNotStart)
{
    std::string path = TempDirForTest() + "src.wav";
    WriteAll(path, MakeWav(48000, 16, 1, Pcm16({7, 8})));
    Converted got = ReadRegion(path, {.to = Format(48000, 24, 1), .start = 1, .count = 3});
    EXPECT_EQ(got.bytes, Pcm24({8 * 256, 0, 0}));

    SourceFormat source = ReadSourceFormat(path.c_str());
    ConvertedReader reader;
    ConvertSource open{.file = nullptr, .path = path.c_str(), .format = source};
    EXPECT_FALSE(StartConvertedRead(&reader, open, {.to = Format(48000, 16, 6)}, 0));
    EXPECT_FALSE(StartConvertedRead(&reader, open, {.to = Format(48000, 16, 1)}, -1));
    EXPECT_FALSE(StartConvertedRead(&reader, open, {.to = Format(400000, 16, 1)}, 0));
}

// --- Rate --------------------------------------------------------------------------------

TEST(ConvertRate, ConvertedLengthCountsDestinationInstantsBeforeTheEnd)
{
    struct {
        int64_t samples;
        int32_t in_rate, out_rate;
        int64_t expected;
    } const cases[] = {
        {44100, 44100, 48000, 48000}, {88200, 44100, 48000, 96000},
        {147, 44100, 48000, 160},     {148, 44100, 48000, 162},  // 161.09 -> 162
        {1, 44100, 48000, 2},  // instants 0 and 1/48000 lie before 1/44100
        {160, 48000, 44100, 147},     {1, 48000, 44100, 1},
        {0, 48000, 44100, 0},         {3, 8000, 384000, 144},
        {-1, 48000, 44100, -1},       {INT64_MAX / 2, 8000, 384000, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertedLength(c.samples, {.in_rate = c.in_rate, .out_rate = c.out_rate}),
                  c.expected)
            << c.samples << " at " << c.in_rate << " to " << c.out_rate;
    }
}

class ConvertSweep : public testing::Test
{
  protected:
    void SetUp() override
    {
        path_ = TempDirForTest() + "sweep.wav";
        WriteAll(path_, SweepWav(44100));
    }
    std::string path_;
};

// -100 dB re full scale.
constexpr double kSweepTolerance = 1e-5;

TEST_F(ConvertSweep, WholeSourceMatchesTheSweepAt48k)
{
    ReadCase c{.to = Format(48000, 32, 2, SampleType::kFloat)};
    Converted got = ReadAllConverted(path_, c);
    ASSERT_EQ(got.bytes.size(), 480000u * 8);
    SweepError e = CompareWithSweep(got.bytes, 0);
    EXPECT_LT(e.largest, kSweepTolerance)
        << "at " << e.at << ": " << 20.0 * std::log10(e.largest) << " dB";
    EXPECT_EQ(got.clipping.samples, 0);
}

TEST_F(ConvertSweep, RegionsCutAtAnyInstantAreAsCleanAtTheirEdges)
{
    // Starts on a rate step (0, 160 * 300), just past one, and anywhere; the last ends past the
    // source's end (silence there, as the sweep computed).
    const int64_t starts[] = {0, 1, 4799, 48000, 161111, 333333, 475000};
    for (int64_t start : starts) {
        SCOPED_TRACE(start);
        ReadCase c{.to = Format(48000, 32, 2, SampleType::kFloat), .start = start, .count = 7000};
        Converted got = ReadRegion(path_, c, 333);
        SweepError e = CompareWithSweep(got.bytes, start);
        EXPECT_LT(e.largest, kSweepTolerance) << "at " << e.at;
    }
}

TEST(ConvertRate, RegionIsTheWholeConvertedAndCutByteForByte)
{
    // One second of noise (24-bit stereo) to 24-bit with dither: the converter is started a
    // whole number of rate steps early and its lead-in dropped, and the noise hangs on the
    // position, so a region's bytes are those of the whole conversion at the same positions.
    struct {
        int32_t in_rate, out_rate;
        int64_t start;
    } const cases[] = {
        {44100, 48000, 30007}, {48000, 44100, 12345}, {8000, 384000, 100001}, {384000, 8000, 5003}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " to " << c.out_rate);
        std::string path = TempDirForTest() + "noise.wav";
        WriteAll(path,
                 MakeWav(c.in_rate, 24, 2, Pcm24(Scattered(2 * int64_t{c.in_rate}, 4000000))));
        ReadCase whole{.to = Format(c.out_rate, 24, 2), .dither = true, .seed = 11};
        Converted all = ReadAllConverted(path, whole);
        ASSERT_EQ(all.bytes.size(), size_t{6} * static_cast<size_t>(c.out_rate));
        ReadCase region = whole;
        region.start = c.start;
        region.count = 2000;
        std::vector<uint8_t> cut(all.bytes.begin() + c.start * 6,
                                 all.bytes.begin() + (c.start + 2000) * 6);
        EXPECT_EQ(ReadRegion(path, region).bytes, cut);
    }
}

TEST(ConvertRate, ValuesThatAreNotFiniteEnterAsSilence)
{
    // A NaN and an infinity among zeros, at 44.1 kHz to 48 kHz: every output is 0.
    std::vector<float> values(4000, 0.0f);
    values[1000] = NAN;
    values[2000] = INFINITY;
    std::string path = TempDirForTest() + "src.wav";
    WriteAll(path, FloatWav(44100, 1, values));
    Converted got = ReadAllConverted(path, {.to = Format(48000, 32, 1, SampleType::kFloat)});
    for (float v : FloatsOf(got.bytes)) {
        ASSERT_EQ(v, 0.0f);
    }
}

}  // namespace
