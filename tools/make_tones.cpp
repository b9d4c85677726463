// Tone generator: writes short tones and sweeps as canonical PCM WAV files into the working
// directory, for the example task and the benchmark (units: samples unless named).
//
//   make_tones example                                  the example task's three sources
//   make_tones NAME SECONDS RATE BITS CHANNELS FREQ     one tone file of that format
//                                                       (BITS 16, 24, 32, or 32f: float)
//
// Every file is a 44-byte header (format code 1, or 3 for float) followed by its samples,
// written one block at a time, so
// memory stays the same whatever the length. Each tone or sweep fades in and out over a few
// milliseconds so that it starts and ends without a click.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kBlockSamples = 1024;  // samples per block, all channels together
constexpr int kMaxChannels = 32;
constexpr int kMaxBytesPerSample = 4;  // 32-bit integer or float
constexpr int kBlockBytes = kBlockSamples * kMaxChannels * kMaxBytesPerSample;
constexpr int64_t kHeaderBytes = 44;
constexpr int64_t kRiffSizeAfterData = 36;    // header bytes counted by the RIFF size field
constexpr int64_t kMaxRiffSize = 0xFFFFFFFF;  // the 32-bit size fields of the header
constexpr int64_t kMinRate = 1000;            // Hz
constexpr int64_t kMaxRate = 384000;          // Hz
constexpr double kMaxSeconds = 3600.0;
constexpr double kFadeSeconds = 0.010;  // fade in and fade out
constexpr double kLevel = 0.5;          // peak amplitude as a fraction of full scale
constexpr double kTwoPi = 6.283185307179586;

constexpr int kExitUsage = 1;
constexpr int kExitFile = 2;

// The example task's sources: 16-bit stereo at 44100 Hz, four seconds each.
constexpr int64_t kExampleRate = 44100;
constexpr int32_t kExampleBits = 16;
constexpr int32_t kExampleChannels = 2;
constexpr double kExampleSeconds = 4.0;

// What one file holds. A sweep rises exponentially from start_hz to stop_hz; a tone has
// start_hz equal to stop_hz.
struct Tone {
    const char* name;
    int64_t length_samples;
    int64_t rate;  // Hz
    int32_t bits;
    int32_t channels;
    double start_hz;
    double stop_hz;
    bool is_float = false;  // 32-bit IEEE float
};

// Little-endian byte splitting: the low `count` bytes of `value`, low byte first.
void PutLe(int64_t value, int count, uint8_t* out)
{
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < count; i++) {
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

void PutTag(const char* tag, uint8_t* out)
{
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<uint8_t>(tag[i]);
    }
}

// The canonical 44-byte header (format code 1 for integers, 3 for float).
//   0 "RIFF"  4 size  8 "WAVE"  12 "fmt "  16 16  20 1  22 channels  24 rate
//   28 byte rate  32 block align  34 bits  36 "data"  40 data size
void FillHeader(const Tone& tone, uint8_t* header)
{
    int64_t block_align_bytes = (tone.bits / 8) * tone.channels;
    int64_t data_bytes = tone.length_samples * block_align_bytes;
    PutTag("RIFF", header);
    PutLe(data_bytes + kRiffSizeAfterData, 4, header + 4);
    PutTag("WAVE", header + 8);
    PutTag("fmt ", header + 12);
    PutLe(16, 4, header + 16);
    PutLe(tone.is_float ? 3 : 1, 2, header + 20);
    PutLe(tone.channels, 2, header + 22);
    PutLe(tone.rate, 4, header + 24);
    PutLe(tone.rate * block_align_bytes, 4, header + 28);
    PutLe(block_align_bytes, 2, header + 32);
    PutLe(tone.bits, 2, header + 34);
    PutTag("data", header + 36);
    PutLe(data_bytes, 4, header + 40);
}

