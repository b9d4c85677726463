// Format conversion: unit-scale values from and to sample bytes, channel maps, rounding with
// TPDF dither, and the rate converter over libsoxr.

#include "dsp/convert.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

// Integer values go through working arrays of kSliceValues (16 KiB of int64_t) on the stack.
static_assert(kSliceValues % kMaxChannels == 0, "a slice of values holds whole samples");

// Turns interleaved sample bytes into unit-scale doubles. Float layouts go straight to
// DecodeFloatBlock; integer layouts are decoded slice by slice into a stack array and then scaled.
// An unsupported layout or a count of zero or less returns at once and leaves `values` untouched.
void DecodeUnitBlock(const uint8_t* block, double* values, SampleLayout layout,
                     int64_t sample_count)
{
    if (!LayoutSupported(layout) || sample_count <= 0) {
        return;
    }
    if (layout.sample_type == SampleType::kFloat) {
        DecodeFloatBlock(block, values, layout, sample_count);
        return;
    }
    // DecodeBlock gives 16-bit data times 256, so every integer layout's working value is
    // divided by 2^31 (32-bit) or 2^23 (16 and 24-bit): a power of two, exact.
    const double unit = layout.bytes_per_sample == 4 ? 1.0 / 2147483648.0 : 1.0 / 8388608.0;
    // Only whole samples go in a slice. With 2048 working values (16 KiB of int64_t) and 2
    // channels, that is 1024 samples, so n * channels never exceeds the array.
    const int64_t slice_samples = kSliceValues / layout.channels;
    int64_t working[kSliceValues];
    for (int64_t done = 0; done < sample_count; done += slice_samples) {
        int64_t n = std::min(slice_samples, sample_count - done);
        // The same value index sets the byte offset (times bytes_per_sample) and the output
        // position, so each slice lands where its bytes came from.
        int64_t first_value = done * layout.channels;
        DecodeBlock(block + first_value * layout.bytes_per_sample, working, layout, n);
        for (int64_t i = 0; i < n * layout.channels; i++) {
            values[first_value + i] = static_cast<double>(working[i]) * unit;
        }
    }
}

// Only three maps are accepted: same count, mono to stereo, and stereo to mono. Each count must
// also lie in 1..kMaxChannels.
bool ChannelsConvertible(int32_t from_channels, int32_t to_channels)
{
    bool in_range = from_channels >= 1 && from_channels <= kMaxChannels && to_channels >= 1 &&
                    to_channels <= kMaxChannels;
    return in_range && (from_channels == to_channels || (from_channels == 1 && to_channels == 2) ||
                        (from_channels == 2 && to_channels == 1));
}

