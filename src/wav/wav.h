// WAV file access as the driver uses it: finding the audio in a file, reading a source's
// format, writing a header, writing silence, copying runs of samples between files and
// mixing a crossfade's window (units: samples unless a name says bytes). What the files of
// src/wav share beyond this is in wav_internal.h.

#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/base.h"  // FileIdentity
#include "dsp/dsp.h"    // SampleLayout, Fade, Clipping

constexpr int32_t kFormatPcm = 1;
constexpr int32_t kFormatFloat = 3;  // IEEE float

// The longest header WriteHeader writes: RF64 with its ds64 chunk (28-byte body), an
// extensible format chunk, a fact chunk and the data chunk's head.
constexpr int64_t kMaxHeaderBytes = 12 + (8 + 28) + (8 + 40) + (8 + 4) + 8;

// Largest byte offset any operation computes; positions beyond it fail as unwritable.
constexpr int64_t kMaxFileBytes = int64_t{1} << 62;

// Where a file's audio lies, in bytes from the start of the file.
struct AudioSpan {
    int64_t data_start;  // first audio byte
    int64_t data_bytes;  // audio bytes from data_start on
    // What the data chunk's size says where it runs past the end of the file (the audio is
    // then read to the file's end); -1 otherwise.
    int64_t declared_bytes = -1;
};

// Where a file's audio lies: by the chunk walk of a RIFF/WAVE file (the first data chunk), or
// by a scan for "data" in any other file or past a chunk the walk cannot pass; false when
// there is none. Prints nothing; a read error leaves ferror set.
bool FindAudio(FILE* file, AudioSpan* span);

// A WAV file's format as its format chunk gives it. The rate is the chunk's 32-bit field
// taken as signed, so a value past 2^31 shows as the negative number the survey refuses.
struct AudioFormat {
    int32_t sample_rate;  // Hz
    int32_t channels;
    int32_t bits_per_sample;
    SampleType sample_type = SampleType::kInteger;
    int64_t channel_mask = 0;  // an extensible format's speaker bits; 0: none given
};

// The rate as the format chunk holds it, an unsigned 32-bit number: how messages print it.
inline uint32_t RateAsWritten(const AudioFormat& format)
{
    return static_cast<uint32_t>(format.sample_rate);
}

// The layout of one sample of a format: bytes of one value, values of one sample, their type.
inline SampleLayout LayoutOf(const AudioFormat& format)
{
    return {.bytes_per_sample = format.bits_per_sample / 8,
            .channels = format.channels,
            .sample_type = format.sample_type};
}

// Why a chunk walk stopped before it reached a file's audio.
enum class ChunkBreak {
    kNone,           // the chunk list led to the audio
    kNotRiff,        // no RIFF/WAVE chunk list: the window scan found the audio
    kHeadCut,        // a chunk head cut short by the end of the file
    kBodyPastEnd,    // a chunk whose size runs past the end of the file
    kTooManyChunks,  // kMaxChunks chunks walked (wav_internal.h)
};

// How a file's audio was found, for the driver to tell (units: bytes from the start of the
// file). data_tag_at is -1 when the chunk list led to the audio; otherwise a scan found the
// "data" tag there, after the list broke at break_at for chunk_break (or, kNotRiff, with no
// list to follow).
struct AudioFinding {
    ChunkBreak chunk_break = ChunkBreak::kNone;
    int64_t break_at = -1;  // the chunk the walk could not pass; -1: none
    char break_id[5] = {};  // its id when it is letters, digits and blanks (trailing blanks
                            // left out), else ""
    int64_t data_tag_at = -1;
};

// What the survey learns of one source.
struct SourceFormat {
    AudioFormat format;
    int32_t format_code;  // kFormatPcm or kFormatFloat, also for an extensible file with that
                          // sub-format; kFormatExtensible for any other sub-format
    AudioSpan audio;
    int64_t source_samples;  // whole samples of the audio
    AudioFinding finding;    // how the audio was found
    FileIdentity identity;   // the file the survey read: every later read must be of it
    // Whole samples the data chunk's size claims where that runs past the end of the file;
    // -1 otherwise. The survey warns of it.
    int64_t declared_samples = -1;
};

// Reads one source's format, where its audio lies and how many samples it holds, and the
// identity of the file it read. Ends the run (kExitWav) when the file cannot be opened or
// read, or has no usable format or data chunk.
SourceFormat ReadSourceFormat(const char* source_path);

// The operations that write a destination work on a file the caller has open and owns
// (`name` is the path its failure lines give): the build opens its destination once.

// Writes the header for `sample_count` samples at the start of the file. Ends the run
// (kExitWav) when it cannot be written.
void WriteHeader(FILE* file, const char* name, const AudioFormat& format, int64_t sample_count);

