// The level change against a plain model of its arithmetic, value by value: every layout,
// every count of values modulo the vector widths and across the slices, on the values where
// the arithmetic is awkward (the ends of the range, products that truncate at .5, products
// at the holding threshold, NaN and the infinities) and on a pseudo-random spread.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "dsp/dsp.h"

namespace
{

// What the model says a block becomes, and what it held.
struct Modelled {
    std::vector<uint8_t> bytes;
    int64_t held_samples = 0;
    double peak = 0.0;
};

uint32_t ValueBitsAt(const std::vector<uint8_t>& block, size_t at, int width)
{
    uint32_t u = 0;
    for (int b = 0; b < width; b++) {
        u |= uint32_t{block[at + static_cast<size_t>(b)]} << (8 * b);
    }
    return u;
}

void PutValueBits(std::vector<uint8_t>& block, size_t at, int width, uint32_t u)
{
    for (int b = 0; b < width; b++) {
        block[at + static_cast<size_t>(b)] = static_cast<uint8_t>(u >> (8 * b));
    }
}

// One value at a time: an integer times the gain in double, truncated toward zero, held within
// [-2^(bits-1), 2^(bits-1) - 1]; a float times the gain in double, rounded to the nearest
// float. A sample counts once when any of its values was held (a float: came out beyond 1);
// the peak is the largest such magnitude, before holding, over full scale.
Modelled Model(const std::vector<uint8_t>& in, SampleLayout layout, int64_t samples, double gain)
{
    Modelled m{.bytes = in};
    const int width = layout.bytes_per_sample;
    const double full = std::ldexp(1.0, 8 * width - 1);
    for (int64_t s = 0; s < samples; s++) {
        bool held = false;
        for (int32_t c = 0; c < layout.channels; c++) {
            size_t at = static_cast<size_t>((s * layout.channels + c) * width);
            uint32_t u = ValueBitsAt(in, at, width);
            if (layout.sample_type == SampleType::kFloat) {
                float result =
                    static_cast<float>(static_cast<double>(std::bit_cast<float>(u)) * gain);
                PutValueBits(m.bytes, at, width, std::bit_cast<uint32_t>(result));
                double magnitude = std::fabs(static_cast<double>(result));
                if (magnitude > 1.0) {
                    held = true;
                    m.peak = std::fmax(m.peak, magnitude);
                }
                continue;
            }
            int64_t value = static_cast<int64_t>(u);
            if (value >= static_cast<int64_t>(full)) {
                value -= 2 * static_cast<int64_t>(full);  // the sign bit set
            }
            double product = static_cast<double>(value) * gain;
            double truncated = std::trunc(product);
            double kept = std::fmin(std::fmax(truncated, -full), full - 1.0);
            if (kept != truncated) {
                held = true;
                m.peak = std::fmax(m.peak, std::fabs(product) / full);
            }
            PutValueBits(m.bytes, at, width, static_cast<uint32_t>(static_cast<int64_t>(kept)));
        }
        m.held_samples += held ? 1 : 0;
    }
    return m;
}

// The level in dB whose gain is exactly `gain`, found among the doubles next to the nearest
// guess; 0 when none is.
double LevelOfExactGain(double gain)
{
    double level = 20.0 * std::log10(gain);
    for (int step = 0; step < 64; step++) {
        if (Gain(level) == gain) {
            return level;
        }
        level = std::nextafter(level, Gain(level) < gain ? 1000.0 : -1000.0);
    }
    return 0.0;
}

// The value bits of a layout that make the arithmetic awkward at `gain`, then pseudo-random
// ones.
std::vector<uint32_t> AwkwardValues(SampleLayout layout, double gain, size_t count)
{
    std::vector<uint32_t> v;
    if (layout.sample_type == SampleType::kFloat) {
        const float inf = std::numeric_limits<float>::infinity();
        const float largest = std::numeric_limits<float>::max();
        const float tiny = std::bit_cast<float>(uint32_t{1});
        const float nan = std::bit_cast<float>(uint32_t{0x7FC00001});
        for (float f : {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, largest, -largest, inf, -inf,
                        nan, -nan, tiny, -tiny, static_cast<float>(1.0 / gain),
                        std::nextafter(static_cast<float>(1.0 / gain), 10.0f)}) {
            v.push_back(std::bit_cast<uint32_t>(f));
        }
    } else {
        const int bits = 8 * layout.bytes_per_sample;
        const int64_t full = int64_t{1} << (bits - 1);
        const double threshold = static_cast<double>(full) / gain;  // products reach full scale
        for (int64_t x :
             {-full, -full + 1, int64_t{-3}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{3},
              full - 1, full - 2, full / 2, -full / 2, static_cast<int64_t>(threshold) - 1,
              static_cast<int64_t>(threshold), static_cast<int64_t>(threshold) + 1,
              -static_cast<int64_t>(threshold), -static_cast<int64_t>(threshold) - 1}) {
            if (x >= -full && x < full) {
                v.push_back(static_cast<uint32_t>(x) &
                            static_cast<uint32_t>((uint64_t{1} << bits) - 1));
            }
        }
    }
    uint32_t state = 0x2545F491;
    while (v.size() < count) {
        state = state * 1664525u + 1013904223u;
        v.push_back(state);  // the value's low bytes are taken
    }
    return v;
}

std::vector<uint8_t> BlockOf(const std::vector<uint32_t>& values, SampleLayout layout,
                             int64_t samples)
{
    const int width = layout.bytes_per_sample;
    std::vector<uint8_t> block(static_cast<size_t>(samples * FrameBytes(layout)));
    for (size_t i = 0; i * static_cast<size_t>(width) < block.size(); i++) {
        PutValueBits(block, i * static_cast<size_t>(width), width, values[i % values.size()]);
    }
    return block;
}

bool SameValues(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                SampleLayout layout)
{
    if (layout.sample_type != SampleType::kFloat) {
        return got == want;
    }
    for (size_t at = 0; at < want.size(); at += 4) {
        float g = std::bit_cast<float>(ValueBitsAt(got, at, 4));
        float w = std::bit_cast<float>(ValueBitsAt(want, at, 4));
        bool same = std::isnan(w) ? std::isnan(g)  // a NaN's payload is the processor's business
                                  : std::bit_cast<uint32_t>(g) == std::bit_cast<uint32_t>(w);
        if (!same) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(LevelModel, EveryLayoutAndCountMatchesThePlainModel)
{
    const SampleLayout layouts[] = {
        {.bytes_per_sample = 2, .channels = 1},
        {.bytes_per_sample = 2, .channels = 2},
        {.bytes_per_sample = 3, .channels = 1},
        {.bytes_per_sample = 3, .channels = 2},
        {.bytes_per_sample = 3, .channels = 6},
        {.bytes_per_sample = 3, .channels = 7},
        {.bytes_per_sample = 4, .channels = 1},
        {.bytes_per_sample = 4, .channels = 3},
        {.bytes_per_sample = 4, .channels = 1, .sample_type = SampleType::kFloat},
        {.bytes_per_sample = 4, .channels = 2, .sample_type = SampleType::kFloat},
        {.bytes_per_sample = 3, .channels = kMaxChannels},
    };
    const double half = LevelOfExactGain(0.5);  // odd values truncate from .5
    const double twice = LevelOfExactGain(2.0);
    ASSERT_NE(half, 0.0);
    ASSERT_NE(twice, 0.0);
    const double levels[] = {half, twice, -6.0, 0.5, 23.99, -140.0};
    for (SampleLayout layout : layouts) {
        const int64_t slice_samples = kSliceValues / layout.channels;
        std::vector<int64_t> counts;
        for (int64_t n = 0; n <= 40; n++) {
            counts.push_back(n);  // every remainder of 4, 8 and 16 values, and of 32 bytes
        }
        for (int64_t n :
             {slice_samples - 1, slice_samples, slice_samples + 1, 3 * slice_samples + 5}) {
            counts.push_back(n);
        }
        for (double level : levels) {
            const double gain = Gain(level);
            const std::vector<uint32_t> values =
                AwkwardValues(layout, gain, static_cast<size_t>(4 * kSliceValues + 3));
            for (int64_t n : counts) {
                char name[96];
                std::snprintf(name, sizeof name,
                              "%d bytes, %d channels, %s, %.17g dB, %lld samples",
                              layout.bytes_per_sample, layout.channels,
                              layout.sample_type == SampleType::kFloat ? "float" : "integer", level,
                              static_cast<long long>(n));
                SCOPED_TRACE(name);
                std::vector<uint8_t> block = BlockOf(values, layout, n);
                const Modelled want = Model(block, layout, n, gain);
                block.push_back(0xA5);  // a guard byte
                Clipping got = ApplyLevel(block.data(), layout, n, level);
                ASSERT_EQ(block.back(), 0xA5);
                block.pop_back();
                ASSERT_TRUE(SameValues(block, want.bytes, layout));
                ASSERT_EQ(got.samples, want.held_samples);
                ASSERT_EQ(got.peak, want.peak);
            }
        }
    }
}

// Every 16-bit value at gains that hold and that truncate from .5, in one block.
TEST(LevelModel, Every16BitValue)
{
    const SampleLayout mono16 = {.bytes_per_sample = 2, .channels = 1};
    std::vector<uint32_t> all;
    for (uint32_t u = 0; u < 65536; u++) {
        all.push_back(u);
    }
    for (double level : {LevelOfExactGain(0.5), 23.99, -0.01, 1.0}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> block = BlockOf(all, mono16, 65536);
        const Modelled want = Model(block, mono16, 65536, Gain(level));
        Clipping got = ApplyLevel(block.data(), mono16, 65536, level);
        EXPECT_EQ(block, want.bytes);
        EXPECT_EQ(got.samples, want.held_samples);
        EXPECT_EQ(got.peak, want.peak);
    }
}
