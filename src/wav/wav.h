// WAV file access: finding the audio in a file, reading a source's format, writing a
// header, writing silence and copying runs of samples between files (units: samples
// unless a name says bytes).

#pragma once

#include <cstdint>
#include <cstdio>

constexpr int64_t kScanFirstAt = 2;       // the window scan tries offsets 2, 4, ... 131072
constexpr int64_t kScanLastAt = 131072;
constexpr int64_t kScanStep = 2;
constexpr int64_t kHeaderBytes = 44;      // a header written by MAKE_HEADER
constexpr int64_t kChunkHeadBytes = 8;    // chunk id and its 4-byte size
constexpr int64_t kFmtChannelsAt = 10;    // offsets counted from the "fmt" tag
constexpr int64_t kFmtRateAt = 12;
constexpr int64_t kFmtBitsAt = 22;
constexpr int64_t kFmtCodeAt = 8;
constexpr int64_t kFmtSubFormatAt = 32;   // extensible format: the sub-format's code
constexpr int32_t kFormatPcm = 1;
constexpr int32_t kFormatExtensible = 0xFFFE;

// Little-endian numbers in header bytes. Assem2 is unsigned 16-bit; Assem4 is taken as
// signed 32-bit; Decon2/Decon4 write the low 16/32 bits, low byte first.
int64_t Assem2(const uint8_t* b);
int64_t Assem4(const uint8_t* b);
void Decon2(int64_t value, uint8_t* out);
void Decon4(int64_t value, uint8_t* out);

// The window scan: the smallest offset 2, 4, ... 131072 at which `tag` (3 or 4 bytes)
// stands, or -1. Reads the window once. Prints nothing.
int64_t FIND_CHUNK(FILE* file, const char* tag);

// Where a file's audio lies, in bytes from the start of the file.
struct AudioSpan {
    int64_t data_start;  // first audio byte
    int64_t data_bytes;  // audio bytes from data_start on
};

// Finds a file's audio: a RIFF/WAVE file by walking its chunk list (the data chunk's size
// gives the length, unless it is 0xFFFFFFFF or reaches past the end of the file), anything
// else, or a walk that finds no data chunk, by the window scan for "data" with the audio
// running to the end of the file. Returns false when there is no data chunk. Prints nothing.
bool FIND_AUDIO(FILE* file, AudioSpan* span);

// Reads one source's format and length into row `entry` of the columns. Ends the run
// (kExitWav) when the file cannot be opened or read, or has no usable format or data chunk.
void GET_ATTRIBUTES(int32_t entry, const char* source_path, int32_t* channels,
                    int64_t* data_offset, int64_t* sample_rate, int64_t* source_samples,
                    int32_t* bytes_per_sample, int32_t* bits_per_sample, int32_t* format_code);

// Creates (or empties) a WAV file holding only the 44-byte PCM header for `sample_count`
// samples. Ends the run (kExitWav) when it cannot be created or written.
void MAKE_HEADER(const char* path, int32_t sample_rate, int32_t bits, int64_t sample_count,
                 int16_t channels);

// As MAKE_HEADER, but only creates a file that does not exist yet; returns false, having
// touched nothing, when the path exists or cannot be created.
bool MAKE_HEADER_NEW(const char* path, int32_t sample_rate, int32_t bits, int64_t sample_count,
                     int16_t channels);

// Overwrites samples start_sample .. start_sample + sample_count - 1 of the file's audio
// with zero bytes. Ends the run (kExitWav) on a file without data or an I/O failure.
void PAD_FILE(const char* dest_path, int64_t start_sample, int32_t bytes_per_sample,
              int32_t channels, int64_t sample_count);

// Copies sample_count samples of src from read_start on into dest from insert_sample on,
// through NewLevel when level_db is not 0. Samples past the source's audio arrive as
// silence. Ends the run (kExitWav) on a file without data or an I/O failure.
void INSERT_FILE(const char* dest_path, const char* src_path, int64_t insert_sample,
                 int32_t bytes_per_sample, int32_t channels, int64_t sample_count,
                 double level_db, int64_t read_start);

// File operations that end the run (kExitWav) with a line naming the file when they fail:
// "Cannot open file %s\n", "Cannot read file %s\n", "Cannot write file %s\n". Every read and
// write seeks to its absolute byte offset first.
FILE* OPEN_FILE(const char* path, const char* mode);
int64_t FILE_BYTES(FILE* file, const char* path);  // size in bytes
void WRITE_AT(FILE* file, const char* path, int64_t offset, const uint8_t* data,
              int64_t count_bytes);
void CLOSE_FILE(FILE* file, const char* path);  // also reports a failed flush

// Reads count_bytes of a file's audio from byte `audio_at` of its audio (0 = data_start)
// into `out`. Whatever lies outside the audio (before it or past its end) reads as zero
// bytes: silence.
void READ_AUDIO(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at,
                uint8_t* out, int64_t count_bytes);
