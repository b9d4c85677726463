// Format conversion on blocks in memory: sample values to and from the unit scale (full scale
// 1.0), channel counts, rounding with or without dither, and a streaming rate converter.
// A conversion goes: bytes -> unit values -> channels -> rate -> rounded bytes. Nothing here
// opens a file, prints or ends the run.

#pragma once

#include <cstdint>

#include "dsp/dsp.h"  // SampleLayout, Clipping, kMaxChannels

struct soxr;  // libsoxr's resampler; only convert.cpp sees its header

// Rates a conversion takes, in Hz.
constexpr int32_t kMinConvertRate = 8000;
constexpr int32_t kMaxConvertRate = 384000;

// Decodes sample_count samples of `block` into interleaved values on the unit scale: an integer
// divided by 2^(bits - 1) (exact), a float as it is (exact). An unsupported layout, or a count
// of zero or less, writes nothing.
void DecodeUnitBlock(const uint8_t* block, double* values, SampleLayout layout,
                     int64_t sample_count);

// True when a source of from_channels can be given to_channels: the same count, 1 to 2 and 2
// to 1. Any other pair is refused ("Cannot convert %d channels to %d for %s").
bool ChannelsConvertible(int32_t from_channels, int32_t to_channels);

// The two channel counts of a conversion.
struct ChannelPair {
    int32_t from;
    int32_t to;
};

// Maps sample_count samples of interleaved unit values from one channel count to the other:
// the same count copied, 1 to 2 both channels carrying the mono value (exact), 2 to 1 the
// mean of the two ((a + b) / 2, exact for integer sources). `in` and `out` may be the same
// array only when the count stays or falls. A pair ChannelsConvertible refuses writes nothing.
void MapChannels(const double* in, double* out, ChannelPair channels, int64_t sample_count);

// The input channel whose value MapChannels copies into output channel `out_channel`, or
// `out_channel` itself where the output is its own (the same count; the mean of 2 to 1).
int32_t CopiedChannelOf(ChannelPair channels, int32_t out_channel);

// True when a conversion from one layout to another at the same rate must round: float to
// integer, integer narrowing, and 2 to 1 channels when the source has as many bits as the
// destination or more. Integer widening, integer to float and 1 to 2 channels are exact and
// take no dither. Any rate change into an integer layout rounds (pass `resampled`).
bool ConversionRounds(SampleLayout from, SampleLayout to, bool resampled);

// How EncodeUnitBlock rounds into an integer layout.
struct Rounding {
    bool dither = true;        // TPDF dither of one step before rounding; false: plain rounding
    uint64_t dither_seed = 0;  // the same seed gives the same noise, hence the same bytes
    int64_t first_sample = 0;  // position of the block's first sample on the converted
                               // timeline: the noise of a value depends only on the seed,
                               // its position and its channel, so a region converted on its
                               // own gets the bytes the whole source converted would have
    // The channel count of the values before MapChannels gave them the layout's (0: the
    // layout's): every output channel that carries one input channel copied takes that
    // channel's noise, so that the copies stay the same bytes (mono made stereo stays dual
    // mono); channels from distinct inputs keep noise of their own.
    int32_t from_channels = 0;
};

// TPDF noise for value `value_index` (position * channels + channel) in steps: the difference
// of two uniform values in [0, 1), in (-1, 1), triangular, mean 0. Counter-based (the
// splitmix64 mix of seed and index), so it needs no state and costs nothing to skip.
double DitherNoise(uint64_t seed, uint64_t value_index);

// Encodes sample_count samples of interleaved unit values into `block` of an integer or float
// layout. Integers: value * 2^(bits - 1), plus DitherNoise when rounding.dither, rounded to
// nearest (ties to even) and held at full scale; NaN becomes 0 (silence, not counted). Floats:
// rounded to the nearest float, never held. Returns the samples in which a value was held (or,
// for floats, came out beyond full scale) and the largest magnitude such a value had, as a
// fraction of full scale. The caller sets rounding.dither only when ConversionRounds says the
// conversion rounds, so exact conversions stay exact. An unsupported layout writes nothing.
Clipping EncodeUnitBlock(const double* values, uint8_t* block, SampleLayout layout,
                         int64_t sample_count, const Rounding& rounding);

// A streaming rate converter over libsoxr: its very high quality recipe (SOXR_VHQ: 28-bit, in
// double precision) with a flat pass band to 91% of the lower Nyquist frequency
// (SOXR_ROLLOFF_NONE: 20.09 kHz at 44.1 kHz), one thread, interleaved doubles of 1 to
// kMaxChannels channels, memory constant in the length of the audio. Output sample n lies at the
// instant n / out_rate of the input fed since the start (input sample 0 at instant 0). Owns its
// handle: not copyable, movable.
struct Resampler {
    soxr* handle = nullptr;
    int32_t channels = 0;

    Resampler() = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&& other) noexcept;
    Resampler& operator=(Resampler&& other) noexcept;
    ~Resampler();
};

// The two rates of a rate conversion, in Hz.
struct RatePair {
    int32_t in_rate;
    int32_t out_rate;
};

// Starts (or restarts) a resampler. Returns false, leaving it without a handle, for rates
// outside [kMinConvertRate, kMaxConvertRate], a channel count outside [1, kMaxChannels] or
// when libsoxr refuses.
bool StartResampler(Resampler* resampler, RatePair rates, int32_t channels);

// Input samples by which a converter's filter reaches back: output from input sample p + reach
// on is the same whether the input began at p or long before. libsoxr's filter for these
// settings reaches about 140 samples of the lower rate on either side before its response is
// 200 dB below its peak (measured: 136 input samples from 44.1 to 48 kHz, 6848 from 384 to
// 8 kHz); the reach is 4096 samples of the lower rate.
constexpr int64_t kResamplerReachSamples = 4096;
int64_t ResamplerReach(RatePair rates);

// The samples one call moved.
struct ResampleStep {
    int64_t in_used;   // input samples taken from `in`
    int64_t out_made;  // output samples written to `out`
    bool ok;           // false: no handle, or libsoxr failed
};

// Feeds up to in_samples samples of interleaved `in` and writes up to out_room samples of
// interleaved output. The converter keeps what it has not yet handed out; a call with room
// and no input may still give output, and never asks for input it is not given (feed silence
// past the end of a source, there is no flush).
ResampleStep Resample(Resampler& resampler, const double* in, int64_t in_samples, double* out,
                      int64_t out_room);

// Samples of `source_samples` at in_rate once converted to out_rate: the destination positions
// n with n / out_rate < source_samples / in_rate, that is ceil(source_samples * out_rate /
// in_rate). Also the first destination position at or after a source sample's instant.
// Returns -1 for a negative count, a rate of 0 or less, or a result past int64_t.
int64_t ConvertedLength(int64_t source_samples, RatePair rates);
