// WAV file access: finding the audio in a file, reading a source's format, writing a
// header, writing silence and copying runs of samples between files (units: samples
// unless a name says bytes).

#pragma once

#include <cstdint>
#include <cstdio>

#include "dsp/dsp.h"  // SampleLayout, Fade

constexpr int64_t kScanFirstAt = 2;  // the window scan tries offsets 2, 4, ... 131072
constexpr int64_t kScanLastAt = 131072;
constexpr int64_t kScanStep = 2;
constexpr int64_t kScanTagMaxBytes = 4;                               // "data"; "fmt" is 3
constexpr int64_t kScanWindowBytes = kScanLastAt + kScanTagMaxBytes;  // bytes 0 .. 131075
constexpr int64_t kHeaderBytes = 44;           // the canonical header: integer PCM, 1 or 2 channels
constexpr int64_t kChunkHeadBytes = 8;         // chunk id and its 4-byte size
constexpr int64_t kChunkListAt = 12;           // first chunk of a RIFF/WAVE file, after "WAVE"
constexpr int64_t kWaveIdAt = 8;               // "WAVE" in a RIFF file
constexpr int64_t kMaxChunks = 65536;          // chunks walked before the walk gives up
constexpr int64_t kSizeToEnd = 0xFFFFFFFF;     // data size of a file written while streaming, and
                                               // of an RF64 file's data (its ds64 gives the size)
constexpr int64_t kMaxRiffBytes = 0xFFFFFFFF;  // largest size a 32-bit size field holds
constexpr int64_t kDs64BodyBytes = 28;         // RIFF size, data size, samples (8 bytes each),
                                               // table length (4)
constexpr int64_t kDs64DataSizeAt = 8;         // within its body
constexpr int64_t kFmtChannelsAt = 10;         // offsets counted from the "fmt" tag
constexpr int64_t kFmtRateAt = 12;
constexpr int64_t kFmtBitsAt = 22;
constexpr int64_t kFmtCodeAt = 8;
constexpr int64_t kFmtChannelMaskAt = 28;  // extensible format: the speaker bits
constexpr int64_t kFmtSubFormatAt = 32;    // extensible format: the sub-format's GUID
constexpr int64_t kGuidBytes = 16;
constexpr int64_t kFmtPlainBytes = 24;       // tag to the end of the bit count
constexpr int64_t kFmtExtensibleBytes = 48;  // tag to the end of the sub-format's GUID
constexpr int32_t kFormatPcm = 1;
constexpr int32_t kFormatFloat = 3;  // IEEE float
constexpr int32_t kFormatExtensible = 0xFFFE;
constexpr int64_t kMinBits = 8;  // fewer bits leave no whole byte per sample value
// An extensible format's sub-format GUID is the format code (2 bytes, little-endian) followed
// by these 14 bytes, for integer PCM and float alike.
constexpr uint8_t kSubFormatGuidTail[kGuidBytes - 2] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The longest header MakeHeader writes: RF64 with its ds64 chunk, an extensible format chunk,
// a fact chunk and the data chunk's head.
constexpr int64_t kMaxHeaderBytes = 12 + (8 + kDs64BodyBytes) + (8 + 40) + (8 + 4) + 8;

// Bytes moved per transfer by PadFile and InsertFile, in one local buffer (384 KiB; 16-bit
// mono moves 196608 samples at a time, 32-bit float with 32 channels 3072). Every transfer
// costs a seek and a system call on each file, so fewer, larger ones copy faster; a buffer
// this size still sits in a core's cache between the read, the level change and the write,
// and keeps the tool's peak memory under 4 MB.
constexpr int64_t kTransferBytes = 393216;
static_assert(kTransferBytes >= kMaxFrameBytes, "a transfer holds a whole sample");

// Largest byte offset any operation computes; positions beyond it fail as unwritable.
constexpr int64_t kMaxFileBytes = int64_t{1} << 62;

