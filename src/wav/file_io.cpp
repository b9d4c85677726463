// File operations that end the run with a line naming the file when they fail, and the
// quiet positioned read under them (units: bytes).

#include "wav/wav_internal.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/base.h"  // FailFile, IsNamedPipe

static_assert(kMaxFileBytes <= std::numeric_limits<long>::max(),
              "fseek must reach every offset an operation computes");

// Absolute seek; false when the offset is out of range or the seek fails. With may_stay, a
// file that already stands at the offset is not sought: the C library keeps the position of a
// stream and tells it without a system call, where a seek costs one.
static bool SeekTo(FILE* file, int64_t offset, bool may_stay)
{
    if (offset < 0 || offset > kMaxFileBytes) {
        return false;
    }
    if (may_stay && std::ftell(file) == offset) {
        return true;
    }
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

FILE* OpenFile(const char* path, const char* mode)
{
    FILE* file = IsNamedPipe(path) ? nullptr : std::fopen(path, mode);
    if (file == nullptr) {
        FailFile(FileFailure::kOpen, path);
    }
    return file;
}

FILE* OpenSource(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

bool IsSurveyedFile(FILE* file, const FileIdentity& identity)
{
    FileIdentity now;
    return IdentityOf(fileno(file), &now) && now == identity;
}

int64_t SizeOf(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    long size = std::ftell(file);
    return size < 0 ? -1 : int64_t{size};
}

int64_t FileBytes(FILE* file, const char* path)
{
    int64_t size = SizeOf(file);
    if (size < 0) {
        FailFile(FileFailure::kRead, path);
    }
    return size;
}

static int64_t ReadBytes(FILE* file, int64_t offset, uint8_t* out, int64_t count_bytes,
                         bool may_stay)
{
    if (count_bytes <= 0 || !SeekTo(file, offset, may_stay)) {
        return 0;
    }
    return static_cast<int64_t>(std::fread(out, 1, static_cast<size_t>(count_bytes), file));
}

int64_t ReadAt(FILE* file, int64_t offset, uint8_t* out, int64_t count_bytes)
{
    return ReadBytes(file, offset, out, count_bytes, false);
}

bool TryWrite(FILE* file, int64_t offset, const uint8_t* data, int64_t count_bytes, bool may_stay)
{
    if (count_bytes <= 0) {
        return true;
    }
    return count_bytes <= kMaxFileBytes - offset && SeekTo(file, offset, may_stay) &&
           std::fwrite(data, 1, static_cast<size_t>(count_bytes), file) ==
               static_cast<size_t>(count_bytes);
}

void WriteAt(FILE* file, const char* path, int64_t offset, const uint8_t* data, int64_t count_bytes)
{
    if (!TryWrite(file, offset, data, count_bytes, false)) {
        FailFile(FileFailure::kWrite, path);
    }
}

void WriteNext(FILE* file, const char* path, int64_t offset, const uint8_t* data,
               int64_t count_bytes)
{
    if (!TryWrite(file, offset, data, count_bytes, true)) {
        FailFile(FileFailure::kWrite, path);
    }
}

bool TryWriteInPlace(FILE* file, int64_t offset, const uint8_t* data, int64_t count_bytes)
{
    if (count_bytes <= 0) {
        return true;
    }
    if (offset < 0 || count_bytes > kMaxFileBytes - offset) {
        return false;
    }
    const int descriptor = fileno(file);
    int64_t put = 0;
    while (put < count_bytes) {
        ssize_t done = pwrite(descriptor, data + put, static_cast<size_t>(count_bytes - put),
                              static_cast<off_t>(offset + put));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;  // a failed write, or none at all (a full disk)
        }
        put += done;
    }
    return true;
}

void WriteInPlace(FILE* file, const char* path, int64_t offset, const uint8_t* data,
                  int64_t count_bytes)
{
    if (!TryWriteInPlace(file, offset, data, count_bytes)) {
        FailFile(FileFailure::kWrite, path);
    }
}

void CloseFile(FILE* file, const char* path)
{
    if (std::fclose(file) != 0) {
        FailFile(FileFailure::kWrite, path);
    }
}

static_assert(sizeof(off_t) >= sizeof(int64_t), "pread and pwrite reach every offset");

// How a read finds its offset: a seek, a seek left out where the file stands there already,
// or a positioned read (pread), which leaves the file's position where it was.
enum class ReadMode { kSeek, kMayStay, kInPlace };

// Reads up to count_bytes at `offset` with positioned reads; returns the bytes read (fewer at
// the end of the file), or -1 on a read error. A signal between the calls is no error.
static int64_t ReadInPlace(FILE* file, int64_t offset, uint8_t* out, int64_t count_bytes)
{
    const int descriptor = fileno(file);
    int64_t got = 0;
    while (got < count_bytes) {
        ssize_t done = pread(descriptor, out + got, static_cast<size_t>(count_bytes - got),
                             static_cast<off_t>(offset + got));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return -1;
        }
        if (done == 0) {
            break;  // the end of the file
        }
        got += done;
    }
    return got;
}

