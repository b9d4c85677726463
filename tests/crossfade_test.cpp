// Crossfades through the real tool: a.wav laid from sample 0, then b.wav inserted with a
// crossfade. The expected destination is computed here from the curve and mixing formulas,
// and every run must leave its directory as it found it, besides the destination.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"  // PrintCrossfadeNotMade
#include "dsp/dsp.h"
#include "fixtures.h"
#include "wav/wav.h"

namespace
{

constexpr int32_t kRate = 1000;  // at 1000 Hz an "xf" width in ms is the width in samples

TEST(CrossfadeWidth, SettlesSamplesFromMilliseconds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float ms;
        int32_t rate;
        int32_t stored;
        int64_t expected;
    } const cases[] = {
        {100.0f, 44100, 4410, 4410},
        {100.0f, 48000, 4410, 4800},
        {100.0f, 22050, 4410, 2205},
        {0.22675736f, 44100, 4410, 10},  // the single-precision product is exactly 10000
        {0.01f, 44100, 4410, 0},
        {0.0f, 48000, 4410, 4410},  // no width given: the stored one, whatever the rate
        {-5.0f, 48000, 4410, 4410},
        {nan, 48000, 77, 77},
        {1e30f, 44100, 4410, -1},  // does not fit 32 bits
        {inf, 44100, 4410, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms at " << c.rate);
        EXPECT_EQ(CrossfadeWidth(c.ms, c.rate, c.stored), c.expected);
    }
}

// ---- Curves ---------------------------------------------------------------------------

// Gains worked out by hand for a window of 4 samples. u = sample / 4 and the angle is
// u * 1.570796327, a little past the exact pi/2 multiple, by d:
//   sample 1: 0.39269908175 = pi/8  + d, d = 0.39269908175 - 0.39269908169872415 = 5.127585e-11
//   sample 2: 0.7853981635  = pi/4  + d, d = 0.7853981635 - 0.78539816339744831 = 1.025517e-10
//   sample 3: 1.17809724525 = 3pi/8 + d, d = 1.17809724525 - 1.17809724509617246 = 1.538275e-10
// To first order (d^2 is below 1e-19): cos(x + d) = cos x - d sin x, sin(x + d) = sin x + d cos x,
// with cos pi/8 = sin 3pi/8 = 0.92387953251128676, sin pi/8 = cos 3pi/8 = 0.38268343236508977
// and cos pi/4 = sin pi/4 = 0.70710678118654752:
//   cos(s1) = 0.92387953251128676 - 5.127585e-11 * 0.38268343 = 0.92387953249166435
//   sin(s1) = 0.38268343236508977 + 5.127585e-11 * 0.92387953 = 0.38268343241246248
//   cos(s2) = 0.70710678118654752 - 1.025517e-10 * 0.70710678 = 0.70710678111403253
//   sin(s2) = 0.70710678118654752 + 1.025517e-10 * 0.70710678 = 0.70710678125906252
//   cos(s3) = 0.38268343236508977 - 1.538275e-10 * 0.92387953 = 0.38268343222297166
//   sin(s3) = 0.92387953251128676 + 1.538275e-10 * 0.38268343 = 0.92387953257015401
// The offsets d are some 1e-10, so a curve built on pi/2 itself misses these by far more
// than the tolerance.
constexpr double kCos1 = 0.92387953249166435, kSin1 = 0.38268343241246248;
constexpr double kCos2 = 0.70710678111403253, kSin2 = 0.70710678125906252;
constexpr double kCos3 = 0.38268343222297166, kSin3 = 0.92387953257015401;

struct CurveCase {
    const char* name;
    int32_t type;
    double level_factor;
    double g_out[4], g_in[4];  // window samples 0 .. 3
};

const CurveCase kCurveCases[] = {
    {"EqualPower",
     kFadeTypeEqualPower,
     1.0,
     {1.0, kCos1, kCos2, kCos3},
     {0.0, kSin1, kSin2, kSin3}},
    {"Linear", kFadeTypeLinear, 1.0, {1.0, 0.75, 0.5, 0.25}, {0.0, 0.25, 0.5, 0.75}},
    // g_in = 1 - cos: 0.07612046750833565, 0.29289321888596747, 0.61731656777702834
    {"SlowOut",
     kFadeTypeSlowOut,
     1.0,
     {1.0, kCos1, kCos2, kCos3},
     {0.0, 0.07612046750833565, 0.29289321888596747, 0.61731656777702834}},
    // g_out = 1 - sin: 0.61731656758753752, 0.29289321874093748, 0.07612046742984599
    {"FastOut",
     kFadeTypeFastOut,
     1.0,
     {1.0, 0.61731656758753752, 0.29289321874093748, 0.07612046742984599},
     {0.0, kSin1, kSin2, kSin3}},
    // The level scales the incoming side only: sin(s2) / 2 = 0.35355339062953126.
    {"EqualPowerHalfLevel",
     kFadeTypeEqualPower,
     0.5,
     {1.0, kCos1, kCos2, kCos3},
     {0.0, kSin1 / 2, 0.35355339062953126, kSin3 / 2}},
    {"LinearDoubleLevel", kFadeTypeLinear, 2.0, {1.0, 0.75, 0.5, 0.25}, {0.0, 0.5, 1.0, 1.5}},
    // No crossfade, or a type the tool does not know: the destination stays, at any level.
    {"None", kFadeTypeNone, 2.0, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0, 0.0, 0.0}},
    {"UnknownType", 7, 2.0, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0, 0.0, 0.0}},
};