// Little-endian numbers in header bytes. Assem2 is unsigned 16-bit; Assem4 is taken as
// signed 32-bit; Assem4Unsigned is unsigned 32-bit (chunk sizes); Decon2/Decon4 write the
// low 16/32 bits, low byte first.
int64_t Assem2(const uint8_t* b);
int64_t Assem4(const uint8_t* b);
int64_t Assem4Unsigned(const uint8_t* b);
int64_t Assem8(const uint8_t* b);  // taken as signed 64-bit
void Decon2(int64_t value, uint8_t* out);
void Decon4(int64_t value, uint8_t* out);
void Decon8(int64_t value, uint8_t* out);

// The window scan: the smallest offset 2, 4, ... 131072 at which `tag` (3 or 4 bytes)
// stands, or -1. Reads the window once. Prints nothing; a read error leaves ferror set.
int64_t FindChunk(FILE* file, const char* tag);

// Where a file's audio lies, in bytes from the start of the file.
struct AudioSpan {
    int64_t data_start;  // first audio byte
    int64_t data_bytes;  // audio bytes from data_start on
};

// Where a file's format chunk and audio lie, as the chunk walk and the scans find them.
struct ChunkWalk {
    int64_t fmt_at;     // offset of the "fmt " id; -1: not found
    int64_t fmt_bytes;  // its size field; for a format found by the window scan, the bytes
                        // from its body to the end of the file
    AudioSpan audio;    // data_start -1: not found
    int64_t stuck_at;   // offset of the chunk the walk could not pass (its head cut short, its
                        // body past the end of the file, or the chunk limit reached); -1 when
                        // the walk passed every chunk up to the end of the file or its audio
};

// Walks the chunk list of a RIFF/WAVE file ("RIFF", "RF64" or "BW64" at 0, "WAVE" at 8) from
// offset 12, at most kMaxChunks chunks and never past the end of the file: the first "fmt "
// chunk and the first data chunk's audio (its size, or the ds64 chunk's data size when it is
// 0xFFFFFFFF in an RF64 file; to the end of the file when it is 0xFFFFFFFF otherwise, or
// reaches past the end). The walk stops once both are found or its data runs to the end of
// the file. A body of odd size is followed by a pad byte, unless the padded position holds no
// plausible chunk head and the unpadded one does (or the file ends there). Returns false when
// the file is not RIFF/WAVE. Prints nothing.
bool WalkChunks(FILE* file, ChunkWalk* walk);

// Finds a file's format chunk and audio. A RIFF/WAVE file by its chunk walk; when the walk
// could not pass a chunk, what it has not found is scanned for from that chunk on (never
// inside a chunk it passed), and audio so found runs to the end of the file. Any other file by
// the window scan for "fmt" and "data", the audio running to the end of the file. Prints
// nothing; a read error leaves ferror set.
void FindChunks(FILE* file, ChunkWalk* chunks);

// The audio FindChunks finds; false when there is none.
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

// The layout of one sample of a format: bytes of one value, values of one sample, their type.
inline SampleLayout LayoutOf(const AudioFormat& format)
{
    return {.bytes_per_sample = format.bits_per_sample / 8,
            .channels = format.channels,
            .sample_type = format.sample_type};
}

// What the survey learns of one source.
struct SourceFormat {
    AudioFormat format;
    int32_t format_code;  // kFormatPcm or kFormatFloat, also for an extensible file with that
                          // sub-format; kFormatExtensible for any other sub-format
    AudioSpan audio;
    int64_t source_samples;  // whole samples of the audio
};

// Reads one source's format, where its audio lies and how many samples it holds. Ends the
// run (kExitWav) when the file cannot be opened or read, or has no usable format or data
// chunk.
SourceFormat ReadSourceFormat(const char* source_path);