// Gain of the fade at sample n: a linear ramp over the first and the last fade_samples.
double FadeGain(int64_t n, int64_t length_samples, int64_t fade_samples)
{
    if (fade_samples <= 0) {
        return 1.0;
    }
    int64_t from_end = length_samples - 1 - n;
    int64_t nearest = n < from_end ? n : from_end;
    if (nearest >= fade_samples) {
        return 1.0;
    }
    return static_cast<double>(nearest) / static_cast<double>(fade_samples);
}

// One sample value at full scale `peak`, from an amplitude in [-1, 1]. The product is
// bounded by construction; the range check keeps the conversion defined whatever it is.
int64_t ToSampleValue(double amplitude, int64_t peak)
{
    double scaled = std::trunc(amplitude * static_cast<double>(peak));
    double limit = static_cast<double>(peak);
    if (!(scaled >= -limit)) {
        return -peak;
    }
    if (!(scaled <= limit)) {
        return peak;
    }
    return static_cast<int64_t>(scaled);
}

// Fills `block` with samples first .. first + count - 1. The phase is carried between
// blocks in radians, so a sweep's frequency changes without a jump.
void FillBlock(const Tone& tone, int64_t first, int64_t count, int64_t fade_samples, double& phase,
               uint8_t* block)
{
    int32_t bytes_per_sample = tone.bits / 8;
    int64_t peak = (int64_t{1} << (tone.bits - 1)) - 1;
    double rate = static_cast<double>(tone.rate);
    double length = static_cast<double>(tone.length_samples);
    double ratio = tone.stop_hz / tone.start_hz;
    for (int64_t i = 0; i < count; i++) {
        int64_t n = first + i;
        double position = static_cast<double>(n) / length;  // 0 to 1 through the file
        double hz = ratio == 1.0 ? tone.start_hz : tone.start_hz * std::pow(ratio, position);
        double amplitude =
            kLevel * FadeGain(n, tone.length_samples, fade_samples) * std::sin(phase);
        int64_t value = tone.is_float ? std::bit_cast<uint32_t>(static_cast<float>(amplitude))
                                      : ToSampleValue(amplitude, peak);
        for (int32_t c = 0; c < tone.channels; c++) {
            int64_t at = (i * tone.channels + c) * bytes_per_sample;
            PutLe(value, bytes_per_sample, block + at);
        }
        phase += kTwoPi * hz / rate;
        if (phase >= kTwoPi) {
            phase -= kTwoPi;
        }
    }
}

// Writes one whole file: header, then the samples block by block, each write after an
// absolute seek. Ends the process when the file cannot be created.
void WriteTone(const Tone& tone)
{
    FILE* file = std::fopen(tone.name, "wb");
    if (file == nullptr) {
        std::printf("Cannot create %s\n", tone.name);
        std::exit(kExitFile);
    }
    uint8_t header[kHeaderBytes];
    FillHeader(tone, header);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file);

    uint8_t block[kBlockBytes];
    int64_t frame_bytes = int64_t{tone.bits / 8} * tone.channels;
    double fade = std::trunc(kFadeSeconds * static_cast<double>(tone.rate));
    int64_t fade_samples = static_cast<int64_t>(fade);  // rate is at most kMaxRate
    if (fade_samples * 2 > tone.length_samples) {
        fade_samples = tone.length_samples / 2;
    }
    double phase = 0.0;
    bool written = true;
    for (int64_t done = 0; done < tone.length_samples; done += kBlockSamples) {
        int64_t left = tone.length_samples - done;
        int64_t count = left < kBlockSamples ? left : kBlockSamples;
        FillBlock(tone, done, count, fade_samples, phase, block);
        std::fseek(file, static_cast<long>(kHeaderBytes + done * frame_bytes), SEEK_SET);
        size_t bytes = static_cast<size_t>(count * frame_bytes);
        if (std::fwrite(block, 1, bytes, file) != bytes) {
            written = false;
            break;
        }
    }
    std::fclose(file);
    if (!written) {
        std::printf("Cannot write %s\n", tone.name);
        std::exit(kExitFile);
    }
    std::printf("Wrote %s: %lld samples, %lld Hz, %d bits, %d channels\n", tone.name,
                static_cast<long long>(tone.length_samples), static_cast<long long>(tone.rate),
                tone.bits, tone.channels);
}

