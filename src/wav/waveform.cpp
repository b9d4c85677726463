// Waveform overview: the destination read once, in transfers of constant size, into the
// lowest, highest and peak value per column (fractions of full scale).

#include "wav/wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dsp/dsp.h"           // DecodeBlock, DecodeFloatBlock, kSliceValues
#include "wav/wav_internal.h"  // ReadAt, kTransferBytes

// Full scale of the working values DecodeBlock gives: 16-bit data arrives on the 24-bit scale.
static double WorkingFullScale(SampleLayout layout)
{
    if (layout.sample_type == SampleType::kFloat) {
        return 1.0;
    }
    return layout.bytes_per_sample == 4 ? 2147483648.0 : 8388608.0;
}

// Per-column state while the samples stream past.
struct ColumnScan {
    Waveform* out;
    int64_t total_samples;
    int32_t columns;
    int32_t column = 0;
    int64_t column_end = 0;  // first sample of the next column
    double low = 0.0;
    double high = 0.0;
    bool seen = false;  // the column holds a sample
};

static int64_t ColumnEnd(const ColumnScan& scan, int32_t column)
{
    // (column + 1) * N / columns without overflow: N < 2^62 and columns < 2^31.
    const int64_t n = scan.total_samples;
    const int64_t c = int64_t{column} + 1;
    return n / scan.columns * c + n % scan.columns * c / scan.columns;
}

static float Clamp(double value, double low, double high)
{
    double held = value < low ? low : value;
    return static_cast<float>(held > high ? high : held);
}

static void CloseColumn(ColumnScan& scan)
{
    const double low = scan.seen ? scan.low : 0.0;
    const double high = scan.seen ? scan.high : 0.0;
    scan.out->min[static_cast<size_t>(scan.column)] = Clamp(low, -1.0, 1.0);
    scan.out->max[static_cast<size_t>(scan.column)] = Clamp(high, -1.0, 1.0);
    scan.out->peak[static_cast<size_t>(scan.column)] =
        Clamp(std::fabs(low) > std::fabs(high) ? std::fabs(low) : std::fabs(high), 0.0, 1.0);
    scan.seen = false;
    scan.column++;
    scan.column_end =
        scan.column < scan.columns ? ColumnEnd(scan, scan.column) : scan.total_samples;
}

// Takes one sample's extremes (over its channels) at position `sample`.
static void TakeSample(ColumnScan& scan, int64_t sample, double low, double high)
{
    while (sample >= scan.column_end && scan.column < scan.columns - 1) {
        CloseColumn(scan);
    }
    if (!scan.seen) {
        scan.low = low;
        scan.high = high;
        scan.seen = true;
        return;
    }
    scan.low = low < scan.low ? low : scan.low;
    scan.high = high > scan.high ? high : scan.high;
}

// Decodes `count` samples of `bytes` and feeds them to the scan from sample `first` on.
static void ScanSlice(ColumnScan& scan, const uint8_t* bytes, SampleLayout layout, int64_t first,
                      int64_t count)
{
    int64_t ints[kSliceValues];
    double floats[kSliceValues];
    const bool is_float = layout.sample_type == SampleType::kFloat;
    if (is_float) {
        DecodeFloatBlock(bytes, floats, layout, count);
    } else {
        DecodeBlock(bytes, ints, layout, count);
    }
    const double scale = 1.0 / WorkingFullScale(layout);
    for (int64_t s = 0; s < count; s++) {
        double low = 0.0;
        double high = 0.0;
        bool any = false;
        for (int32_t ch = 0; ch < layout.channels; ch++) {
            const int64_t at = s * layout.channels + ch;
            double value = is_float ? floats[at] : static_cast<double>(ints[at]) * scale;
            if (value != value) {
                continue;  // NaN carries no level
            }
            low = !any || value < low ? value : low;
            high = !any || value > high ? value : high;
            any = true;
        }
        TakeSample(scan, first + s, low, high);
    }
}

// Reads the audio in transfers and scans it; false when a read comes up short.
static bool ScanAudio(FILE* file, const AudioSpan& span, SampleLayout layout, ColumnScan& scan)
{
    const int64_t frame_bytes = FrameBytes(layout);
    const int64_t transfer_samples = kTransferBytes / frame_bytes;
    const int64_t slice_samples = kSliceValues / layout.channels;
    std::vector<uint8_t> buffer(static_cast<size_t>(transfer_samples * frame_bytes));
    for (int64_t first = 0; first < scan.total_samples; first += transfer_samples) {
        const int64_t left = scan.total_samples - first;
        const int64_t count = left < transfer_samples ? left : transfer_samples;
        const int64_t want = count * frame_bytes;
        if (ReadAt(file, span.data_start + first * frame_bytes, buffer.data(), want) != want) {
            return false;
        }
        for (int64_t at = 0; at < count; at += slice_samples) {
            const int64_t n = count - at < slice_samples ? count - at : slice_samples;
            ScanSlice(scan, buffer.data() + at * frame_bytes, layout, first + at, n);
        }
    }
    while (scan.column < scan.columns) {
        CloseColumn(scan);
    }
    return true;
}

bool MeasureWaveform(const char* path, const AudioFormat& format, int32_t columns, Waveform* out)
{
    *out = Waveform{};
    const SampleLayout layout = LayoutOf(format);
    if (columns < 1 || format.bits_per_sample % 8 != 0 || !LayoutSupported(layout)) {
        return false;
    }
    FILE* file = OpenSource(path);
    if (file == nullptr) {
        return false;
    }
    AudioSpan span = {};
    bool ok = FindAudio(file, &span);
    if (ok) {
        const auto size = static_cast<size_t>(columns);
        out->min.assign(size, 0.0f);
        out->max.assign(size, 0.0f);
        out->peak.assign(size, 0.0f);
        ColumnScan scan = {
            .out = out, .total_samples = span.data_bytes / FrameBytes(layout), .columns = columns};
        scan.column_end = ColumnEnd(scan, 0);
        ok = ScanAudio(file, span, layout, scan);
    }
    std::fclose(file);
    if (!ok) {
        *out = Waveform{};
    }
    return ok;
}