// Names the case in failure messages instead of dumping its numbers.
void PrintTo(const CurveCase& c, std::ostream* os)
{
    *os << c.name;
}

class CurveGainsTest : public testing::TestWithParam<CurveCase>
{
};

// The window is asked for whole and one sample at a time from `first`: a block that starts
// part way through the window gets the gains of its place in it.
TEST_P(CurveGainsTest, MatchesHandValues)
{
    const CurveCase& c = GetParam();
    const Fade fade{c.type, 4, c.level_factor};
    double whole_out[4], whole_in[4];
    CurveGains(fade, 0, 4, whole_out, whole_in);
    for (int64_t i = 0; i < 4; i++) {
        SCOPED_TRACE(testing::Message() << "window sample " << i);
        double one_out[2] = {-9.0, -9.0}, one_in[2] = {-9.0, -9.0};
        CurveGains(fade, i, 1, one_out, one_in);
        EXPECT_NEAR(whole_out[i], c.g_out[i], 1e-14);
        EXPECT_NEAR(whole_in[i], c.g_in[i], 1e-14);
        EXPECT_EQ(one_out[0], whole_out[i]);
        EXPECT_EQ(one_in[0], whole_in[i]);
        EXPECT_EQ(one_out[1], -9.0);  // nothing past n
        EXPECT_EQ(one_in[1], -9.0);
    }
}
INSTANTIATE_TEST_SUITE_P(Crossfade, CurveGainsTest, testing::ValuesIn(kCurveCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Mix ------------------------------------------------------------------------------

TEST(CrossfadeMix, MixesEachSampleWithItsOwnGainsAndHoldsFullScale)
{
    constexpr uint8_t kGuard = 0xA5;
    struct {
        const char* name;
        int32_t bits, channels;
        std::vector<int32_t> d, s, expected;  // stored values, interleaved
        std::vector<double> g_out, g_in;      // one per sample
    } const cases[] = {
        // 750 + 750; -500 + 12582910.5 held at the top.
        {"Mono24",
         24,
         1,
         {1000, -1000},
         {3000, 8388607},
         {1500, 8388607},
         {0.75, 0.5},
         {0.25, 1.5}},
        // Both values of a sample share its gains. Working values are 256 times the stored
        // ones: (25600 * 0.5 - 768 * 0.5) / 256 = 48.5 -> 48, (-25600 * 0.5 + 1792 * 0.5) /
        // 256 = -46.5 -> -46 (toward zero); then twice full scale, held.
        {"Stereo16",
         16,
         2,
         {100, -100, 32767, -32768},
         {-3, 7, 32767, -32768},
         {48, -46, 32767, -32768},
         {0.5, 1.0},
         {0.5, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pcm = [&](const std::vector<int32_t>& v) {
            return c.bits == 16 ? Pcm16(v) : Pcm24(v);
        };
        const SampleLayout layout{c.bits / 8, c.channels};
        const int64_t n = static_cast<int64_t>(c.g_out.size());
        std::vector<uint8_t> out(pcm(c.expected).size() + 4, kGuard);
        MixBlock(pcm(c.d).data(), pcm(c.s).data(), out.data(), {c.g_out.data(), c.g_in.data()},
                 layout, n);
        std::vector<uint8_t> expected = pcm(c.expected);
        expected.resize(out.size(), kGuard);
        EXPECT_EQ(out, expected);

        // No samples, or a layout the mix does not handle: nothing written.
        std::vector<uint8_t> untouched(out.size(), kGuard);
        MixBlock(pcm(c.d).data(), pcm(c.s).data(), untouched.data(),
                 {c.g_out.data(), c.g_in.data()}, layout, 0);
        MixBlock(pcm(c.d).data(), pcm(c.s).data(), untouched.data(),
                 {c.g_out.data(), c.g_in.data()}, SampleLayout{c.bits / 8, kMaxChannels + 1}, 1);
        EXPECT_EQ(untouched, std::vector<uint8_t>(out.size(), kGuard));
    }
}

// ---- End to end -----------------------------------------------------------------------

struct XfCase {
    const char* name;
    int32_t bits, channels;
    std::vector<int32_t> a, b;  // stored sample values, interleaved
    int64_t xin, ins;           // b's read start and insert sample
    int64_t width;              // W (the "xf" width in ms at kRate)
    int32_t type;
    double level_db;         // b's level
    const char* xf_lines;    // what the crossfade prints
    bool laid;               // whether the mix reaches the destination
    bool occupy_first_name;  // a file of the user's already has the first scratch name
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const XfCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int32_t> Ramp(int64_t samples, int32_t channels, int32_t start, int32_t step)
{
    std::vector<int32_t> v;
    for (int64_t i = 0; i < samples; i++) {
        for (int32_t c = 0; c < channels; c++) {
            v.push_back(static_cast<int32_t>(start + step * i - 3 * c));  // channels differ
        }
    }
    return v;
}

std::vector<int32_t> Constant(int64_t samples, std::vector<int32_t> per_channel)
{
    std::vector<int32_t> v;
    for (int64_t i = 0; i < samples; i++) {
        v.insert(v.end(), per_channel.begin(), per_channel.end());
    }
    return v;
}

double Curve(int32_t type, int64_t i, int64_t width, bool incoming)
{
    const double u = static_cast<double>(i) / static_cast<double>(width);
    const double angle = u * 1.570796327;
    double out = 0.0;
    switch (type) {
    case 1:
        return incoming ? std::sin(angle) : std::cos(angle);
    case 2:
        out = 1.0 - u;
        break;
    case 3:
        out = std::cos(angle);
        break;
    default:
        out = 1.0 - std::sin(angle);
        break;
    }
    return incoming ? 1.0 - out : out;
}

// The destination a correct run gives: a, then b's region at its level over it, then the
// mix across the window where the crossfade is laid.
std::vector<int32_t> ExpectedDestination(const XfCase& c)
{
    const int64_t ch = c.channels;
    const int64_t len_a = static_cast<int64_t>(c.a.size()) / ch;
    const int64_t len_b = static_cast<int64_t>(c.b.size()) / ch;
    const int64_t region = len_b - c.xin;
    const int64_t total = std::max(len_a, c.ins + region);
    const double gain = ReferenceGain(c.level_db);
    std::vector<int32_t> before(static_cast<size_t>(total * ch), 0);
    std::copy(c.a.begin(), c.a.end(), before.begin());
    std::vector<int32_t> out = before;
    for (int64_t k = 0; k < region * ch; k++) {
        out[static_cast<size_t>(c.ins * ch + k)] =
            LeveledValue(c.b[static_cast<size_t>(c.xin * ch + k)], c.bits, c.level_db);
    }
    if (!c.laid) {
        return out;
    }
    const int64_t half = c.width / 2;
    const double scale = c.bits == 16 ? 256.0 : 1.0;  // to working values and back
    for (int64_t i = 0; i < c.width && c.ins - half + i < total; i++) {
        const double g_out = Curve(c.type, i, c.width, false);
        const double g_in = Curve(c.type, i, c.width, true) * (c.level_db != 0.0 ? gain : 1.0);
        const int64_t src = c.xin - half + i;
        for (int64_t k = 0; k < ch; k++) {
            const size_t at = static_cast<size_t>((c.ins - half + i) * ch + k);
            const double d = before[at] * scale;
            const double s = src < len_b ? c.b[static_cast<size_t>(src * ch + k)] * scale : 0.0;
            out[at] = HeldValue((d * g_out + s * g_in) / scale, c.bits);
        }
    }
    return out;
}

std::string ExpectedOutput(const XfCase& c, int64_t total)
{
    const int64_t len_a = static_cast<int64_t>(c.a.size()) / c.channels;
    const int64_t len_b = static_cast<int64_t>(c.b.size()) / c.channels;
    char level[32];
    std::snprintf(level, sizeof level, "%.3f", c.level_db);
    return "Reading time values as samples.\n" + ReportRead(2) +
           ReportBlock(1, 0, "a.wav", 0, len_a) +
           ReportBlock(2, c.ins, "b.wav", c.xin, len_b - c.xin, level, c.xf_lines) +
           ReportBuilt("out.wav", total, c.bits, c.channels, kRate);
}

// MixCrossfade as the build calls it: the destination open (unbuffered), the job by value.
SpliceResult MixOnOpenDestination(const std::string& dest_path, const CrossfadeJob& job,
                                  SampleLayout layout, Clipping* clipping)
{
    FILE* dest = std::fopen(dest_path.c_str(), "rb");
    EXPECT_NE(dest, nullptr);
    std::setvbuf(dest, nullptr, _IONBF, 0);
    SpliceResult result = MixCrossfade(dest, job, layout, clipping);
    std::fclose(dest);
    return result;
}

// MixOpenCrossfade on both files opened and their audio found, as the build does.
SpliceResult MixOpenOnFiles(const CrossfadeJob& job, SampleLayout layout, uint8_t* window)
{
    FILE* dest = std::fopen(job.dest_path, "rb");
    FILE* src = std::fopen(job.src_path, "rb");
    SpliceFiles files = {.dest = {.file = dest, .audio = {}}, .src = {.file = src, .audio = {}}};
    EXPECT_TRUE(dest != nullptr && FindAudio(dest, &files.dest.audio));
    EXPECT_TRUE(src != nullptr && FindAudio(src, &files.src.audio));
    Clipping clipping;
    SpliceResult result = MixOpenCrossfade(files, job, layout, window, &clipping);
    std::fclose(src);
    std::fclose(dest);
    return result;
}

// The lines the driver prints for a fault, before "Could not generate crossfade".
std::string FaultLine(SpliceFault fault)
{
    testing::internal::CaptureStdout();
    PrintCrossfadeNotMade(fault);
    std::string lines = testing::internal::GetCapturedStdout();
    const std::string last = "Could not generate crossfade\n";
    EXPECT_EQ(lines.substr(lines.size() - last.size()), last);
    return lines.substr(0, lines.size() - last.size());
}

// MixCrossfade's statuses and faults, called directly: the build never hands it a source or
// destination without audio, so only here do the missing-chunk faults show. It prints
// nothing; the driver prints the fault's line.
TEST(CrossfadeStatus, ReportsWhichFileFailedAndGoesOn)
{
    const std::string dir = TempDirForTest();
    const std::string good = dir + "good.wav";
    const std::string no_data = dir + "no_data.wav";
    const std::string absent = dir + "absent.wav";
    const std::string scratch = dir + "scratch.wav";
    WriteAll(good, MakeWav(kRate, 16, 1, Pcm16(Ramp(20, 1, 100, 1))));
    WriteAll(no_data, Riff({FmtChunk(kRate, 16, 1), Chunk("junk", Pcm16(Ramp(20, 1, 0, 1)))}));
    struct {
        const char* name;
        std::string dest, src, temp;
        int64_t insert_sample, read_start, width;
        SpliceStatus expected;
        const char* line;
        SampleLayout layout = {2, 1};  // the files' own
    } const cases[] = {
        {"SourceAbsent", good, absent, scratch, 10, 10, 8, SpliceStatus::kSource, ""},
        {"ScratchUnopenable", good, good, dir + "none/scratch.wav", 10, 10, 8,
         SpliceStatus::kScratch, ""},
        {"DestinationWithoutData", no_data, good, scratch, 10, 10, 8, SpliceStatus::kDestination,
         "Data block not found error\n"},
        {"SourceWithoutData", good, no_data, scratch, 10, 10, 8, SpliceStatus::kSource,
         "Data block not found error\n"},
        {"WindowBeforeDestination", good, good, scratch, 3, 10, 8, SpliceStatus::kDestination,
         "Invalid crossfade for destination file\n"},
        {"WindowPastDestination", good, good, scratch, 26, 10, 8, SpliceStatus::kDestination,
         "Invalid crossfade for destination file\n"},
        {"LeadInBeforeSource", good, good, scratch, 10, 3, 8, SpliceStatus::kSource,
         "Invalid crossfade for source file\n"},
        {"NoWidth", good, good, scratch, 10, 10, 0, SpliceStatus::kDone, ""},
        {"UnsupportedLayout",
         good,
         good,
         scratch,
         10,
         10,
         8,
         SpliceStatus::kDestination,
         "",
         {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(scratch, {});
        testing::internal::CaptureStdout();
        const CrossfadeJob job{c.dest.c_str(),  c.src.c_str(), c.temp.c_str(),
                               c.insert_sample, c.read_start,  Fade{kFadeTypeLinear, c.width, 1.0}};
        Clipping clipping;
        SpliceResult result = MixOnOpenDestination(c.dest, job, c.layout, &clipping);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(FaultLine(result.fault), c.line);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_TRUE(ReadAll(scratch).empty());  // nothing generated
        // Mixed in memory on the same open files: the same status and fault.
        if (c.dest == good && c.src == good && c.temp == scratch && c.layout.channels == 1 &&
            c.layout.bytes_per_sample == 2) {
            uint8_t window[64] = {};
            SpliceResult in_memory = MixOpenOnFiles(job, c.layout, window);
            EXPECT_EQ(in_memory.status, result.status);
            EXPECT_EQ(in_memory.fault, result.fault);
        }
    }
}

// The gains of one window's shape are kept for the next window of that shape: a run that
// changes the type, the level or the width in between mixes each window with its own gains.
TEST(CrossfadeGains, KeptOnlyForTheSameShape)
{
    const std::string dir = TempDirForTest();
    const std::string dest = dir + "dest.wav";
    const std::string src = dir + "src.wav";
    const std::string scratch = dir + "scratch.wav";
    WriteAll(dest, MakeWav(kRate, 24, 1, Pcm24(Ramp(40, 1, 1000000, 3917))));
    WriteAll(src, MakeWav(kRate, 24, 1, Pcm24(Ramp(40, 1, -2000000, 40013))));
    // Each window mixed into the scratch file and into memory: the same bytes.
    auto mix = [&](const Fade& fade) {
        WriteAll(scratch, {});
        const CrossfadeJob job = {dest.c_str(), src.c_str(), scratch.c_str(), 20, 20, fade};
        Clipping clipping;
        EXPECT_EQ(MixOnOpenDestination(dest, job, SampleLayout{3, 1}, &clipping).status,
                  SpliceStatus::kDone);
        std::vector<uint8_t> window(static_cast<size_t>(3 * fade.width_samples));
        EXPECT_EQ(MixOpenOnFiles(job, SampleLayout{3, 1}, window.data()).status,
                  SpliceStatus::kDone);
        EXPECT_EQ(window, ReadAll(scratch));
        return ReadAll(scratch);
    };
    const Fade shapes[] = {{kFadeTypeEqualPower, 16, 1.0},
                           {kFadeTypeLinear, 16, 1.0},
                           {kFadeTypeLinear, 16, 0.5},
                           {kFadeTypeLinear, 12, 0.5},
                           {kFadeTypeFastOut, 16, 1.0}};
    std::vector<std::vector<uint8_t>> first;
    for (const Fade& fade : shapes) {
        first.push_back(mix(fade));
    }
    for (size_t i = 1; i < first.size(); i++) {
        EXPECT_NE(first[i], first[i - 1]) << "shapes " << i - 1 << " and " << i;
    }
    // Again, in another order: each shape's window as it was.
    for (size_t i : {3u, 0u, 0u, 4u, 1u, 2u}) {
        EXPECT_EQ(mix(shapes[i]), first[i]) << "shape " << i;
    }
}

const char kNoLeadIn[] = "Invalid crossfade for source file\nCould not generate crossfade\n";
const char kTooEarly[] = "Invalid crossfade for destination file\nCould not generate crossfade\n";

const XfCase kXfCases[] = {
    {"EqualPower16Mono", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 6, 10, 8, 1, 0.0,
     "", true, false},
    {"Linear16Mono", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 6, 10, 8, 2, 0.0, "",
     true, true},
    {"SlowOut24Mono", 24, 1, Ramp(20, 1, -700001, 3917), Ramp(20, 1, 5000003, -40013), 6, 10, 8, 3,
     0.0, "", true, false},
    {"FastOut24Stereo", 24, 2, Ramp(20, 2, 300007, 9173), Ramp(20, 2, -10009, 777), 6, 10, 8, 4,
     0.0, "", true, true},
    {"LinearWidthTwoGivesHalfSum", 16, 1, Constant(6, {1001}), Constant(6, {-3000}), 2, 3, 2, 2,
     0.0, "", true, false},
    {"SixteenBitTruncatesTowardZero", 16, 2, Constant(6, {-1, 1}), Constant(6, {0, 0}), 2, 3, 2, 2,
     0.0, "", true, false},
    {"WindowAcrossBlockBoundary", 24, 2, Ramp(2000, 2, -4000000, 3989),
     Ramp(2000, 2, 4100000, -4091), 600, 1500, 1025, 1, 0.0, "", true, false},
    {"LevelOnIncomingSideOnly", 16, 1, Ramp(20, 1, 1000, 37), Constant(20, {20000}), 6, 10, 8, 2,
     6.0, "", true, false},
    {"EqualPowerHoldsFullScale", 16, 1, Constant(40, {30000}), Constant(40, {30000}), 10, 20, 16, 1,
     0.0, "", true, false},
    {"LaidWhenWindowStartsAtZero", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 4, 4, 8,
     2, 0.0, "", true, true},
    {"SourceEndsInsideShortWindow", 16, 1, Ramp(10, 1, 1000, 37), Ramp(8, 1, -500, -211), 5, 10, 8,
     2, 0.0, "", true, false},
    {"NoLeadInInSource", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 3, 10, 8, 2, 0.0,
     kNoLeadIn, false, true},
    {"InsertBeforeHalfWidth", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 6, 3, 8, 2,
     0.0, kTooEarly, false, false},
    // 24-bit stereo: kMixWindowBytes holds 21845 samples of 6 bytes. The first window is
    // mixed in memory, the second, one sample wider, in a scratch file.
    {"WindowFillsTheMemoryWindow", 24, 2, Ramp(44000, 2, -4000000, 150),
     Ramp(34000, 2, 4100000, -230), 11000, 22000, kMixWindowBytes / 6, 1, -3.0, "", true, false},
    {"WindowOneSamplePastTheMemoryWindow", 24, 2, Ramp(44000, 2, -4000000, 150),
     Ramp(34000, 2, 4100000, -230), 11000, 22000, kMixWindowBytes / 6 + 1, 1, -3.0, "", true,
     false},
    {"WidthOfNoSamples", 16, 1, Ramp(20, 1, 1000, 37), Ramp(20, 1, -500, -211), 6, 10, 0, 2, 0.0,
     "", false, true},
};

class CrossfadeRunTest : public testing::TestWithParam<XfCase>
{
};

TEST_P(CrossfadeRunTest, MixesTheWindowAndLeavesNoScratchFile)
{
    const XfCase& c = GetParam();
    const std::string dir = TempDirForTest();
    auto pcm = [&](const std::vector<int32_t>& v) { return c.bits == 16 ? Pcm16(v) : Pcm24(v); };
    WriteAll(dir + "a.wav", MakeWav(kRate, c.bits, c.channels, pcm(c.a)));
    WriteAll(dir + "b.wav", MakeWav(kRate, c.bits, c.channels, pcm(c.b)));
    // Files of the user's that bear scratch-like names ("xfade_temp.wav", "out.wav.xfade0.tmp"):
    // a crossfade's own scratch file has a fresh name and never touches them.
    const std::vector<uint8_t> user_bytes = {'m', 'i', 'n', 'e'};
    WriteAll(dir + "xfade_temp.wav", user_bytes);
    if (c.occupy_first_name) {
        WriteAll(dir + "out.wav.xfade0.tmp", user_bytes);
    }
    // A width of 0 is the tool's "no width given"; 0.5 ms truncates to no samples.
    const std::string width = c.width == 0 ? "0.5" : std::to_string(c.width);
    char level[32];
    std::snprintf(level, sizeof level, "%g", c.level_db);
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t" +
                                    std::to_string(c.xin) + "\nins\t" + std::to_string(c.ins) +
                                    "\nlvl\t" + level + "\nxf\t" + width + "\t" +
                                    std::to_string(c.type) + "\ndest\tout.wav\n");
    const DirContents before = Contents(dir);

    // Standard error, where clipping is reported, is not this test's concern.
    ToolRun run = RunShell(dir, QuotedTool() + " task.txt 2>/dev/null");

    const std::vector<int32_t> expected = ExpectedDestination(c);
    const int64_t total = static_cast<int64_t>(expected.size()) / c.channels;
    EXPECT_EQ(run.out, ExpectedOutput(c, total));
    EXPECT_EQ(run.status, 0);
    const std::vector<uint8_t> dest = ReadAll(dir + "out.wav");
    const std::vector<uint8_t> expected_dest = MakeWav(kRate, c.bits, c.channels, pcm(expected));
    ASSERT_EQ(dest.size(), expected_dest.size());
    const size_t value_bytes = static_cast<size_t>(c.bits / 8);
    for (size_t k = 0; k < expected.size(); k++) {  // sample by sample, to name the first miss
        const size_t at = 44 + k * value_bytes;
        ASSERT_TRUE(std::equal(dest.begin() + static_cast<ptrdiff_t>(at),
                               dest.begin() + static_cast<ptrdiff_t>(at + value_bytes),
                               expected_dest.begin() + static_cast<ptrdiff_t>(at)))
            << "sample " << k / static_cast<size_t>(c.channels) << ", channel "
            << k % static_cast<size_t>(c.channels) << ": expected " << expected[k];
    }
    EXPECT_EQ(dest, expected_dest);  // the header too

    // No scratch file left, and the user's files with scratch-like names untouched.
    ExpectOnlyWritten(dir, before, {"out.wav"});
}
INSTANTIATE_TEST_SUITE_P(Crossfade, CrossfadeRunTest, testing::ValuesIn(kXfCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A destination in another directory: the scratch file is made beside it, and neither
// directory keeps one.
TEST(CrossfadeRun, ScratchFileLivesBesideTheDestination)
{
    const std::string dir = TempDirForTest();
    ASSERT_EQ(0, std::system(("mkdir '" + dir + "sub'").c_str()));
    WriteAll(dir + "a.wav", MakeWav(kRate, 16, 1, Pcm16(Ramp(20, 1, 1000, 37))));
    WriteAll(dir + "b.wav", MakeWav(kRate, 16, 1, Pcm16(Ramp(20, 1, -500, -211))));
    WriteText(dir + "task.txt", "using_samples\nsrc\ta.wav\nsrc\tb.wav\nxin\t6\nins\t10\n"
                                "xf\t8\t2\ndest\tsub/out.wav\n");
    const DirContents before = Contents(dir);
    ToolRun run = RunTool(dir, "task.txt");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Could not generate crossfade"), std::string::npos) << run.out;
    ExpectOnlyWritten(dir, before, {"sub/out.wav"});
    // The mix reached the destination: window sample 1 of a linear fade.
    std::vector<uint8_t> dest = ReadAll(dir + "sub/out.wav");
    ASSERT_EQ(dest.size(), 44u + 2 * 24);
    const int32_t d = 1000 + 37 * 7, s = -500 - 211 * 3;
    const int32_t mixed = static_cast<int32_t>(std::trunc(d * 0.875 + s * 0.125));
    EXPECT_EQ(dest[44 + 2 * 7], static_cast<uint8_t>(static_cast<uint32_t>(mixed)));
    EXPECT_EQ(dest[44 + 2 * 7 + 1], static_cast<uint8_t>(static_cast<uint32_t>(mixed) >> 8));
}

}  // namespace
