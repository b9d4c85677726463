// Crossfade arithmetic on blocks in memory: the width in samples, the curves' gains and the
// mix of the destination's and the source's windows (units: samples).

#include "dsp/dsp.h"

#include <cmath>
#include <cstdint>

int64_t CrossfadeWidth(float xf_width_ms, int32_t rate, int32_t stored_width_samples)
{
    if (!(xf_width_ms > 0.0f)) {
        return stored_width_samples;  // 0, negative or NaN: the stored width
    }
    // The product is formed in single precision: 44100 * 0.22675736 is exactly 10000 there.
    float product = static_cast<float>(rate) * xf_width_ms;
    double width = static_cast<double>(product) / 1000.0;
    if (!(width < 2147483648.0)) {
        return -1;  // infinite, or beyond a signed 32-bit count
    }
    return static_cast<int64_t>(width);
}

void CurveGains(const Fade& fade, int64_t first, int64_t n, double* g_out, double* g_in)
{
    const double width = static_cast<double>(fade.width_samples);
    switch (fade.type) {
    case kCurveEqualPower:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = std::cos(angle);
            g_in[i] = std::sin(angle);
        }
        break;
    case kCurveLinear:
        for (int64_t i = 0; i < n; i++) {
            g_out[i] = 1.0 - static_cast<double>(first + i) / width;
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    case kCurveSlowOut:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = std::cos(angle);
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    case kCurveFastOut:
        for (int64_t i = 0; i < n; i++) {
            double angle = static_cast<double>(first + i) / width * kCurveQuarterTurn;
            g_out[i] = 1.0 - std::sin(angle);
            g_in[i] = 1.0 - g_out[i];
        }
        break;
    default:
        for (int64_t i = 0; i < n; i++) {
            g_out[i] = 1.0;
            g_in[i] = 0.0;
        }
        break;
    }
    if (fade.level_factor != 1.0) {
        for (int64_t i = 0; i < n; i++) {
            g_in[i] *= fade.level_factor;  // the level rides on the incoming side only
        }
    }
}

// Working values are decoded 24-bit numbers, so they pass through 32 bits unchanged; the
// narrower conversion to double vectorises where the 64-bit one does not.
static inline double Working(int64_t value)
{
    return static_cast<double>(static_cast<int32_t>(value));
}

void MixBlock(const uint8_t* dest_block, const uint8_t* src_block, uint8_t* out_block,
              FadeGains gains, SampleLayout layout, int64_t n)
{
    const double* g_out = gains.g_out;
    const double* g_in = gains.g_in;
    if (!LayoutSupported(layout) || n <= 0) {
        return;
    }
    int64_t d[kBlockValues];
    int64_t s[kBlockValues];
    int64_t mixed[kBlockValues];
    DecodeBlock(dest_block, d, layout, n);
    DecodeBlock(src_block, s, layout, n);
    const int64_t channels = layout.channels;
    for (int64_t i = 0; i < n; i++) {
        for (int64_t c = 0; c < channels; c++) {
            int64_t v = i * channels + c;
            double out_part = Working(d[v]) * g_out[i];
            double in_part = Working(s[v]) * g_in[i];
            mixed[v] = layout.bytes_per_sample == 3 ? Saturate24(out_part + in_part)
                                                    : Saturate16((out_part + in_part) * kScale16);
        }
    }
    EncodeBlock(mixed, out_block, layout, n);
}
