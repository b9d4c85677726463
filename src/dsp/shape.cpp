// Gains that shape an entry's region: its level, a fade-in and a fade-out over its ends, and
// the crossfade out of it where it ends (units: samples of the region).

#include <cstdint>

#include "dsp/dsp.h"

// The fade gains of region samples first .. first + n - 1 into `gain` (n at most
// kBlockSamples), before the level.
static void RampGains(const RegionShape& shape, int64_t first, int64_t n, double* gain)
{
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    for (int64_t i = 0; i < n; i++) {
        gain[i] = 1.0;
    }
    const Fade& in = shape.fade_in;
    if (in.type != kFadeTypeNone && in.width_samples > 0 && first < in.width_samples) {
        int64_t count = in.width_samples - first < n ? in.width_samples - first : n;
        CurveGains({.type = in.type, .width_samples = in.width_samples, .level_factor = 1.0}, first,
                   count, g_out, g_in);
        for (int64_t i = 0; i < count; i++) {
            gain[i] = g_in[i];
        }
    }
    const Fade& out = shape.fade_out;
    if (out.type != kFadeTypeNone && out.width_samples > 0) {
        const int64_t ramp_first = shape.region_samples - out.width_samples;
        // The ramp's samples among these run from `from` to `to`, where the region ends.
        int64_t from = ramp_first > first ? ramp_first - first : 0;
        int64_t to = shape.region_samples - first;
        to = to < 0 ? 0 : (to < n ? to : n);
        if (from < to) {
            CurveGains({.type = out.type, .width_samples = out.width_samples, .level_factor = 1.0},
                       first + from - ramp_first, to - from, g_out, g_in);
            for (int64_t k = from; k < to; k++) {
                gain[k] *= g_out[k - from];
            }
        }
        for (int64_t k = to; k < n; k++) {
            gain[k] = 0.0;  // past the region's end the fade-out has ended
        }
    }
}

void RegionGains(const RegionShape& shape, int64_t first, int64_t n, double* g_under, double* g_src)
{
    RampGains(shape, first, n, g_src);
    const double under = shape.mix ? 1.0 : 0.0;
    for (int64_t i = 0; i < n; i++) {
        g_src[i] *= shape.level_factor;
        g_under[i] = under;
    }
}

void XfoutGains(const RegionShape& shape, const Fade& xfout, int64_t first, int64_t n,
                double* g_under, double* g_src)
{
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    CurveGains({.type = xfout.type, .width_samples = xfout.width_samples, .level_factor = 1.0},
               first, n, g_out, g_in);
    const int64_t region_first = shape.region_samples - xfout.width_samples / 2;
    RegionGains(shape, region_first + first, n, g_under, g_src);
    for (int64_t i = 0; i < n; i++) {
        g_src[i] *= g_out[i];
        g_under[i] = shape.mix ? 1.0 : g_in[i];
    }
}
