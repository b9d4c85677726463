// Broadcast WAV metadata and markers: the bytes of the "bext" chunk (version 2, EBU Tech 3285),
// of the "cue " chunk and of the LIST/adtl chunk with a "labl" per cue point, and the header
// that carries them. Everything here returns bytes; nothing is printed.
//
// A destination with metadata is laid out in this order (sizes little-endian, every chunk of
// odd size followed by a pad byte that its size does not count):
//   "RIFF" size "WAVE"  (or "RF64" 0xFFFFFFFF "WAVE" and "ds64" 28: RIFF size, data size,
//                        length as 64-bit numbers, no table)
//   "fmt "   as without metadata (16, 18 or 40 bytes)
//   "fact"   4: float data only
//   "bext"   602 + coding history (only with broadcast fields)
//   "cue "   4 + 24 per point (only with markers)
//   "LIST"   "adtl", then a "labl" per point (only with markers)
//   "data"   the audio
// Without metadata the header is the one WriteHeader writes, byte for byte.

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/loudness.h"  // LoudnessResult
#include "wav/wav.h"       // AudioFormat

// The bext chunk's body, Tech 3285 version 2: field offsets within the body (after the 8-byte
// chunk head) and their sizes in bytes. Text fields are ASCII, filled to their size with zero
// bytes (no terminator when full); numbers little-endian.
constexpr int64_t kBextDescriptionAt = 0;  // 256
constexpr int64_t kBextDescriptionBytes = 256;
constexpr int64_t kBextOriginatorAt = 256;  // 32
constexpr int64_t kBextOriginatorBytes = 32;
constexpr int64_t kBextOriginatorReferenceAt = 288;  // 32
constexpr int64_t kBextOriginatorReferenceBytes = 32;
constexpr int64_t kBextOriginationDateAt = 320;  // 10: yyyy-mm-dd
constexpr int64_t kBextOriginationDateBytes = 10;
constexpr int64_t kBextOriginationTimeAt = 330;  // 8: hh:mm:ss
constexpr int64_t kBextOriginationTimeBytes = 8;
constexpr int64_t kBextTimeReferenceAt = 338;  // low 32 bits (4), then high 32 bits (4)
constexpr int64_t kBextVersionAt = 346;        // 2
constexpr int64_t kBextUmidAt = 348;           // 64, zero
constexpr int64_t kBextUmidBytes = 64;
constexpr int64_t kBextLoudnessAt = 412;  // five signed 16-bit values, each level x 100:
                                          // LoudnessValue, LoudnessRange, MaxTruePeakLevel,
                                          // MaxMomentaryLoudness, MaxShortTermLoudness
constexpr int64_t kBextLoudnessBytes = 10;
constexpr int64_t kBextReservedAt = 422;  // 180, zero
constexpr int64_t kBextReservedBytes = 180;
constexpr int64_t kBextCodingHistoryAt = 602;  // text to the end of the chunk
constexpr int64_t kBextVersion = 2;
constexpr int64_t kBextNotMeasured = 0x7FFF;  // a loudness field without a value
static_assert(kBextReservedAt + kBextReservedBytes == kBextCodingHistoryAt,
              "the coding history follows the reserved bytes");

// A loudness result with nothing measured: every field written as kBextNotMeasured.
LoudnessResult UnmeasuredLoudness();

// A source that goes into the coding history.
struct BextSource {
    std::string name;  // written after "T=", as given (line breaks become blanks)
    AudioFormat format;
};

// The broadcast fields of a destination. Text longer than its field is cut at the field's
// size (never inside a UTF-8 character).
struct BextFields {
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination_date;        // "yyyy-mm-dd"
    std::string origination_time;        // "hh:mm:ss"
    int64_t time_reference_samples = 0;  // the programme's first sample, counted from midnight
    LoudnessResult loudness = UnmeasuredLoudness();  // NaN levels: written as not measured
    std::vector<BextSource> sources;  // one coding-history row per distinct name, in order
    AudioFormat programme = {};       // the destination's format, for the tool's own row
};

