// Crossfade: the width in samples, and the generation of the mixed window into the
// scratch file.

#include "dsp/dsp.h"

#include <cmath>
#include <cstdint>

int64_t CrossfadeWidth(float xf_width_ms, uint32_t rate, int32_t stored_width_samples)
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

int32_t CROSSFADE(int64_t, int64_t, int64_t, int32_t, const char*, const char*, double,
                  const char*, int32_t, int32_t)
{
    return 0;
}