// Writes nothing when the pair is not convertible or sample_count is zero or less.
void MapChannels(const double* in, double* out, ChannelPair channels, int64_t sample_count)
{
    if (!ChannelsConvertible(channels.from, channels.to) || sample_count <= 0) {
        return;
    }
    if (channels.from == channels.to) {
        if (in != out) {
            std::copy(in, in + sample_count * channels.from, out);
        }
    } else if (channels.from == 1) {
        // Backwards, so that `out` may extend `in` in place.
        for (int64_t i = sample_count - 1; i >= 0; i--) {
            double v = in[i];
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
    } else {
        // Stereo to mono is the mean, so (0.5, -0.25) gives 0.125. Going forward also lets `out`
        // alias `in`: out[i] is written only after in[2i] and in[2i+1] are read, and later steps
        // read only higher positions.
        for (int64_t i = 0; i < sample_count; i++) {
            out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5;
        }
    }
}

// When mono is copied to several channels, every output channel came from input channel 0.
// Otherwise each output channel is its own source.
int32_t CopiedChannelOf(ChannelPair channels, int32_t out_channel)
{
    return channels.from == 1 && channels.to > 1 ? 0 : out_channel;
}

// Reports whether integer output needs rounding, and so dither. For example, a 16-bit stereo to
// 16-bit mono mean of 1 and 2 is 1.5, which no output value holds. Float output never takes this
// path.
bool ConversionRounds(SampleLayout from, SampleLayout to, bool resampled)
{
    if (to.sample_type == SampleType::kFloat) {
        return false;  // floats round to the nearest float, without dither
    }
    if (resampled || from.sample_type == SampleType::kFloat) {
        return true;
    }
    if (from.bytes_per_sample > to.bytes_per_sample) {
        return true;
    }
    // The mean of two b-bit values needs b + 1 bits.
    return from.channels == 2 && to.channels == 1 && from.bytes_per_sample >= to.bytes_per_sample;
}

// Stateless and deterministic for each (seed, index), so values can be encoded in any order or
// again and get the same noise. The difference of two uniforms in [0, 1) is triangular over (-1,
// 1), which is one output step either way once added after scaling by full scale.
double DitherNoise(uint64_t seed, uint64_t value_index)
{
    // splitmix64: the state after value_index + 1 steps, then its output mix.
    uint64_t z = seed + (value_index + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // Two uniform values from the two halves, each a multiple of 2^-32 in [0, 1).
    constexpr double kUnit32 = 1.0 / 4294967296.0;
    double a = static_cast<double>(z >> 32) * kUnit32;
    double b = static_cast<double>(z & 0xFFFFFFFFu) * kUnit32;
    return a - b;
}

// Integer encoding of a slice: value * full scale, dither, rounded, held.
static Clipping EncodeIntegerSlice(const double* values, int64_t* working, SampleLayout layout,
                                   int64_t n, const Rounding& rounding, int64_t first_sample)
{
    // The range is asymmetric: high is one below full, so +1.0 encodes one step under full scale
    // and counts as held.
    const double full = FullScale(layout);
    const double low = -full;
    const double high = full - 1.0;
    Clipping clipping;
    const int32_t channels = layout.channels;
    // The channel whose noise each output channel takes: its copied input's.
    const ChannelPair pair = {
        .from = rounding.from_channels > 0 ? rounding.from_channels : channels, .to = channels};
    int32_t noise_channel[kMaxChannels];
    for (int32_t c = 0; c < channels; c++) {
        noise_channel[c] = CopiedChannelOf(pair, c);
    }
    // clipping.samples counts sample frames that have at least one held channel, not individual
    // values.
    for (int64_t s = 0; s < n; s++) {
        bool held_any = false;
        for (int32_t c = 0; c < channels; c++) {
            int64_t i = s * channels + c;
            double v = values[i] * full;
            if (rounding.dither) {
                // The index comes from the absolute sample position, not the slice offset, so
                // slice boundaries do not change the noise. Copied mono channels share their
                // input's index and so get identical noise.
                uint64_t index =
                    static_cast<uint64_t>(first_sample + s) * static_cast<uint64_t>(channels) +
                    static_cast<uint64_t>(noise_channel[c]);
                v += DitherNoise(rounding.dither_seed, index);
            }
            // nearbyint follows the current rounding mode, which by default rounds halves to even.
            v = v == v ? std::nearbyint(v) : 0.0;  // NaN carries no level: silence
            if (v < low || v > high) {
                held_any = true;
                // The peak is taken after dither and rounding, relative to full scale, and before
                // the value is held.
                double peak = std::fabs(v) / full;
                clipping.peak = std::max(clipping.peak, peak);
                v = v < low ? low : high;
            }
            working[i] = static_cast<int64_t>(v);  // in range: checked above
        }
        clipping.samples += held_any ? 1 : 0;
    }
    return clipping;
}

// For float layouts, values beyond ±1 are counted and their peak recorded, but they are passed on
// unheld. An unsupported layout or empty input returns an empty Clipping and writes no bytes.
Clipping EncodeUnitBlock(const double* values, uint8_t* block, SampleLayout layout,
                         int64_t sample_count, const Rounding& rounding)
{
    Clipping total;
    if (!LayoutSupported(layout) || sample_count <= 0) {
        return total;
    }
    if (layout.sample_type == SampleType::kFloat) {
        for (int64_t s = 0; s < sample_count; s++) {
            bool beyond = false;
            for (int32_t c = 0; c < layout.channels; c++) {
                double m = std::fabs(values[s * layout.channels + c]);
                if (m > 1.0) {
                    beyond = true;
                    total.peak = std::max(total.peak, m);
                }
            }
            total.samples += beyond ? 1 : 0;
        }
        EncodeFloatBlock(values, block, layout, sample_count);
        return total;
    }
    const int64_t slice_samples = kSliceValues / layout.channels;
    int64_t working[kSliceValues];
    for (int64_t done = 0; done < sample_count; done += slice_samples) {
        int64_t n = std::min(slice_samples, sample_count - done);
        int64_t first_value = done * layout.channels;
        // Offsetting by `done` keeps dither indices continuous across slices and across calls that
        // advance rounding.first_sample.
        AddClipping(total, EncodeIntegerSlice(values + first_value, working, layout, n, rounding,
                                              rounding.first_sample + done));
        EncodeBlock(working, block + first_value * layout.bytes_per_sample, layout, n);
    }
    return total;
}

// Takes ownership of the handle and leaves `other` null, so its destructor does not delete the
// handle a second time.
Resampler::Resampler(Resampler&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), channels(other.channels)
{
}

// Deletes any handle this object holds before taking the other's, so moving into a started
// resampler does not leak it.
Resampler& Resampler::operator=(Resampler&& other) noexcept
{
    if (this != &other) {
        if (handle != nullptr) {
            soxr_delete(handle);
        }
        handle = std::exchange(other.handle, nullptr);
        channels = other.channels;
    }
    return *this;
}

Resampler::~Resampler()
{
    if (handle != nullptr) {
        soxr_delete(handle);
    }
}

static bool RatesSupported(RatePair rates)
{
    return rates.in_rate >= kMinConvertRate && rates.in_rate <= kMaxConvertRate &&
           rates.out_rate >= kMinConvertRate && rates.out_rate <= kMaxConvertRate;
}

// Any previous handle is released and channels zeroed before validation. A failed start therefore
// leaves a null handle, and Resample then reports ok false.
bool StartResampler(Resampler* resampler, RatePair rates, int32_t channels)
{
    if (resampler->handle != nullptr) {
        soxr_delete(resampler->handle);
        resampler->handle = nullptr;
    }
    resampler->channels = 0;
    if (!RatesSupported(rates) || channels < 1 || channels > kMaxChannels) {
        return false;
    }
    // Both sides are interleaved float64, with very high quality, no roll-off, and a single
    // thread.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_ROLLOFF_NONE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(rates.in_rate, rates.out_rate, static_cast<unsigned>(channels),
                                &error, &io, &quality, &runtime);
    if (error != nullptr || handle == nullptr) {
        if (handle != nullptr) {
            soxr_delete(handle);
        }
        return false;
    }
    resampler->handle = handle;
    resampler->channels = channels;
    return true;
}

// Unsupported rates give 0. For 96000 to 44100, the ratio is (96000 + 44099) / 44100 = 3, so the
// reach is three times kResamplerReachSamples. Any upsampling gives a ratio of 1.
int64_t ResamplerReach(RatePair rates)
{
    if (!RatesSupported(rates)) {
        return 0;
    }
    // Rounded up: ceil(in / out) times the reach at the lower rate, at least that reach.
    int64_t ratio = (int64_t{rates.in_rate} + rates.out_rate - 1) / rates.out_rate;
    return kResamplerReachSamples * std::max(int64_t{1}, ratio);
}

// Counts are in sample frames. in_used and out_made report what soxr consumed and produced, and
// in_used can be less than in_samples. A null handle or a negative count returns ok false without
// calling soxr.
ResampleStep Resample(Resampler& resampler, const double* in, int64_t in_samples, double* out,
                      int64_t out_room)
{
    ResampleStep step{.in_used = 0, .out_made = 0, .ok = false};
    if (resampler.handle == nullptr || in_samples < 0 || out_room < 0) {
        return step;
    }
    size_t in_done = 0;
    size_t out_done = 0;
    soxr_error_t error = soxr_process(resampler.handle, in, static_cast<size_t>(in_samples),
                                      &in_done, out, static_cast<size_t>(out_room), &out_done);
    step.in_used = static_cast<int64_t>(in_done);
    step.out_made = static_cast<int64_t>(out_done);
    step.ok = error == nullptr;
    return step;
}

// Returns ceil(source_samples * out_rate / in_rate) without forming that product, and -1 on bad
// input or overflow. For 44100 to 48000, the gcd is 300, giving steps 147 and 160. Then 1000
// samples gives q 6 and r 118, so 960 + ceil(18880 / 147) = 960 + 129 = 1089.
int64_t ConvertedLength(int64_t source_samples, RatePair rates)
{
    if (source_samples < 0 || rates.in_rate <= 0 || rates.out_rate <= 0) {
        return -1;
    }
    // In lowest terms, source_samples = q * in_step + r: q whole steps of out_step each, then
    // ceil(r * out_step / in_step) for the rest (r * out_step < 2^31 * 2^31: no overflow).
    int64_t a = rates.in_rate;
    int64_t b = rates.out_rate;
    // Euclid's algorithm leaves the greatest common divisor of the two rates in `a`.
    while (b != 0) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    int64_t in_step = rates.in_rate / a;
    int64_t out_step = rates.out_rate / a;
    int64_t q = source_samples / in_step;
    int64_t r = source_samples % in_step;
    // Because r < in_step, the remainder term is at most out_step. This bound keeps q * out_step
    // plus that term within INT64_MAX.
    if (q > (INT64_MAX - out_step) / out_step) {
        return -1;
    }
    return q * out_step + (r * out_step + in_step - 1) / in_step;
}
