// Crossfade: the width in samples, and the generation of the mixed window into the
// scratch file (units: samples unless a name says bytes).

#include "dsp/dsp.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"  // Fail, kExitWav
#include "wav/wav.h"        // FIND_AUDIO, READ_AUDIO, SampleByte, SIZE_OF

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

namespace {

// Status of the generation; kScratchUnwritable never leaves this file.
constexpr int32_t kMixDone = 0;
constexpr int32_t kMixDestination = 1;
constexpr int32_t kMixSource = 2;
constexpr int32_t kMixScratch = 3;
constexpr int32_t kScratchUnwritable = -1;

// One CROSSFADE call's values.
struct Window {
    int64_t insert_sample;
    int64_t read_start;
    int64_t width_samples;
    int32_t xf_type;
    double level_db;
    int32_t channels;
    int32_t bytes_per_sample;
    const char* dest_path;
    const char* src_path;
};

// Gains of window samples first .. first + n - 1; the curve is picked once per block. An
// unknown type keeps the destination as it is.
void CurveGains(const Window& w, int64_t first, int64_t n, double level_factor, double* g_out,
                double* g_in)
{
    const double width = static_cast<double>(w.width_samples);
    switch (w.xf_type) {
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
    if (w.level_db != 0.0) {
        for (int64_t i = 0; i < n; i++) {
            g_in[i] *= level_factor;  // the level rides on the incoming side only
        }
    }
}

// Working values are decoded 24-bit numbers, so they pass through 32 bits unchanged; the
// narrower conversion to double vectorises where the 64-bit one does not.
inline double Working(int64_t value)
{
    return static_cast<double>(static_cast<int32_t>(value));
}

// d * g_out + s * g_in: two rounded products and a rounded sum, held at full scale.
void Mix24(const int64_t* d, const int64_t* s, const double* g_out, const double* g_in,
           int64_t* mixed, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        double out_part = Working(d[i]) * g_out[i];
        double in_part = Working(s[i]) * g_in[i];
        mixed[i] = Saturate24(out_part + in_part);
    }
}

// As Mix24, then back to the 16-bit scale.
void Mix16(const int64_t* d, const int64_t* s, const double* g_out, const double* g_in,
           int32_t* mixed, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        double out_part = Working(d[i]) * g_out[i];
        double in_part = Working(s[i]) * g_in[i];
        mixed[i] = Saturate16((out_part + in_part) * kScale16);
    }
}

// Mixes one block of n window samples: dest_block and src_block in, out_block out.
void MixBlock(const Window& w, const uint8_t* dest_block, const uint8_t* src_block,
              uint8_t* out_block, const double* g_out, const double* g_in, int64_t n)
{
    int64_t d_left[kBlockSamples];
    int64_t d_right[kBlockSamples];
    int64_t s_left[kBlockSamples];
    int64_t s_right[kBlockSamples];
    int64_t left24[kBlockSamples];
    int64_t right24[kBlockSamples];
    int32_t left16[kBlockSamples];
    int32_t right16[kBlockSamples];
    const int32_t bps = w.bytes_per_sample;
    if (w.channels == 1) {
        CHAR_TO_NUM32(dest_block, d_left, bps, n);
        CHAR_TO_NUM32(src_block, s_left, bps, n);
    } else {
        CHAR_TO_NUM32_STEREO(dest_block, d_left, d_right, bps, n);
        CHAR_TO_NUM32_STEREO(src_block, s_left, s_right, bps, n);
    }
    if (bps == 3) {
        Mix24(d_left, s_left, g_out, g_in, left24, n);
        if (w.channels == 1) {
            NUM24MONO_TO_CHAR(left24, out_block, n);
        } else {
            Mix24(d_right, s_right, g_out, g_in, right24, n);
            NUM24STER_TO_CHAR(left24, right24, out_block, n);
        }
    } else {
        Mix16(d_left, s_left, g_out, g_in, left16, n);
        if (w.channels == 1) {
            NUM16MONO_TO_CHAR(left16, out_block, n);
        } else {
            Mix16(d_right, s_right, g_out, g_in, right16, n);
            NUM16STER_TO_CHAR(left16, right16, out_block, n);
        }
    }
}

// Start of a window (`first` = its first sample) in a file: its byte, or -1 when it lies
// before the audio or past the end of the file.
int64_t WindowStart(const AudioSpan& span, int64_t file_bytes, int64_t first,
                    int64_t frame_bytes)
{
    int64_t at = SampleByte(span.data_start, first, frame_bytes);
    return at < 0 || at > file_bytes ? -1 : at;
}

