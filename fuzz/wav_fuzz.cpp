// Fuzz target: the input is a source WAV file. It goes through the chunk scan, the chunk
// walk, the audio search and positioned audio reads, each checked against the input's own
// bytes, then through the attributes reader; when the attributes pass the checks that the
// source survey makes, a short region of it is copied into a small destination at 0 dB and
// at -6 dB, and a crossfade is mixed from it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "dsp/dsp.h"
#include "fuzz_support.h"
#include "wav/wav.h"

namespace
{

constexpr int64_t kDestSamples = 64;  // the destination's length
constexpr int64_t kRunSamples = 16;   // each copied region
constexpr int64_t kPlainAt = 5;       // where the 0 dB copy lands
constexpr int64_t kLevelAt = 30;      // where the -6 dB copy lands
constexpr double kLevelDb = -6.0;
constexpr int64_t kXfWidthSamples = 8;
constexpr int64_t kMaxReadBytes = 64;  // longest positioned read tried

struct Input {
    const uint8_t* data;
    int64_t size;
};

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "wav fuzz: %s\n", what);
        std::abort();
    }
}

bool TagAt(const Input& in, int64_t at, const char* tag, int64_t tag_bytes)
{
    return at >= 0 && at + tag_bytes <= in.size &&
           std::memcmp(in.data + at, tag, static_cast<size_t>(tag_bytes)) == 0;
}

// The window scan worked out on the input's bytes.
int64_t ExpectedScan(const Input& in, const char* tag)
{
    int64_t tag_bytes = static_cast<int64_t>(std::strlen(tag));
    for (int64_t at = kScanFirstAt; at <= kScanLastAt && at + tag_bytes <= in.size;
         at += kScanStep) {
        if (TagAt(in, at, tag, tag_bytes)) {
            return at;
        }
    }
    return -1;
}

// The byte at `audio_at` of the audio as READ_AUDIO must give it: zero outside the audio
// and past the end of the file.
uint8_t ExpectedAudioByte(const Input& in, const AudioSpan& span, int64_t audio_at)
{
    if (audio_at < 0 || audio_at >= span.data_bytes) {
        return 0;
    }
    int64_t at = span.data_start + audio_at;
    return at < in.size ? in.data[at] : 0;
}

void CheckSpan(const Input& in, const AudioSpan& span)
{
    Check(span.data_start >= kChunkHeadBytes && span.data_bytes >= 0, "audio span sign");
    Check(TagAt(in, span.data_start - kChunkHeadBytes, "data", 4),
          "audio span not after a data tag");
    Check(span.data_bytes == 0 || span.data_start + span.data_bytes <= in.size,
          "audio span past the end of the file");
}

void SurveyFile(const Input& in, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open the input");
    Check(FindChunk(file, "fmt") == ExpectedScan(in, "fmt"), "window scan for fmt");
    Check(FindChunk(file, "data") == ExpectedScan(in, "data"), "window scan for data");

    ChunkWalk walk;
    if (WalkChunks(file, &walk)) {
        Check(walk.fmt_at >= kChunkListAt && TagAt(in, walk.fmt_at, "fmt ", 4), "walked fmt");
        CheckSpan(in, walk.audio);
    }
    AudioSpan span;
    if (FindAudio(file, &span)) {
        CheckSpan(in, span);
        // Reads around both ends of the audio and at a place the input picks.
        int64_t picked = in.size > 0 ? in.data[0] * 3 - 100 : 0;
        const int64_t offsets[] = {
            -kMaxReadBytes,      -5,    0, 1, span.data_bytes - 3, span.data_bytes,
            span.data_bytes + 7, picked};
        int64_t count_bytes = in.size > 1 ? 1 + in.data[1] % kMaxReadBytes : kMaxReadBytes;
        uint8_t out[kMaxReadBytes];
        for (int64_t audio_at : offsets) {
            std::memset(out, 0xA5, sizeof out);
            ReadAudio(file, path.c_str(), span, audio_at, out, count_bytes);
            for (int64_t i = 0; i < count_bytes; i++) {
                Check(out[i] == ExpectedAudioByte(in, span, audio_at + i), "positioned read");
            }
            for (int64_t i = count_bytes; i < kMaxReadBytes; i++) {
                Check(out[i] == 0xA5, "positioned read past its count");
            }
        }
    } else {
        Check(ExpectedScan(in, "data") < 0, "no audio found though the scan finds a data tag");
    }
    Check(std::fclose(file) == 0, "cannot close the input");
}