// One coding-history row for a format and a text, with its CR LF:
// "A=PCM,F=<rate>,W=<bits>,M=<mono|stereo|multichannel>,T=<text>\r\n" (float data is A=PCM
// too, its W 32).
std::string CodingHistoryRow(const AudioFormat& format, const std::string& text);

// The tool's name in its coding-history row.
constexpr const char* kCodingHistoryTool = "Tavrin";

// The five loudness fields (kBextLoudnessBytes) for a result: each level x 100 rounded half
// away from zero; kBextNotMeasured for a level that is NaN or infinite; held at -32768 and
// 32766 beyond them. For patching a written chunk at kBextLoudnessAt.
void BextLoudnessBytes(const LoudnessResult& loudness, uint8_t* out);

// The whole bext chunk: head, 602 fixed bytes and the coding history (the sources' rows, then
// the tool's), padded to an even size. Refuses (false, *chunk empty) a time reference below 0.
bool BextChunk(const BextFields& fields, std::vector<uint8_t>* chunk);

// A marker: a cue point at a sample of the destination's audio and its label.
struct Marker {
    int64_t sample;
    std::string label;
};

// The "cue " chunk (cue point ids 1, 2, ... in the markers' order; each point's position and
// sample offset the marker's sample, data chunk id "data", chunk and block start 0) and the
// LIST/adtl chunk (a "labl" per point: id, the label and its terminating zero, padded).
// Refuses (false, *chunks empty) a marker outside 0 .. 0xFFFFFFFF, which the 32-bit fields
// cannot hold.
bool MarkerChunks(const std::vector<Marker>& markers, std::vector<uint8_t>* chunks);

constexpr int64_t kCuePointBytes = 24;
constexpr int64_t kMaxCueSample = 0xFFFFFFFF;

// A destination's metadata: the bext chunk when `broadcast`, the markers' chunks when there
// are markers.
struct Metadata {
    bool broadcast = false;
    BextFields bext;
    std::vector<Marker> markers;
};

// The chunks of a destination's metadata in their order, and where the bext chunk's head
// stands among them (-1: none).
struct MetadataChunks {
    std::vector<uint8_t> bytes;
    int64_t bext_at = -1;
};

// Builds them; false when a part is refused (see BextChunk, MarkerChunks).
bool BuildMetadata(const Metadata& metadata, MetadataChunks* chunks);

// A header with chunks before its data chunk, and where they start in the file.
struct HeaderWithChunks {
    std::vector<uint8_t> bytes;
    int64_t chunks_at = 0;
};

// The header WriteHeader writes for the format and length, with `chunks` (whole chunks, each
// padded; an even count of bytes) between the fmt (and fact) chunk and the data chunk head;
// its sizes count them, and the file becomes RF64 when they take it past 32 bits. Its length
// is the audio's data offset: HeaderBytesWith. With no chunks, HeaderBytes and WriteHeader's
// bytes.
int64_t HeaderBytesWith(const AudioFormat& format, int64_t sample_count, int64_t chunk_bytes);
HeaderWithChunks HeaderWith(const AudioFormat& format, int64_t sample_count,
                            const std::vector<uint8_t>& chunks);

// Writes that header at the start of the file and returns the file offset of the bext chunk's
// loudness fields (-1 without a bext chunk), for patching them once the programme is measured.
// Ends the run (kExitWav) when it cannot be written.
int64_t WriteHeaderWith(FILE* file, const char* name, const AudioFormat& format,
                        int64_t sample_count, const MetadataChunks& chunks);

// Writes the loudness fields at that offset. Ends the run (kExitWav) when they cannot be
// written.
void PatchBextLoudness(FILE* file, const char* name, int64_t loudness_at,
                       const LoudnessResult& loudness);