// Reads count_bytes of the audio from byte audio_at of it, silence outside the audio. The
// audio lies inside the file as its walk found it, so a read that ends before the audio's end
// met a file cut short since: kCut, never silence. Owns nothing.
static AudioRead ReadAudioBytes(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                                int64_t count_bytes, ReadMode mode)
{
    if (count_bytes <= 0) {
        return AudioRead::kDone;
    }
    if (audio_at <= -count_bytes || audio_at >= span.data_bytes) {
        std::memset(out, 0, static_cast<size_t>(count_bytes));  // wholly outside the audio
        return AudioRead::kDone;
    }
    // The part of [audio_at, audio_at + count_bytes) that lies inside the audio.
    int64_t first = audio_at < 0 ? 0 : audio_at;
    int64_t end =
        audio_at < span.data_bytes - count_bytes ? audio_at + count_bytes : span.data_bytes;
    int64_t lead = first - audio_at;  // silence before the audio
    int64_t got = 0;
    if (mode == ReadMode::kInPlace) {
        got = ReadInPlace(file, span.data_start + first, out + lead, end - first);
        if (got < 0) {
            return AudioRead::kFailed;
        }
    } else {
        got = ReadBytes(file, span.data_start + first, out + lead, end - first,
                        mode == ReadMode::kMayStay);
        if (std::ferror(file) != 0) {
            return AudioRead::kFailed;
        }
    }
    if (got < end - first) {
        return AudioRead::kCut;
    }
    // Silence before the audio, and after it.
    std::memset(out, 0, static_cast<size_t>(lead));
    std::memset(out + lead + got, 0, static_cast<size_t>(count_bytes - lead - got));
    return AudioRead::kDone;
}

// Ends the run for a read that did not end kDone: the system's reason for a failed read, or
// the file named as changed for one cut short.
static void EndOnFailedRead(AudioRead read, const char* path)
{
    if (read == AudioRead::kFailed) {
        FailFile(FileFailure::kRead, path);
    }
    if (read == AudioRead::kCut) {
        errno = 0;  // no call failed: the file is shorter than when it was walked
        FailFile(FileFailure::kChanged, path);
    }
}

void ReadAudio(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at, uint8_t* out,
               int64_t count_bytes)
{
    EndOnFailedRead(ReadAudioBytes(file, span, audio_at, out, count_bytes, ReadMode::kSeek), path);
}

void ReadAudioInPlace(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at,
                      uint8_t* out, int64_t count_bytes)
{
    EndOnFailedRead(ReadAudioBytes(file, span, audio_at, out, count_bytes, ReadMode::kInPlace),
                    path);
}

AudioRead TryReadAudioInPlace(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                              int64_t count_bytes)
{
    return ReadAudioBytes(file, span, audio_at, out, count_bytes, ReadMode::kInPlace);
}

void ReadAudioNext(FILE* file, const char* path, const AudioSpan& span, int64_t audio_at,
                   uint8_t* out, int64_t count_bytes)
{
    EndOnFailedRead(ReadAudioBytes(file, span, audio_at, out, count_bytes, ReadMode::kMayStay),
                    path);
}

AudioRead TryReadAudio(FILE* file, const AudioSpan& span, int64_t audio_at, uint8_t* out,
                       int64_t count_bytes)
{
    return ReadAudioBytes(file, span, audio_at, out, count_bytes, ReadMode::kMayStay);
}

int64_t SampleByte(int64_t data_start, int64_t sample, int64_t frame_bytes)
{
    if (data_start < 0 || sample < 0 || frame_bytes <= 0 || data_start > kMaxFileBytes ||
        sample > (kMaxFileBytes - data_start) / frame_bytes) {
        return -1;
    }
    return data_start + sample * frame_bytes;
}