struct Source {
    int32_t channels;
    int64_t data_offset;
    int64_t sample_rate;
    int64_t source_samples;
    int32_t bytes_per_sample;
    int32_t bits_per_sample;
    int32_t format_code;
};

// One sample value of a little-endian block, with its sign.
int64_t SampleValue(const uint8_t* b, int32_t bytes_per_sample)
{
    if (bytes_per_sample == 2) {
        int64_t u = b[0] + 256 * int64_t{b[1]};
        return u < 0x8000 ? u : u - 0x10000;
    }
    int64_t u = b[0] + 256 * (b[1] + 256 * int64_t{b[2]});
    return u < 0x800000 ? u : u - 0x1000000;
}

int64_t Magnitude(int64_t v)
{
    return v < 0 ? -v : v;
}

// The destination's bytes against the source: the 0 dB run bit for bit, the -6 dB run no
// louder and of the same sign sample by sample, and silence everywhere else.
void CheckDestination(const Input& in, const AudioSpan& span, const Source& s,
                      const std::string& dest_path, int64_t read_start)
{
    const int64_t frame_bytes = int64_t{s.bytes_per_sample} * s.channels;
    const int64_t dest_bytes = kHeaderBytes + kDestSamples * frame_bytes;
    uint8_t dest[kHeaderBytes + kDestSamples * kMaxChannels * kMaxBytesPerSample + 1];
    FILE* file = std::fopen(dest_path.c_str(), "rb");
    Check(file != nullptr, "cannot open the destination");
    size_t got = std::fread(dest, 1, sizeof dest, file);
    std::fclose(file);
    Check(static_cast<int64_t>(got) == dest_bytes, "destination length");

    uint8_t expected[kMaxChannels * kMaxBytesPerSample];
    for (int64_t k = 0; k < kDestSamples; k++) {
        const uint8_t* got_frame = dest + kHeaderBytes + k * frame_bytes;
        bool plain = k >= kPlainAt && k < kPlainAt + kRunSamples;
        bool leveled = k >= kLevelAt && k < kLevelAt + kRunSamples;
        int64_t from = read_start + k - (plain ? kPlainAt : kLevelAt);
        for (int64_t b = 0; b < frame_bytes; b++) {
            expected[b] =
                plain || leveled ? ExpectedAudioByte(in, span, from * frame_bytes + b) : 0;
        }
        if (!leveled) {
            Check(std::memcmp(got_frame, expected, static_cast<size_t>(frame_bytes)) == 0,
                  plain ? "0 dB copy differs from the source" : "destination outside the runs");
            continue;
        }
        for (int64_t c = 0; c < s.channels; c++) {
            int64_t v = SampleValue(expected + c * s.bytes_per_sample, s.bytes_per_sample);
            int64_t w = SampleValue(got_frame + c * s.bytes_per_sample, s.bytes_per_sample);
            Check(Magnitude(w) <= Magnitude(v) && (w == 0 || (w < 0) == (v < 0)),
                  "-6 dB copy louder than the source or of the other sign");
        }
    }
}

