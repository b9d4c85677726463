// What the files of src/wav share and the layers above do not use: the chunk walk's
// constants and steps, the little-endian numbers of header bytes, the transfer size, and the
// file operations under the region copy, the silence writer and the crossfade (units:
// samples unless a name says bytes). Tests of wav may include it.

#pragma once

#include <cstdint>
#include <cstdio>

#include "dsp/dsp.h"  // SampleLayout, Clipping
#include "wav/wav.h"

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
constexpr int32_t kFormatExtensible = 0xFFFE;
constexpr int64_t kMinBits = 8;  // fewer bits leave no whole byte per sample value
// An extensible format's sub-format GUID is the format code (2 bytes, little-endian) followed
// by these 14 bytes, for integer PCM and float alike.
constexpr uint8_t kSubFormatGuidTail[kGuidBytes - 2] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Bytes moved per transfer by the silence writer and the region copy, in one buffer (384
// KiB; 16-bit mono moves 196608 samples at a time, 32-bit float with 32 channels 3072); the
// level pipeline keeps two of them. Every transfer costs a seek and a system call on each
// file, so fewer, larger ones copy faster; a buffer this size still sits in a core's cache
// between the read, the level change and the write.
constexpr int64_t kTransferBytes = 393216;
static_assert(kTransferBytes >= kMaxFrameBytes, "a transfer holds a whole sample");

// Little-endian numbers in header bytes. ReadLe2 is unsigned 16-bit; ReadLe4 is taken as
// signed 32-bit; ReadLe4Unsigned is unsigned 32-bit (chunk sizes); ReadLe8 is taken as
// signed 64-bit; WriteLe2/4/8 write the low 16/32/64 bits, low byte first.
int64_t ReadLe2(const uint8_t* b);
int64_t ReadLe4(const uint8_t* b);
int64_t ReadLe4Unsigned(const uint8_t* b);
int64_t ReadLe8(const uint8_t* b);
void WriteLe2(int64_t value, uint8_t* out);
void WriteLe4(int64_t value, uint8_t* out);
void WriteLe8(int64_t value, uint8_t* out);

// The window scan: the smallest offset 2, 4, ... 131072 at which `tag` (3 or 4 bytes)
// stands, or -1. Reads the window once. Prints nothing; a read error leaves ferror set.
int64_t FindChunk(FILE* file, const char* tag);

// Where a file's format chunk and audio lie, as the chunk walk and the scans find them.
struct ChunkWalk {
    int64_t fmt_at;        // offset of the "fmt " id; -1: not found
    int64_t fmt_bytes;     // its size field; for a format found by the window scan, the bytes
                           // from its body to the end of the file
    AudioSpan audio;       // data_start -1: not found
    int64_t stuck_at;      // offset of the chunk the walk could not pass (its head cut short, its
                           // body past the end of the file, or the chunk limit reached); -1 when
                           // the walk passed every chunk up to the end of the file or its audio
    AudioFinding finding;  // why the walk stopped there, and where a scan found the audio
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
// inside a chunk it passed): the first "fmt ", and the first "data" whose size fits the file
// (or is 0 or 0xFFFFFFFF), else the first "data"; audio so found runs to the end of the file.
// Any other file by the window scan for "fmt" and "data", the audio running to the end of the
// file. `finding` tells which. Prints nothing; a read error leaves ferror set.
void FindChunks(FILE* file, ChunkWalk* chunks);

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

// A levelled run copied by two threads that take its transfers in turn (level_pipeline.cpp):
// the same bytes and clipping as the transfer loop, with one thread's reading and level change
// overlapped with the other's writing. Adds what the level held to `clipping`. Returns false,
// having done nothing, when no thread can be started, a stream has no descriptor or the
// destination is open for appending. On a failed read or write both threads stop and the
// second is joined, then the run ends (kExitWav).
bool LevelInPipeline(const SpliceFiles& files, int64_t dest_byte, const RegionCopy& copy,
                     SampleLayout layout, Clipping* clipping);

// Runs levelled in the pipeline from this many bytes on; shorter ones cost more in starting
// a thread than the overlap saves.
constexpr int64_t kPipelineMinBytes = 4 * kTransferBytes;

// Copies up to count_bytes from byte src_byte of `src` to byte dest_byte of `dest` inside the
// kernel (copy_file_range) and returns the bytes copied: fewer when the source ends first, 0
// when the platform has no such call or it refuses (another file system, a file that is no
// regular file, no descriptor...). Neither file's position moves. Prints nothing.
int64_t KernelCopy(FILE* src, int64_t src_byte, FILE* dest, int64_t dest_byte, int64_t count_bytes);

// How a read of a file's audio ended.
enum class AudioRead {
    kDone,    // every byte: the audio's, and silence outside it
    kFailed,  // a read error; errno tells why
    kCut,     // the file ended inside the audio its walk found: it was cut short since
};

// Reads count_bytes of a file's audio from byte `audio_at` of its audio (0 = data_start)
// into `out`. Whatever lies outside the audio (before it or past its end) reads as zero
// bytes: silence. A file that ends inside the audio was cut short since its audio was found,
// and ends the run (FileFailure::kChanged) as a failed read does (kRead).
void ReadAudio(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at, uint8_t* out,
               int64_t count_bytes);

// ReadAudio by positioned reads (pread): the file's position, and the stream's idea of it,
// stay where they were, and no seek is made. For unbuffered files, whose stream holds no
// bytes of its own.
void ReadAudioInPlace(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at,
                      uint8_t* out, int64_t count_bytes);
// The same, telling how the read ended instead of ending the run.
AudioRead TryReadAudioInPlace(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                              int64_t count_bytes);
// WriteInPlace (wav.h), false on a failed write or an end past the largest file instead of
// ending the run.
bool TryWriteInPlace(FILE* file, int64_t offset, const uint8_t* data, int64_t count_bytes);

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

void WriteNext(FILE* file, const char* path, int64_t offset, const uint8_t* data,
               int64_t count_bytes);

// ReadAudioNext and WriteAt (WriteNext with may_stay) that report a failure instead of ending
// the run: for the level pipeline, which must stop its reading thread before the run ends.
AudioRead TryReadAudio(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                       int64_t count_bytes);
bool TryWrite(FILE* file, int64_t offset, const uint8_t* data, int64_t count_bytes, bool may_stay);

// File operations that end the run with the FileFailure naming the file when they fail
// (kOpen, kRead). OpenFile refuses a named pipe, which an open would wait on.
FILE* OpenFile(const char* path, const char* mode);

// Size in bytes of a file, or -1 when it cannot be told. Prints nothing.
int64_t SizeOf(FILE* file);

static_assert(kMaxHeaderBytes == 12 + (8 + kDs64BodyBytes) + (8 + 40) + (8 + 4) + 8,
              "the longest header: RF64, ds64, extensible format, fact and data");