[[noreturn]] void Usage(const char* problem)
{
    std::printf("%s\n"
                "Usage: make_tones example\n"
                "       make_tones NAME SECONDS RATE BITS CHANNELS FREQ\n"
                "  RATE %lld to %lld Hz, BITS 16, 24, 32 or 32f (float), CHANNELS 1 to %d,\n"
                "  SECONDS above 0 and up to %.0f, FREQ above 0 and below RATE / 2\n",
                problem, static_cast<long long>(kMinRate), static_cast<long long>(kMaxRate),
                kMaxChannels, kMaxSeconds);
    std::exit(kExitUsage);
}

// A whole token as a finite number, or the usage message.
double ParseNumber(const char* text, const char* what)
{
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        std::printf("Not a number for %s: %s\n", what, text);
        Usage("Bad arguments.");
    }
    return value;
}

void MakeExample()
{
    double seconds_samples = kExampleSeconds * static_cast<double>(kExampleRate);
    int64_t length_samples = static_cast<int64_t>(seconds_samples);  // a few seconds
    const Tone kExample[] = {
        {"a440.wav", length_samples, kExampleRate, kExampleBits, kExampleChannels, 440.0, 440.0},
        {"b660.wav", length_samples, kExampleRate, kExampleBits, kExampleChannels, 660.0, 660.0},
        {"sweep.wav", length_samples, kExampleRate, kExampleBits, kExampleChannels, 220.0, 880.0},
    };
    for (const Tone& tone : kExample) {
        WriteTone(tone);
    }
}

void MakeOne(char** argv)
{
    Tone tone{};
    tone.name = argv[1];
    if (std::strlen(tone.name) == 0) {
        Usage("The file name is empty.");
    }
    double seconds = ParseNumber(argv[2], "SECONDS");
    double rate = ParseNumber(argv[3], "RATE");
    tone.is_float = std::strcmp(argv[4], "32f") == 0;
    double bits = tone.is_float ? 32.0 : ParseNumber(argv[4], "BITS");
    double channels = ParseNumber(argv[5], "CHANNELS");
    double hz = ParseNumber(argv[6], "FREQ");
    if (!(rate >= static_cast<double>(kMinRate) && rate <= static_cast<double>(kMaxRate)) ||
        rate != std::trunc(rate)) {
        Usage("RATE must be a whole number of Hz in range.");
    }
    if (bits != 16.0 && bits != 24.0 && bits != 32.0) {
        Usage("BITS must be 16, 24, 32 or 32f.");
    }
    if (!(channels >= 1.0 && channels <= kMaxChannels) || channels != std::trunc(channels)) {
        Usage("CHANNELS must be a whole number from 1 to 32.");
    }
    if (!(seconds > 0.0 && seconds <= kMaxSeconds)) {
        Usage("SECONDS is out of range.");
    }
    if (!(hz > 0.0 && hz < rate / 2.0)) {
        Usage("FREQ must lie above 0 and below half the rate.");
    }
    tone.rate = static_cast<int64_t>(rate);
    tone.bits = static_cast<int32_t>(bits);
    tone.channels = static_cast<int32_t>(channels);
    tone.start_hz = hz;
    tone.stop_hz = hz;
    double length = std::trunc(seconds * rate);  // at most kMaxSeconds * kMaxRate
    tone.length_samples = static_cast<int64_t>(length);
    if (tone.length_samples < 1) {
        Usage("SECONDS gives no whole sample.");
    }
    int64_t data_bytes = tone.length_samples * (tone.bits / 8) * tone.channels;
    if (data_bytes + kRiffSizeAfterData > kMaxRiffSize) {
        Usage("The file would exceed the 4 GiB limit of a WAV file.");
    }
    WriteTone(tone);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "example") == 0) {
        MakeExample();
        return 0;
    }
    if (argc == 7) {
        MakeOne(argv);
        return 0;
    }
    Usage("Wrong number of arguments.");
}