// What the driver does with a surveyed source, on a small scale.
void CopyFromSource(const Input& in, const std::string& src_path, const Source& s)
{
    static const std::string dest_path = ScratchDir() + "dest.wav";
    static const std::string temp_path = ScratchDir() + "xf.wav";
    const AudioFormat format = {.sample_rate = static_cast<int32_t>(s.sample_rate),
                                .channels = s.channels,
                                .bits_per_sample = s.bits_per_sample};
    const SampleLayout layout = LayoutOf(format);
    MakeHeader(dest_path.c_str(), format, kDestSamples);
    PadFile(dest_path.c_str(), 0, layout, kDestSamples);

    // A start inside, at the end of or past the source's audio, picked by the input.
    int64_t pick = in.size > 2 ? in.data[2] % 4 : 0;
    int64_t last = s.source_samples > kRunSamples / 2 ? s.source_samples - kRunSamples / 2 : 0;
    const int64_t starts[] = {0, s.source_samples / 2, last, s.source_samples + 3};
    int64_t read_start = starts[pick];

    InsertFile({.dest_path = dest_path.c_str(),
                .src_path = src_path.c_str(),
                .read_start = read_start,
                .insert_sample = kPlainAt,
                .sample_count = kRunSamples,
                .level_db = 0.0},
               layout);
    InsertFile({.dest_path = dest_path.c_str(),
                .src_path = src_path.c_str(),
                .read_start = read_start,
                .insert_sample = kLevelAt,
                .sample_count = kRunSamples,
                .level_db = kLevelDb},
               layout);
    AudioSpan span;
    FILE* file = std::fopen(src_path.c_str(), "rb");
    Check(file != nullptr && FindAudio(file, &span), "audio gone after the survey");
    std::fclose(file);
    Check(span.data_start == s.data_offset &&
              s.source_samples == span.data_bytes / (int64_t{s.bytes_per_sample} * s.channels),
          "attributes disagree with the audio search");
    CheckDestination(in, span, s, dest_path, read_start);

    MakeHeader(temp_path.c_str(), format, kXfWidthSamples);
    int32_t xf_type = in.size > 3 ? in.data[3] % (kCurveFastOut + 1) : 1;  // 0: none
    SpliceStatus status = Crossfade({.dest_path = dest_path.c_str(),
                                     .src_path = src_path.c_str(),
                                     .temp_path = temp_path.c_str(),
                                     .insert_sample = kPlainAt + kRunSamples,
                                     .read_start = read_start + kRunSamples,
                                     .fade = {.type = xf_type,
                                              .width_samples = kXfWidthSamples,
                                              .level_factor = Gain(kLevelDb)}},
                                    layout);
    Check(status >= SpliceStatus::kDone && status <= SpliceStatus::kScratch, "crossfade status");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchDir() + "src.wav";
    const Input in = {data, static_cast<int64_t>(size)};
    WriteBytes(path, data, size);
    int lowest_free = LowestFreeFd();

    SurveyFile(in, path);

    Source s{};
    bool refused = false;
    try {
        SourceFormat source = ReadSourceFormat(path.c_str());
        s = {.channels = source.format.channels,
             .data_offset = source.audio.data_start,
             .sample_rate = source.format.sample_rate,
             .source_samples = source.source_samples,
             .bytes_per_sample = source.format.bits_per_sample / 8,
             .bits_per_sample = source.format.bits_per_sample,
             .format_code = source.format_code};
    } catch (const FuzzRefusal& refusal) {
        Check(refusal.status == kExitWav, "a source refusal with a status other than 2");
        refused = true;
    }
    CheckNoFileLeft(lowest_free, "the attributes reader");
    if (refused) {
        return 0;
    }
    Check(s.channels > 0 && s.bits_per_sample >= kMinBits && s.source_samples >= 0,
          "attributes out of range");
    bool supported = s.format_code == kFormatPcm &&
                     (s.bits_per_sample == 16 || s.bits_per_sample == 24) &&
                     (s.channels == 1 || s.channels == 2) && s.sample_rate > 0;
    if (supported) {
        CopyFromSource(in, path, s);  // nothing in it may be refused
        CheckNoFileLeft(lowest_free, "the region copy");
    }
    return 0;
}