// Bytes of the header WriteHeader writes for a format and a length, all numbers
// little-endian:
// - integer data with 1 or 2 channels: the canonical 44 bytes ("fmt " of 16 bytes, code 1);
// - float data with 1 or 2 channels: "fmt " of 18 bytes (code 3, cbSize 0) and a "fact"
//   chunk holding the length in samples: 58 bytes;
// - more than 2 channels: WAVE_FORMAT_EXTENSIBLE, "fmt " of 40 bytes (valid bits = bits, the
//   format's channel mask, the PCM or float sub-format GUID), "fact" for float: 68 or 80 bytes;
// - a file whose RIFF size would not fit 32 bits: RF64, "RF64" 0xFFFFFFFF "WAVE" and a "ds64"
//   chunk of 28 bytes (RIFF size, data size and length as 64-bit numbers, no table) before the
//   same chunks, with 0xFFFFFFFF in the data chunk's size and in the fact chunk.
int64_t HeaderBytes(const AudioFormat& format, int64_t sample_count);

// The operations that write a destination come in two forms: on a file the caller has open
// and owns (`name` is the path its failure lines give), for a build that opens its
// destination once; and by path, opening and closing the destination themselves.

// Writes the header for `sample_count` samples at the start of the file. Ends the run
// (kExitWav) when it cannot be written.
void WriteHeader(FILE* file, const char* name, const AudioFormat& format, int64_t sample_count);
// Creates (or empties) a WAV file holding only that header.
void MakeHeader(const char* path, const AudioFormat& format, int64_t sample_count);

// Overwrites samples start_sample .. start_sample + sample_count - 1 of the file's audio
// with zero bytes. Ends the run (kExitWav) on a file without data or an I/O failure. An open
// file is best unbuffered: every transfer is large enough to go straight to it.
void WriteSilence(FILE* dest, const char* dest_name, int64_t start_sample, SampleLayout layout,
                  int64_t sample_count);
