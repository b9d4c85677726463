// Converted source: a source's samples read block by block, decoded to unit values, given the
// destination's channel count and rate, and rounded into the destination's format (units:
// samples of the converted timeline unless a name says otherwise).

#include "wav/convert_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dsp/convert.h"
#include "dsp/dsp.h"
#include "wav/wav.h"
#include "wav/wav_internal.h"

static int64_t GreatestCommonDivisor(int64_t a, int64_t b)
{
    while (b != 0) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool ConversionPossible(const AudioFormat& from, const AudioFormat& to)
{
    bool rates_ok = from.sample_rate == to.sample_rate ||
                    (from.sample_rate >= kMinConvertRate && from.sample_rate <= kMaxConvertRate &&
                     to.sample_rate >= kMinConvertRate && to.sample_rate <= kMaxConvertRate);
    return rates_ok && from.sample_rate > 0 && LayoutSupported(LayoutOf(from)) &&
           LayoutSupported(LayoutOf(to)) && ChannelsConvertible(from.channels, to.channels);
}

bool NeedsConversion(const AudioFormat& from, const AudioFormat& to)
{
    return from.sample_rate != to.sample_rate || from.channels != to.channels ||
           from.bits_per_sample != to.bits_per_sample || from.sample_type != to.sample_type;
}

int64_t ConvertedSourceLength(const SourceFormat& source, int32_t dest_rate)
{
    return ConvertedLength(source.source_samples,
                           {.in_rate = source.format.sample_rate, .out_rate = dest_rate});
}

bool StartConvertedRead(ConvertedReader* reader, const ConvertSource& source,
                        const ConvertSettings& settings, int64_t start)
{
    const AudioFormat& from = source.format.format;
    if (!ConversionPossible(from, settings.to) || start < 0) {
        return false;
    }
    reader->source = source;
    reader->settings = settings;
    reader->work_channels = std::min(from.channels, settings.to.channels);
    reader->input_at = 0;
    reader->input_count = 0;
    reader->position = start;
    if (from.sample_rate == settings.to.sample_rate) {
        reader->resampler = Resampler();
        reader->next_input = start;
        reader->next_output = start;
    } else {
        RatePair rates{.in_rate = from.sample_rate, .out_rate = settings.to.sample_rate};
        // Input step n * in_step lies at the instant of output sample n * out_step.
        int64_t g = GreatestCommonDivisor(rates.in_rate, rates.out_rate);
        int64_t in_step = rates.in_rate / g;
        int64_t out_step = rates.out_rate / g;
        int64_t lead_steps = (ResamplerReach(rates) + in_step - 1) / in_step;
        int64_t first_step = std::max(int64_t{0}, start / out_step - lead_steps);
        if (first_step > INT64_MAX / in_step) {
            return false;  // a start beyond any file
        }
        if (!StartResampler(&reader->resampler, rates, reader->work_channels)) {
            return false;
        }
        reader->next_input = first_step * in_step;
        reader->next_output = first_step * out_step;
    }
    size_t block_values = size_t{kBlockSamples} * kMaxChannels;
    reader->bytes.assign(size_t{kBlockSamples} * kMaxFrameBytes, 0);
    reader->input.assign(block_values, 0.0);
    reader->output.assign(block_values, 0.0);
    return true;
}

// Reads `count` source samples (at most kBlockSamples) from reader.next_input on, as unit values
// with work_channels each, into reader.input. `first`: the first read of a call, which seeks.
static void FillInput(ConvertedReader& reader, int64_t count, bool first)
{
    const SourceFormat& format = reader.source.format;
    SampleLayout layout = LayoutOf(format.format);
    int64_t frame_bytes = FrameBytes(layout);
    int64_t count_bytes = count * frame_bytes;
    int64_t audio_at = SampleByte(0, reader.next_input, frame_bytes);
    if (audio_at < 0 || reader.next_input >= format.source_samples) {
        std::memset(reader.bytes.data(), 0, static_cast<size_t>(count_bytes));  // past the end
    } else if (first) {
        ReadAudio(reader.source.file, reader.source.path, format.audio, audio_at,
                  reader.bytes.data(), count_bytes);
    } else {
        ReadAudioNext(reader.source.file, reader.source.path, format.audio, audio_at,
                      reader.bytes.data(), count_bytes);
    }
    DecodeUnitBlock(reader.bytes.data(), reader.input.data(), layout, count);
    if (reader.resampler.handle != nullptr && layout.sample_type == SampleType::kFloat) {
        // A value that is not finite enters the converter as silence: its filter would spread
        // it over every output sample within its reach.
        double* values = reader.input.data();
        for (int64_t i = 0; i < count * layout.channels; i++) {
            values[i] = std::isfinite(values[i]) ? values[i] : 0.0;
        }
    }
    MapChannels(reader.input.data(), reader.input.data(),
                {.from = layout.channels, .to = reader.work_channels}, count);
    reader.next_input += count;
    reader.input_at = 0;
    reader.input_count = count;
}

// Rounds `count` samples of reader.output (work_channels each) into `out` at converted
// positions reader.position on.
static void DeliverOutput(ConvertedReader& reader, uint8_t* out, int64_t count, Clipping* clipping)
{
    const AudioFormat& from = reader.source.format.format;
    const AudioFormat& to = reader.settings.to;
    MapChannels(reader.output.data(), reader.output.data(),
                {.from = reader.work_channels, .to = to.channels}, count);
    bool resampled = from.sample_rate != to.sample_rate;
    Rounding rounding{.dither = reader.settings.dither &&
                                ConversionRounds(LayoutOf(from), LayoutOf(to), resampled),
                      .dither_seed = reader.settings.dither_seed,
                      .first_sample = reader.position,
                      .from_channels = reader.work_channels};
    AddClipping(*clipping,
                EncodeUnitBlock(reader.output.data(), out, LayoutOf(to), count, rounding));
    reader.position += count;
}

bool ReadConverted(ConvertedReader& reader, uint8_t* out, int64_t sample_count, Clipping* clipping)
{
    const int64_t out_frame_bytes = FrameBytes(LayoutOf(reader.settings.to));
    const int32_t wc = reader.work_channels;
    bool first = true;
    int64_t delivered = 0;
    if (reader.resampler.handle == nullptr) {
        // Equal rates: the converted position is the source position.
        while (delivered < sample_count) {
            int64_t n = std::min(int64_t{kBlockSamples}, sample_count - delivered);
            reader.next_input = reader.position;
            FillInput(reader, n, first);
            first = false;
            std::copy(reader.input.data(), reader.input.data() + n * wc, reader.output.data());
            DeliverOutput(reader, out + delivered * out_frame_bytes, n, clipping);
            delivered += n;
        }
        return true;
    }
    while (delivered < sample_count) {
        if (reader.input_at == reader.input_count) {
            FillInput(reader, kBlockSamples, first);
            first = false;
        }
        // Samples before the read's start are made and dropped; the rest go out.
        bool dropping = reader.next_output < reader.position;
        int64_t wanted = dropping ? reader.position - reader.next_output : sample_count - delivered;
        int64_t room = std::min(int64_t{kBlockSamples}, wanted);
        ResampleStep step =
            Resample(reader.resampler, reader.input.data() + reader.input_at * wc,
                     reader.input_count - reader.input_at, reader.output.data(), room);
        if (!step.ok || (step.in_used == 0 && step.out_made == 0)) {
            return false;  // a failure, or a converter that takes and gives nothing: no hang
        }
        reader.input_at += step.in_used;
        reader.next_output += step.out_made;
        if (!dropping && step.out_made > 0) {
            DeliverOutput(reader, out + delivered * out_frame_bytes, step.out_made, clipping);
            delivered += step.out_made;
        }
    }
    return true;
}