// Works on the three open files; owns none of them.
int32_t MixWindow(const Window& w, FILE* dest, FILE* src, FILE* scratch)
{
    const bool width_ok = w.bytes_per_sample == 2 || w.bytes_per_sample == 3;
    const bool channels_ok = w.channels == 1 || w.channels == 2;
    if (!width_ok || !channels_ok) {
        return kMixDestination;
    }
    const int64_t frame_bytes = int64_t{w.bytes_per_sample} * w.channels;
    const int64_t half = w.width_samples / 2;
    AudioSpan dest_span;
    AudioSpan src_span;
    if (!FIND_AUDIO(dest, &dest_span)) {
        std::printf("Data block not found error\n");
        return kMixDestination;
    }
    if (!FIND_AUDIO(src, &src_span)) {
        std::printf("Data block not found error\n");
        return kMixSource;
    }
    const int64_t dest_first = w.insert_sample - half;  // window sample 0 in the destination
    const int64_t src_first = w.read_start - half;      // and in the source
    if (WindowStart(dest_span, SIZE_OF(dest), dest_first, frame_bytes) < 0) {
        std::printf("Invalid crossfade for destination file\n");
        return kMixDestination;
    }
    if (WindowStart(src_span, SIZE_OF(src), src_first, frame_bytes) < 0) {
        std::printf("Invalid crossfade for source file\n");
        return kMixSource;
    }
    const double level_factor = Gain(w.level_db);
    uint8_t dest_block[kBlockBytes];
    uint8_t src_block[kBlockBytes];
    uint8_t out_block[kBlockBytes];
    double g_out[kBlockSamples];
    double g_in[kBlockSamples];
    for (int64_t m = 0; m < w.width_samples;) {
        int64_t n = w.width_samples - m < kBlockSamples ? w.width_samples - m : kBlockSamples;
        int64_t block_bytes = n * frame_bytes;
        // Whatever lies past either file's audio reads as silence.
        READ_AUDIO(dest, w.dest_path, dest_span, (dest_first + m) * frame_bytes, dest_block,
                   block_bytes);
        READ_AUDIO(src, w.src_path, src_span, (src_first + m) * frame_bytes, src_block,
                   block_bytes);
        CurveGains(w, m, n, level_factor, g_out, g_in);
        MixBlock(w, dest_block, src_block, out_block, g_out, g_in, n);
        // The scratch file is open for appending: each block lands after the one before.
        if (std::fwrite(out_block, 1, static_cast<size_t>(block_bytes), scratch) !=
            static_cast<size_t>(block_bytes)) {
            return kScratchUnwritable;
        }
        m += n;
    }
    return kMixDone;
}

}  // namespace

int32_t CROSSFADE(int64_t insert_sample, int64_t read_start, int64_t xf_width_samples,
                  int32_t xf_type, const char* dest_path, const char* src_path, double level_db,
                  const char* temp_path, int32_t channels, int32_t bytes_per_sample)
{
    const Window w = {insert_sample, read_start, xf_width_samples, xf_type, level_db,
                      channels, bytes_per_sample, dest_path, src_path};
    FILE* dest = std::fopen(dest_path, "rb");
    FILE* src = std::fopen(src_path, "rb");
    FILE* scratch = std::fopen(temp_path, "ab");
    int32_t status = kMixDone;
    if (dest == nullptr) {
        status = kMixDestination;
    } else if (src == nullptr) {
        status = kMixSource;
    } else if (scratch == nullptr) {
        status = kMixScratch;
    } else {
        // Every block read starts with a seek, which would throw a read buffer away.
        std::setvbuf(dest, nullptr, _IONBF, 0);
        std::setvbuf(src, nullptr, _IONBF, 0);
        status = MixWindow(w, dest, src, scratch);
    }
    if (scratch != nullptr && std::fclose(scratch) != 0) {
        status = kScratchUnwritable;  // the last blocks did not reach the disk
    }
    if (src != nullptr) {
        std::fclose(src);
    }
    if (dest != nullptr) {
        std::fclose(dest);
    }
    if (status == kScratchUnwritable) {
        std::remove(temp_path);
        Fail(kExitWav, "Cannot write file %s\n", temp_path);
    }
    return status;
}