// Overwrites samples start_sample .. start_sample + sample_count - 1 of the file's audio
// with zero bytes. Ends the run (kExitWav) on a file without data or an I/O failure. An open
// file is best unbuffered: every transfer is large enough to go straight to it.
void WriteSilence(FILE* dest, const char* dest_name, int64_t start_sample, SampleLayout layout,
                  int64_t sample_count);

// One run of samples copied from a source into the destination.
struct RegionCopy {
    const char* dest_path;  // the name in failure lines when the destination is open already
    const char* src_path;
    int64_t read_start;     // first sample read from the source's audio
    int64_t insert_sample;  // where it lands in the destination's audio
    int64_t sample_count;
    double level_db;  // 0: copied bit for bit
};

// Copies a region into an open destination (best unbuffered), through ApplyLevel when its
// level is not 0 dB, and returns what the level held at full scale. Both files' audio is
// found by their chunk walks; the source is opened by path and closed again. Samples past
// the source's audio arrive as silence. The layout's sample is at most kMaxFrameBytes
// (dsp.h). Ends the run (kExitWav) on a file without data or an I/O failure. A 0 dB run is
// copied inside the kernel where it can be; a levelled run of kPipelineMinBytes or more
// (wav_internal.h) is taken by two threads in turn; the second is stopped and joined before a
// failure ends the run.
Clipping CopyRegion(FILE* dest, const RegionCopy& copy, SampleLayout layout);

// An open file, not owned, and where its audio lies as a chunk walk found it.
struct OpenAudio {
    FILE* file;  // nullptr: the file could not be opened
    AudioSpan audio;
    int64_t file_bytes = -1;  // the file's size where the caller knows it; -1: asked of the file
};

// The two files of a region copy or a crossfade.
struct SpliceFiles {
    OpenAudio dest;
    OpenAudio src;
};

// Opens a source for reading in large transfers: unbuffered, since every transfer goes
// straight from the file. nullptr when it cannot be opened; the caller closes it.
FILE* OpenSource(const char* path);

// True when an open file is still the one whose identity the survey took (same device,
// inode, size, time of last modification and time of last change). Prints nothing.
bool IsSurveyedFile(FILE* file, const FileIdentity& identity);

// CopyRegion on files the caller has open and whose audio it knows (the build's destination,
// a source the survey walked): nothing is opened or walked again. A source that could not be
// opened ends the run (FileFailure::kOpen).
Clipping CopyOpenRegion(const SpliceFiles& files, const RegionCopy& copy, SampleLayout layout);

// How a crossfade's generation ended.
enum class SpliceStatus {
    kDone = 0,         // generated (or a width of 0 or less: nothing to generate)
    kDestination = 1,  // the destination's window cannot be read
    kSource = 2,       // the source's window cannot be read
    kScratch = 3,      // no scratch file
};

// What went wrong with a crossfade's window, for the driver to tell (it prints the line).
enum class SpliceFault {
    kNone = 0,               // nothing to tell: no line
    kDestinationWindow = 1,  // the window starts outside the destination's audio
    kSourceWindow = 2,       // the window starts outside the source's audio
    kNoDataChunk = 3,        // a file holds no data chunk
};

// How a crossfade's generation ended and what the driver tells of it.
struct SpliceResult {
    SpliceStatus status = SpliceStatus::kDone;
    SpliceFault fault = SpliceFault::kNone;
};

// One crossfade: the window of width_samples centred on insert_sample in the destination
// and on read_start in the source (both starting half a width earlier), mixed with `fade`.
struct CrossfadeJob {
    const char* dest_path;  // the name in failure lines when the destination is open already
    const char* src_path;
    const char* temp_path;  // the scratch file, already holding its header
    int64_t insert_sample;
    int64_t read_start;
    Fade fade;
};

// Generates the mixed window into the scratch file, adding what the mix held at full scale
// to *clipping. Reads an open destination (best unbuffered) and opens the source by path;
// both files' audio is found by their chunk walks. A missing data chunk or a window that
// starts outside the destination's or the source's audio gives its status and fault; an
// unsupported layout or a source that cannot be opened gives kDestination or kSource with
// no fault. Window samples past the end of either file's audio mix as silence. Prints
// nothing; ends the run (kExitWav) only when the scratch file cannot be written, having
// removed it first.
SpliceResult MixCrossfade(FILE* dest, const CrossfadeJob& job, SampleLayout layout,
                          Clipping* clipping);

// MixCrossfade on open files whose audio is known (the build's destination, a source the
// survey walked): the source is not opened or walked again. kSource when it could not be
// opened.
SpliceResult MixOpenCrossfadeToFile(const SpliceFiles& files, const CrossfadeJob& job,
                                    SampleLayout layout, Clipping* clipping);

// Largest mixed window a build holds in memory instead of a scratch file (128 KiB: 743 ms of
// 16-bit stereo at 44.1 kHz, 165 ms of 24-bit 6-channel). A wider one keeps the scratch file.
constexpr int64_t kMixWindowBytes = 131072;

