// A source read in another format: its samples converted, as they are read, to the
// destination's rate, channel count and sample depth (units: samples of the converted
// timeline unless a name says otherwise).

#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dsp/convert.h"  // Resampler, Rounding
#include "dsp/dsp.h"      // Clipping
#include "wav/wav.h"      // SourceFormat, AudioFormat

// What a source is converted to and how it is rounded.
struct ConvertSettings {
    AudioFormat to;            // the destination's format (its channel mask is not used)
    bool dither = true;        // TPDF dither where the conversion rounds; false: plain rounding
    uint64_t dither_seed = 0;  // same seed, same bytes
};

// True when a source in `from` can be read converted to `to`: supported layouts on both
// sides, ChannelsConvertible, and rates that are equal or both within [kMinConvertRate,
// kMaxConvertRate]. The driver refuses a pair of channel counts itself, with its own line.
bool ConversionPossible(const AudioFormat& from, const AudioFormat& to);

// True when a source's format differs from the destination's in rate, channels, bits or
// sample type: such a source goes through a ConvertedReader, any other is copied as it is.
bool NeedsConversion(const AudioFormat& from, const AudioFormat& to);

// Samples of a source once converted to the destination's rate (ConvertedLength).
int64_t ConvertedSourceLength(const SourceFormat& source, int32_t dest_rate);

// An open source (not owned) and where its audio lies.
struct ConvertSource {
    FILE* file;        // from OpenSource; the reader does not close it
    const char* path;  // its name in failure lines
    SourceFormat format;
};

// The state of one converted read: sample n of the converted timeline is the source at the
// instant n / dest_rate, its values converted as the whole source converted would give them
// (the dither's noise hangs on the position, not on where the read began). Holds a resampler
// and a few blocks of working memory, constant in the length of the audio.
struct ConvertedReader {
    ConvertSource source{};
    ConvertSettings settings{};
    Resampler resampler;         // no handle when the rates are equal
    int32_t work_channels = 0;   // channels through the resampler: the fewer of the two
    int64_t next_input = 0;      // next source sample to read
    int64_t next_output = 0;     // converted position of the next sample the resampler gives
    int64_t position = 0;        // converted position of the next sample delivered
    int64_t input_at = 0;        // first unused sample of `input`
    int64_t input_count = 0;     // samples in `input`
    std::vector<uint8_t> bytes;  // one block of source bytes
    std::vector<double> input;   // one block of unit values, work_channels each
    std::vector<double> output;  // one block of unit values, up to kMaxChannels each
};

// Starts a converted read at converted position `start` (0 or more). Rates that differ start
// the resampler a whole number of rate steps (in_rate / gcd input samples, out_rate / gcd
// output samples) at least ResamplerReach before `start`, or at the source's start, and the
// samples before `start` are dropped as they come, so a region's edges are as clean as its
// middle. Returns false, with nothing started, when ConversionPossible refuses the pair, the
// start is negative or the resampler cannot be made.
bool StartConvertedRead(ConvertedReader* reader, const ConvertSource& source,
                        const ConvertSettings& settings, int64_t start);

// Delivers the next sample_count converted samples, in the destination's format, into `out`
// (sample_count * FrameBytes(LayoutOf(settings.to)) bytes): any count, in blocks. Past the
// source's end the source reads as silence, so the converted tail rings out and then is
// silent. A float value that is not finite (NaN, infinity) enters a rate conversion as
// silence; at equal rates it goes on as EncodeUnitBlock takes it. Adds what was held at full scale
// (or, for floats, went beyond it) to *clipping. Returns false when the resampler fails; ends the
// run (kExitWav, "Cannot read file %s\n") when the source cannot be read.
bool ReadConverted(ConvertedReader& reader, uint8_t* out, int64_t sample_count, Clipping* clipping);