void PadFile(const char* dest_path, int64_t start_sample, SampleLayout layout,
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

// Copies a region, through NewLevel when its level is not 0 dB, and returns what the level
// held at full scale. Samples past the source's audio arrive as silence. The layout's sample
// is at most kMaxFrameBytes (dsp.h). Ends the run (kExitWav) on a file without data or an I/O
// failure. CopyRegion writes into an open destination (best unbuffered); both open the source
// and close it again. A 0 dB run is copied inside the kernel where it can be (KernelCopy).
Clipping CopyRegion(FILE* dest, const RegionCopy& copy, SampleLayout layout);
Clipping InsertFile(const RegionCopy& copy, SampleLayout layout);

// An open file, not owned, and where its audio lies as a chunk walk found it.
struct OpenAudio {
    FILE* file;  // nullptr: the file could not be opened
    AudioSpan audio;
};

// The two files of a region copy or a crossfade.
struct SpliceFiles {
    OpenAudio dest;
    OpenAudio src;
};

// A levelled run copied with the source read ahead on a second thread (level_pipeline.cpp):
// the same bytes and clipping as the transfer loop, with reading overlapped with the level
// change and the writing. Adds what the level held to `clipping`. Returns false, having done
// nothing, when no thread can be started. Ends the run (kExitWav) on a failed read or write.
bool LevelInPipeline(const SpliceFiles& files, int64_t dest_byte, const RegionCopy& copy,
                     SampleLayout layout, Clipping* clipping);

// Runs levelled in the pipeline from this many bytes on; shorter ones cost more in starting
// a thread than the overlap saves.
constexpr int64_t kPipelineMinBytes = 4 * kTransferBytes;

// Opens a source for reading in large transfers: unbuffered, since every transfer goes
// straight from the file. nullptr when it cannot be opened; the caller closes it.
FILE* OpenSource(const char* path);

// CopyRegion on files the caller has open and whose audio it knows (the build's destination,
// a source the survey walked): nothing is opened or walked again. A source that could not be
// opened ends the run ("Cannot open file %s\n", kExitWav).
Clipping CopyOpenRegion(const SpliceFiles& files, const RegionCopy& copy, SampleLayout layout);

// Copies up to count_bytes from byte src_byte of `src` to byte dest_byte of `dest` inside the
// kernel (copy_file_range) and returns the bytes copied: fewer when the source ends first, 0
// when the platform has no such call or it refuses (another file system, a file that is no
// regular file, no descriptor...). Neither file's position moves. Prints nothing.
int64_t KernelCopy(FILE* src, int64_t src_byte, FILE* dest, int64_t dest_byte, int64_t count_bytes);

// How a crossfade's generation ended.
enum class SpliceStatus {
    kDone = 0,         // generated (or a width of 0 or less: nothing to generate)
    kDestination = 1,  // the destination's window cannot be read
    kSource = 2,       // the source's window cannot be read
    kScratch = 3,      // no scratch file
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
// to *clipping. Prints a line for a missing data chunk or a window that starts outside the
// destination's or the source's audio. An unsupported layout gives kDestination without a
// line. Window samples past the end of either file's audio mix as silence. Ends the run
// (kExitWav) only when the scratch file cannot be written, having removed it first.
// MixCrossfade reads an open destination (best unbuffered); Crossfade opens it by path
// (kDestination when it cannot) and closes it again.
SpliceStatus MixCrossfade(FILE* dest, const CrossfadeJob& job, SampleLayout layout,
                          Clipping* clipping);
SpliceStatus Crossfade(const CrossfadeJob& job, SampleLayout layout, Clipping* clipping);

// Largest mixed window a build holds in memory instead of a scratch file (128 KiB: 743 ms of
// 16-bit stereo at 44.1 kHz, 165 ms of 24-bit 6-channel). A wider one keeps the scratch file.
constexpr int64_t kMixWindowBytes = 131072;

// The crossfade's generation on open files whose audio is known, the mixed window going to
// `window` (width_samples whole samples from its start) instead of a scratch file: the same
// lines and statuses as MixCrossfade, and kSource when the source could not be opened. A
// window of more than kMixWindowBytes gives kDestination without a line: the caller keeps
// such windows in a scratch file.
SpliceStatus MixOpenCrossfade(const SpliceFiles& files, const CrossfadeJob& job,
                              SampleLayout layout, uint8_t* window, Clipping* clipping);

// File operations that end the run (kExitWav) with a line naming the file when they fail:
// "Cannot open file %s\n", "Cannot read file %s\n", "Cannot write file %s\n". Every read and
// write seeks to its absolute byte offset first. OpenFile refuses a named pipe, which an
// open would wait on.
FILE* OpenFile(const char* path, const char* mode);
int64_t FileBytes(FILE* file, const char* path);  // size in bytes
void WriteAt(FILE* file, const char* path, int64_t offset, const uint8_t* data,
             int64_t count_bytes);
void CloseFile(FILE* file, const char* path);  // also reports a failed flush

// Reads count_bytes of a file's audio from byte `audio_at` of its audio (0 = data_start)
// into `out`. Whatever lies outside the audio (before it or past its end) reads as zero
// bytes: silence.
void ReadAudio(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at, uint8_t* out,
               int64_t count_bytes);

// Reads up to count_bytes at byte `offset` into `out`; returns the bytes read (0 when the
// offset cannot be reached). Prints nothing; a read error leaves ferror set.
int64_t ReadAt(FILE* file, int64_t offset, uint8_t* out, int64_t count_bytes);

// ReadAudio and WriteAt for the transfers of a run after its first: the file's last
// operation was of the same kind (a read after a read, a write after a write), so when the
// file already stands at the offset the seek, and its system call, are left out. C allows no
// read directly after a write on one file, nor a write after a read, without a seek: the
// first transfer of a run goes through ReadAudio or WriteAt.
void ReadAudioNext(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at,
                   uint8_t* out, int64_t count_bytes);

// ReadAudioNext that reports a failed read instead of ending the run: for the pipeline's
// reading thread, which must not end the run under the other's feet.
bool TryReadAudio(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                  int64_t count_bytes);
void WriteNext(FILE* file, const char* path, int64_t offset, const uint8_t* data,
               int64_t count_bytes);

// Byte offset of sample `sample` of an audio area beginning at data_start with
// frame_bytes per sample: data_start + sample * frame_bytes; -1 when a value is negative
// or the offset would pass kMaxFileBytes.
int64_t SampleByte(int64_t data_start, int64_t sample, int64_t frame_bytes);

// Size in bytes of a file, or -1 when it cannot be told. Prints nothing.
int64_t SizeOf(FILE* file);
