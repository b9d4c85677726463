// Fuzz target: the input is a source WAV file. It goes through the chunk scan, the chunk
// walk (RIFF and RF64, pad bytes present or not, the scan where the walk fails), the audio
// search and positioned audio reads, each checked against the input's own bytes, then
// through the attributes reader; when the attributes pass the checks that the source survey
// makes (16, 24 or 32-bit integers or 32-bit floats, 1 to 32 channels), a short region of it
// is copied into a small destination at 0 dB and at -6 dB, a crossfade is mixed from it, and
// a header for a length past 4 GiB is written in its format and walked again.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "dsp/dsp.h"
#include "fuzz_support.h"
#include "wav/wav_internal.h"

namespace
{

constexpr int64_t kDestSamples = 64;  // the destination's length
constexpr int64_t kRunSamples = 16;   // each copied region
constexpr int64_t kPlainAt = 5;       // where the 0 dB copy lands
constexpr int64_t kLevelAt = 30;      // where the -6 dB copy lands
constexpr double kLevelDb = -6.0;
constexpr int64_t kXfWidthSamples = 8;
constexpr int64_t kMaxReadBytes = 64;               // longest positioned read tried
constexpr int64_t kRf64Samples = int64_t{1} << 32;  // a length whose header is RF64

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

// The byte at `audio_at` of the audio as ReadAudio gives it: the file's byte inside the
// audio, zero outside it and past the end of the file.
uint8_t ExpectedAudioByte(const Input& in, const AudioSpan& span, int64_t audio_at)
{
    if (audio_at < 0 || audio_at >= span.data_bytes) {
        return 0;
    }
    int64_t at = span.data_start + audio_at;
    return at < in.size ? in.data[at] : 0;
}

bool IsRiff(const Input& in)
{
    bool riff = TagAt(in, 0, "RIFF", 4) || TagAt(in, 0, "RF64", 4) || TagAt(in, 0, "BW64", 4);
    return riff && TagAt(in, kWaveIdAt, "WAVE", 4);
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
    Check(WalkChunks(file, &walk) == IsRiff(in), "walked a file that is not RIFF, or the reverse");
    if (IsRiff(in)) {
        Check(walk.fmt_at < 0 || (walk.fmt_at >= kChunkListAt && TagAt(in, walk.fmt_at, "fmt ", 4)),
              "walked fmt");
        Check(walk.stuck_at < 0 || (walk.stuck_at >= kChunkListAt && walk.stuck_at <= in.size),
              "walk stuck outside the file");
        if (walk.audio.data_start >= 0) {
            CheckSpan(in, walk.audio);
        }
        ChunkWalk found;
        FindChunks(file, &found);
        // The scan only adds what the walk did not find, from where it was stuck.
        Check(walk.fmt_at < 0 || found.fmt_at == walk.fmt_at, "found fmt differs from walked");
        Check(walk.audio.data_start < 0 || found.audio.data_start == walk.audio.data_start,
              "found data differs from walked");
        Check(found.fmt_at < 0 || TagAt(in, found.fmt_at, "fmt ", 4), "found fmt tag");
        Check(walk.audio.data_start >= 0 || found.audio.data_start < 0 ||
                  (walk.stuck_at >= 0 && found.audio.data_start - kChunkHeadBytes >= walk.stuck_at),
              "data scanned for before the chunk the walk could not pass");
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
    } else if (!IsRiff(in)) {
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
    SampleType sample_type;
    int64_t channel_mask;
};

AudioFormat FormatOf(const Source& s)
{
    return {.sample_rate = static_cast<int32_t>(s.sample_rate),
            .channels = s.channels,
            .bits_per_sample = s.bits_per_sample,
            .sample_type = s.sample_type,
            .channel_mask = s.channel_mask};
}

// One sample value of a little-endian block, with its sign; floats as they are.
double SampleValue(const uint8_t* b, const Source& s)
{
    uint32_t u = 0;
    for (int32_t i = 0; i < s.bytes_per_sample; i++) {
        u |= uint32_t{b[i]} << (8 * i);
    }
    if (s.sample_type == SampleType::kFloat) {
        return static_cast<double>(std::bit_cast<float>(u));
    }
    int shift = 32 - 8 * s.bytes_per_sample;
    return static_cast<double>(static_cast<int32_t>(u << shift) >> shift);
}

// The destination's bytes against the source: the 0 dB run bit for bit, the -6 dB run no
// louder and of the same sign sample by sample, and silence everywhere else.
void CheckDestination(const Input& in, const AudioSpan& span, const Source& s,
                      const std::string& dest_path, int64_t read_start)
{
    const int64_t frame_bytes = int64_t{s.bytes_per_sample} * s.channels;
    const int64_t header_bytes = HeaderBytes(FormatOf(s), kDestSamples);
    const int64_t dest_bytes = header_bytes + kDestSamples * frame_bytes;
    uint8_t dest[kMaxHeaderBytes + kDestSamples * kMaxFrameBytes + 1];
    FILE* file = std::fopen(dest_path.c_str(), "rb");
    Check(file != nullptr, "cannot open the destination");
    size_t got = std::fread(dest, 1, sizeof dest, file);
    std::fclose(file);
    Check(static_cast<int64_t>(got) == dest_bytes, "destination length");

    uint8_t expected[kMaxFrameBytes];
    for (int64_t k = 0; k < kDestSamples; k++) {
        const uint8_t* got_frame = dest + header_bytes + k * frame_bytes;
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
            double v = SampleValue(expected + c * s.bytes_per_sample, s);
            double w = SampleValue(got_frame + c * s.bytes_per_sample, s);
            bool both_nan = std::isnan(v) && std::isnan(w);
            Check(both_nan || (std::fabs(w) <= std::fabs(v) &&
                               (w == 0 || std::signbit(w) == std::signbit(v))),
                  "-6 dB copy louder than the source or of the other sign");
        }
    }
}

// Files open for one input, closed when it ends, also when a refusal ends it early.
struct OpenFiles {
    FILE* dest = nullptr;
    FILE* src = nullptr;
    ~OpenFiles()
    {
        for (FILE* file : {dest, src}) {
            if (file != nullptr) {
                std::fclose(file);
            }
        }
    }
};

// A fresh file holding only the header WriteHeader writes.
void WriteHeaderFile(const std::string& path, const AudioFormat& format, int64_t samples)
{
    FILE* file = OpenFile(path.c_str(), "wb");
    WriteHeader(file, path.c_str(), format, samples);
    CloseFile(file, path.c_str());
}

// A header past 4 GiB in the source's format is RF64, and walking it finds the audio right
// behind it.
void CheckRf64Header(const Source& s)
{
    static const std::string path = ScratchDir() + "rf64.wav";
    const AudioFormat format = FormatOf(s);
    WriteHeaderFile(path, format, kRf64Samples);
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open the RF64 header");
    uint8_t id[4] = {};
    Check(std::fread(id, 1, 4, file) == 4 && std::memcmp(id, "RF64", 4) == 0, "not RF64");
    ChunkWalk walk;
    FindChunks(file, &walk);
    std::fclose(file);
    Check(walk.audio.data_start == HeaderBytes(format, kRf64Samples) && walk.fmt_at > 0,
          "RF64 header walked wrong");
}

// What the driver does with a surveyed source, on a small scale.
void CopyFromSource(const Input& in, const std::string& src_path, const Source& s)
{
    static const std::string dest_path = ScratchDir() + "dest.wav";
    static const std::string temp_path = ScratchDir() + "xf.wav";
    const AudioFormat format = FormatOf(s);
    const SampleLayout layout = LayoutOf(format);
    // The destination and the source open as the build holds them, unbuffered.
    OpenFiles open;
    open.dest = OpenFile(dest_path.c_str(), "wb+");
    std::setvbuf(open.dest, nullptr, _IONBF, 0);
    WriteHeader(open.dest, dest_path.c_str(), format, kDestSamples);
    WriteSilence(open.dest, dest_path.c_str(), 0, layout, kDestSamples);
    open.src = OpenSource(src_path.c_str());
    SpliceFiles files = {.dest = {.file = open.dest, .audio = {}},
                         .src = {.file = open.src, .audio = {}}};
    Check(FindAudio(open.dest, &files.dest.audio), "no audio in the destination");
    Check(open.src != nullptr && FindAudio(open.src, &files.src.audio), "no audio in the source");

    // A start inside, at the end of or past the source's audio, picked by the input.
    int64_t pick = in.size > 2 ? in.data[2] % 4 : 0;
    int64_t last = s.source_samples > kRunSamples / 2 ? s.source_samples - kRunSamples / 2 : 0;
    const int64_t starts[] = {0, s.source_samples / 2, last, s.source_samples + 3};
    int64_t read_start = starts[pick];

    CopyOpenRegion(files,
                   {.dest_path = dest_path.c_str(),
                    .src_path = src_path.c_str(),
                    .read_start = read_start,
                    .insert_sample = kPlainAt,
                    .sample_count = kRunSamples,
                    .level_db = 0.0},
                   layout);
    Clipping held = CopyOpenRegion(files,
                                   {.dest_path = dest_path.c_str(),
                                    .src_path = src_path.c_str(),
                                    .read_start = read_start,
                                    .insert_sample = kLevelAt,
                                    .sample_count = kRunSamples,
                                    .level_db = kLevelDb},
                                   layout);
    // -6 dB holds no integer; a float beyond twice full scale stays beyond full scale.
    Check(s.sample_type == SampleType::kFloat ? held.samples <= kRunSamples : held.samples == 0,
          "-6 dB held a sample at full scale");
    AudioSpan span;
    FILE* file = std::fopen(src_path.c_str(), "rb");
    Check(file != nullptr && FindAudio(file, &span), "audio gone after the survey");
    std::fclose(file);
    Check(span.data_start == s.data_offset &&
              s.source_samples == span.data_bytes / (int64_t{s.bytes_per_sample} * s.channels),
          "attributes disagree with the audio search");
    CheckDestination(in, span, s, dest_path, read_start);

    WriteHeaderFile(temp_path, format, kXfWidthSamples);
    int32_t xf_type = in.size > 3 ? in.data[3] % (kFadeTypeFastOut + 1) : 1;  // 0: none
    const CrossfadeJob job = {.dest_path = dest_path.c_str(),
                              .src_path = src_path.c_str(),
                              .temp_path = temp_path.c_str(),
                              .insert_sample = kPlainAt + kRunSamples,
                              .read_start = read_start + kRunSamples,
                              .fade = {.type = xf_type,
                                       .width_samples = kXfWidthSamples,
                                       .level_factor = Gain(kLevelDb)}};
    SpliceResult result = MixCrossfade(open.dest, job, layout, &held);
    Check(result.status >= SpliceStatus::kDone && result.status <= SpliceStatus::kScratch,
          "crossfade status");
    // The same window mixed in memory, where it fits, gives the same status.
    static uint8_t window[kMixWindowBytes];
    if (kXfWidthSamples * FrameBytes(layout) <= kMixWindowBytes) {
        SpliceResult in_memory = MixOpenCrossfade(files, job, layout, window, &held);
        Check(in_memory.status == result.status && in_memory.fault == result.fault,
              "crossfade in memory and in the scratch file disagree");
    }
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
             .format_code = source.format_code,
             .sample_type = source.format.sample_type,
             .channel_mask = source.format.channel_mask};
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
    // What the survey accepts: 16, 24 or 32-bit integers, 32-bit floats, 1 to 32 channels.
    const int32_t bits = s.bits_per_sample;
    bool integer = s.format_code == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
    bool is_float = s.format_code == kFormatFloat && bits == 32;
    Check((s.sample_type == SampleType::kFloat) == (s.format_code == kFormatFloat),
          "sample type disagrees with the format code");
    bool supported = (integer || is_float) && s.channels <= kMaxChannels && s.sample_rate > 0;
    if (supported) {
        CopyFromSource(in, path, s);  // nothing in it may be refused
        CheckRf64Header(s);
        CheckNoFileLeft(lowest_free, "the region copy");
    }
    return 0;
}