// The crossfade's generation on open files whose audio is known, the mixed window going to
// `window` (width_samples whole samples from its start) instead of a scratch file: the same
// results as MixCrossfade, and kSource when the source could not be opened. A window of more
// than kMixWindowBytes gives kDestination without a fault: the caller keeps such windows in
// a scratch file.
SpliceResult MixOpenCrossfade(const SpliceFiles& files, const CrossfadeJob& job,
                              SampleLayout layout, uint8_t* window, Clipping* clipping);

// The destination's side of an in-memory window (kMixWindowBytes), part of which its caller
// has filled: window samples filled_first .. filled_first + filled_count - 1 stand there
// already (a region that runs on under an overlap crossfade, say); the rest is read from the
// destination.
struct WindowUnder {
    uint8_t* samples;
    int64_t filled_first;
    int64_t filled_count;  // 0: none filled
};

// MixOpenCrossfade with the destination's side partly given by the caller. A filled part
// that does not lie inside the window gives kDestination without a fault.
SpliceResult MixOpenCrossfadeOver(const SpliceFiles& files, const CrossfadeJob& job,
                                  SampleLayout layout, const WindowUnder& under, uint8_t* window,
                                  Clipping* clipping);

// File operations that end the run with the FileFailure naming the file (kWrite) when they
// fail. WriteAt seeks to its absolute byte offset first.
void WriteAt(FILE* file, const char* path, int64_t offset, const uint8_t* data,
             int64_t count_bytes);
void CloseFile(FILE* file, const char* path);     // also reports a failed flush
int64_t FileBytes(FILE* file, const char* path);  // size in bytes; kRead when it cannot be told
// WriteAt by positioned writes (pwrite): one system call, and the file's position stays where
// it was. For unbuffered files, whose stream holds no bytes of its own.
void WriteInPlace(FILE* file, const char* path, int64_t offset, const uint8_t* data,
                  int64_t count_bytes);

// Byte offset of sample `sample` of an audio area beginning at data_start with
// frame_bytes per sample: data_start + sample * frame_bytes; -1 when a value is negative
// or the offset would pass kMaxFileBytes.
int64_t SampleByte(int64_t data_start, int64_t sample, int64_t frame_bytes);

// A waveform overview of the destination: per column, the lowest and highest value of any
// channel and the peak magnitude, as fractions of full scale in [-1, 1] (peak in [0, 1]).
// Column c covers samples [c * N / columns, (c + 1) * N / columns) of the N samples.
struct Waveform {
    std::vector<float> min;
    std::vector<float> max;
    std::vector<float> peak;
};

// Reads the destination's audio once, in slices of constant size, into `columns` columns
// (at least 1): the destination written in `format` (integer 16, 24, 32 bit or float 32; the
// layouts LayoutSupported takes). False, `out` emptied, when the file cannot be opened, has
// no audio, the layout is not supported, or a read fails. Prints nothing.
bool MeasureWaveform(const char* path, const AudioFormat& format, int32_t columns, Waveform* out);

// One run of samples written through a RegionShape (dsp.h): a region with its level, fades
// and mix, or the window of its crossfade out. Run sample i reads source sample read_start + i
// (silence past the source's audio) and what lies under it, and lands at insert_sample + i.
struct ShapedRun {
    const char* dest_path;  // the name in failure lines
    const char* src_path;
    int64_t read_start;
    int64_t insert_sample;
    int64_t sample_count;
    const RegionShape* shape;
    const Fade* xfout;  // nullptr: the region's gains (run sample 0 = region sample 0); else
                        // the crossfade out's (run sample 0 = window sample 0)
    // What lies under: a file's audio from sample under_first on, or memory holding the run's
    // samples, or (both nullptr) silence.
    const OpenAudio* under_file;
    const char* under_path;
    int64_t under_first;
    const uint8_t* under_memory;
};

// Writes a shaped run into the open destination: per value under × g_under + source × g_src
// as MixBlock works it out, and returns what was held at full scale (for floats, taken
// beyond it). A source that could not be opened ends the run (FileFailure::kOpen); so does an
// I/O failure or an offset past kMaxFileBytes (kExitWav).
Clipping ShapeOpenRun(const SpliceFiles& files, const ShapedRun& run, SampleLayout layout);

// Reads samples first .. first + count - 1 of an open file's audio into `out` (silence past
// the audio) by positioned reads, which leave the file's position where it was (for
// unbuffered files). Ends the run (FileFailure::kRead) on a failed read, and
// (FileFailure::kChanged) where the file ends inside the audio: it was cut short since.
void ReadOpenAudio(const OpenAudio& file, const char* path, int64_t first, int64_t count,
                   SampleLayout layout, uint8_t* out);
// The same, false (having printed nothing) where ReadOpenAudio would end the run.
bool TryReadOpenAudio(const OpenAudio& file, int64_t first, int64_t count, SampleLayout layout,
                      uint8_t* out);
