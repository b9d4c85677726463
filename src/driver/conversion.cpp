// Conversions: the destination's format from the task's "rate", "bits" and "channels", the
// sources that must be converted to it, and their converted copies. Each such source is
// converted once, over the span its entries read, into a registered scratch file in the
// destination's format beside the destination; the build then reads that file as it reads a
// source that matched, so levels, crossfades and overlaps work on the converted samples
// (units: samples of the converted timeline unless a name says otherwise).

#include "driver/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"           // MakeScratchFile, RemoveScratchFile, Diagnose
#include "dsp/convert.h"         // ChannelsConvertible
#include "dsp/dsp.h"             // Clipping, kBlockSamples
#include "wav/convert_reader.h"  // ConvertedReader, ReadConverted
#include "wav/wav.h"             // WriteHeader, FindAudio, WriteAt

namespace
{

// A converted copy's name: the destination's name, this, the process id and a count.
constexpr char kConversionScratchStem[] = ".convert-";
// Samples converted per write: 64 blocks (at most 8 MiB of 32-channel 32-bit samples).
constexpr int64_t kConvertChunkSamples = int64_t{kBlockSamples} * 64;
// Distinct sources converted in one run: each copy holds a slot of the scratch registry
// beside the destination's, a crossfade's, a crossfade out's and the picture's.
constexpr int32_t kMaxConversions = kMaxScratchFiles - 8;

bool IsFloat(const AudioFormat& format)
{
    return format.sample_type == SampleType::kFloat;
}

// The dither's seed: FNV-1a of the source's name, so the same task gives the same bytes.
uint64_t SeedOf(const std::string& name)
{
    constexpr uint64_t kFnvOffset = 14695981039346656037u;
    constexpr uint64_t kFnvPrime = 1099511628211u;
    uint64_t hash = kFnvOffset;
    for (char c : name) {
        hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
    }
    return hash;
}

// "44100 Hz, 16-bit, mono": the properties in which `format` differs from `other`.
std::string Describe(const AudioFormat& format, const AudioFormat& other)
{
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (format.sample_rate != other.sample_rate) {
        add(std::to_string(format.sample_rate) + " Hz");
    }
    if (format.bits_per_sample != other.bits_per_sample ||
        format.sample_type != other.sample_type) {
        add(std::to_string(format.bits_per_sample) + "-bit" + (IsFloat(format) ? " float" : ""));
    }
    if (format.channels != other.channels) {
        add(format.channels == 1   ? std::string("mono")
            : format.channels == 2 ? std::string("stereo")
                                   : std::to_string(format.channels) + " channels");
    }
    return text;
}

int32_t ConversionOf(EditTable& table, const EditRow& row)
{
    for (size_t k = 0; k < table.conversions.size(); k++) {
        if (table.conversions[k].source_path == row.task.source_path) {
            return static_cast<int32_t>(k);
        }
    }
    if (table.conversions.size() >= static_cast<size_t>(kMaxConversions)) {
        Fail(kExitPlan, "More than %" PRId32 " sources to convert\n", kMaxConversions);
    }
    Conversion conversion;
    conversion.source_path = row.task.source_path;
    conversion.dither_seed = SeedOf(row.task.source_path);
    table.conversions.push_back(conversion);
    DiagnoseAt(Severity::kNote, kNoPlace, "%s: %s converted to %s", row.task.source_path.c_str(),
               Describe(row.source.format, table.dest).c_str(),
               Describe(table.dest, row.source.format).c_str());
    return static_cast<int32_t>(table.conversions.size()) - 1;
}

// Converts the conversion's span into its scratch file, open as `out` with its header written.
// `note` names the copy and its source in the explanation of a failure to write it; a failure
// to read the source names the source alone.
void FillScratch(EditTable& table, const EditRow& row, Conversion& conversion, FILE* out,
                 const char* note)
{
    AudioSpan audio{};  // where the header puts the audio; the file holds none yet
    if (!FindAudio(out, &audio)) {
        FailFile(FileFailure::kWrite, table.dest_path.c_str());
    }
    SetFailureNote(nullptr);
    OwnedFile src(OpenSurveyedSource(row));
    if (src == nullptr) {
        FailFile(FileFailure::kOpen, row.task.source_path.c_str());
    }
    ConvertedReader reader;
    ConvertSettings settings = {
        .to = table.dest, .dither = table.convert_to.dither, .dither_seed = conversion.dither_seed};
    if (!StartConvertedRead(
            &reader,
            {.file = src.get(), .path = row.task.source_path.c_str(), .format = row.source},
            settings, conversion.first_sample)) {
        FailFile(FileFailure::kRead, row.task.source_path.c_str());
    }
    const int64_t frame_bytes = FrameBytes(LayoutOf(table.dest));
    std::vector<uint8_t> chunk(static_cast<size_t>(kConvertChunkSamples * frame_bytes));
    const int64_t total = conversion.end_sample - conversion.first_sample;
    Clipping clipping;
    for (int64_t done = 0; done < total;) {
        int64_t n = std::min(kConvertChunkSamples, total - done);
        if (!ReadConverted(reader, chunk.data(), n, &clipping)) {
            FailFile(FileFailure::kRead, row.task.source_path.c_str());
        }
        int64_t at = SampleByte(audio.data_start, done, frame_bytes);
        SetFailureNote(note);
        if (at < 0) {
            FailFile(FileFailure::kWrite, table.dest_path.c_str());
        }
        WriteAt(out, table.dest_path.c_str(), at, chunk.data(), n * frame_bytes);
        SetFailureNote(nullptr);
        done += n;
    }
    // The source's span is read: it must still be the file the survey read.
    CheckSurveyedSource(row, src.get());
    src.reset();
    SetFailureNote(note);
    WarnClipping(table, row, clipping, "conversion");
    conversion.converted = {
        .format = table.dest,
        .format_code = IsFloat(table.dest) ? kFormatFloat : kFormatPcm,
        .audio = {.data_start = audio.data_start, .data_bytes = total * frame_bytes},
        .source_samples = total,
        .finding = {},
        .identity = {}};  // the run's own file: read only through ReadSideOf
}

// A failure to make or write the copy gives the destination's failure line on standard output,
// as it always has; its explanation on standard error names the copy and its source.
void WriteConversion(EditTable& table, const EditRow& row, Conversion& conversion)
{
    std::string note = "making the converted copy of " + row.task.source_path + " beside it";
    SetFailureNote(note.c_str());
    int descriptor =
        MakeScratchFile(table.target_path, kConversionScratchStem, conversion.scratch_path);
    if (descriptor < 0) {
        conversion.scratch_path[0] = '\0';
        FailFile(FileFailure::kOpen, table.dest_path.c_str());
    }
    note = "writing " + std::string(ScratchFileName(conversion.scratch_path)) +
           ", the converted copy of " + row.task.source_path;
    SetFailureNote(note.c_str());
    FILE* out = fdopen(descriptor, "w+b");
    if (out == nullptr) {
        close(descriptor);
        FailFile(FileFailure::kOpen, table.dest_path.c_str());  // removes the scratch file
    }
    std::setvbuf(out, nullptr, _IONBF, 0);  // large transfers go straight to the file
    WriteHeader(out, table.dest_path.c_str(), table.dest,
                conversion.end_sample - conversion.first_sample);
    FillScratch(table, row, conversion, out, note.c_str());
    CloseFile(out, table.dest_path.c_str());
    SetFailureNote(nullptr);
}

// Samples of a converted row's source on the converted timeline.
int64_t ConvertedSamples(const EditTable& table, const EditRow& row)
{
    return ConvertedSourceLength(row.source, table.dest.sample_rate);
}

}  // namespace

bool ConvertsFormats(const EditTable& table)
{
    const TaskFormat& to = table.convert_to;
    return to.rate != 0 || to.bits != 0 || to.channels != 0;
}

AudioFormat RequestedFormat(const EditTable& table)
{
    AudioFormat format = table.rows[0].source.format;
    const TaskFormat& to = table.convert_to;
    if (to.rate != 0) {
        format.sample_rate = to.rate;
    }
    if (to.bits == kFloatBits) {
        format.bits_per_sample = -kFloatBits;
        format.sample_type = SampleType::kFloat;
    } else if (to.bits != 0) {
        format.bits_per_sample = to.bits;
        format.sample_type = SampleType::kInteger;
    }
    if (to.channels != 0 && to.channels != format.channels) {
        format.channels = to.channels;
        format.channel_mask = 0;  // entry 0's speakers are not the destination's
    }
    return format;
}

void PlanConversionSources(EditTable& table)
{
    for (EditRow& row : table.rows) {
        const AudioFormat& from = row.source.format;
        if (!NeedsConversion(from, table.dest)) {
            continue;
        }
        SetDiagnosticLine(row.task.line);
        if (!ChannelsConvertible(from.channels, table.dest.channels)) {
            Fail(kExitPlan, "Cannot convert %d channel%s to %d for %s\n", from.channels,
                 from.channels == 1 ? "" : "s", table.dest.channels, row.task.source_path.c_str());
        }
        if (!ConversionPossible(from, table.dest)) {
            Fail(kExitPlan, "Cannot convert %" PRId32 " Hz to %" PRId32 " Hz for %s\n",
                 from.sample_rate, table.dest.sample_rate, row.task.source_path.c_str());
        }
        row.conversion = ConversionOf(table, row);
    }
}

void PlanConversionSpans(EditTable& table)
{
    // Every read of a row's source past its region's end: an overlap crossfade's run-on of the
    // region (asked for by the entry written after it), its crossfade out's second half, and
    // its own crossfade's window where that is longer than the region. Before its start: its
    // crossfade's lead-in.
    std::vector<int64_t> past_end(table.rows.size(), 0);
    for (int32_t k = 0; k < EntryCount(table); k++) {
        const OverlapExtension extension = PlanOverlap(table, k);
        if (extension.entry >= 0) {
            int64_t& tail = past_end[static_cast<size_t>(extension.entry)];
            tail = std::max(tail, extension.sample_count);
        }
    }
    std::vector<bool> seen(table.conversions.size(), false);
    for (size_t e = 0; e < table.rows.size(); e++) {
        const EditRow& row = table.rows[e];
        if (row.conversion < 0) {
            continue;
        }
        // The crossfade's window starts W/2 before the region and runs on for W samples; the
        // crossfade out's starts W/2 before its end.
        const int64_t xf_half = row.xf_width_samples / 2;
        const int64_t xf_end = row.read_start - xf_half + row.xf_width_samples;
        const int64_t xfout_tail = row.xfout_width_samples - row.xfout_width_samples / 2;
        const int64_t tail = std::max({past_end[e], xfout_tail, xf_end - row.read_end, int64_t{0}});
        Conversion& conversion = table.conversions[static_cast<size_t>(row.conversion)];
        int64_t first = std::max(int64_t{0}, row.read_start - xf_half);
        int64_t end = std::min(ConvertedSamples(table, row),
                               row.read_end + std::min(tail, INT64_MAX - row.read_end));
        if (!seen[static_cast<size_t>(row.conversion)]) {
            conversion.first_sample = first;
            conversion.end_sample = end;
            seen[static_cast<size_t>(row.conversion)] = true;
        }
        conversion.first_sample = std::min(conversion.first_sample, first);
        conversion.end_sample = std::max(conversion.end_sample, end);
    }
}

void WriteConversions(EditTable& table)
{
    for (size_t k = 0; k < table.conversions.size(); k++) {
        for (const EditRow& row : table.rows) {
            if (row.conversion == static_cast<int32_t>(k)) {
                SetDiagnosticLine(row.task.line);
                WriteConversion(table, row, table.conversions[k]);
                break;
            }
        }
    }
}

void RemoveConversions(EditTable& table)
{
    for (Conversion& conversion : table.conversions) {
        if (conversion.scratch_path[0] != '\0') {
            RemoveScratchFile(conversion.scratch_path);
        }
        conversion.scratch_path[0] = '\0';
    }
}

ReadSide ReadSideOf(const EditTable& table, const EditRow& row)
{
    if (row.conversion < 0) {
        return {.path = row.task.source_path.c_str(), .audio = row.source.audio, .offset = 0};
    }
    const Conversion& conversion = table.conversions[static_cast<size_t>(row.conversion)];
    return {.path = conversion.scratch_path,
            .audio = conversion.converted.audio,
            .offset = conversion.first_sample};
}

int64_t ReadableSamples(const EditTable& table, const EditRow& row)
{
    return row.conversion < 0 ? row.source.source_samples : ConvertedSamples(table, row);
}

void HintConversion(const EditTable& table)
{
    const AudioFormat& first = table.rows[0].source.format;
    bool rate = false;
    bool bits = false;
    bool channels = false;
    for (const EditRow& row : table.rows) {
        const AudioFormat& format = row.source.format;
        rate |= format.sample_rate != first.sample_rate;
        bits |= format.bits_per_sample != first.bits_per_sample ||
                format.sample_type != first.sample_type;
        channels |= format.channels != first.channels;
    }
    // A rate the keyword would refuse is no way on: entry 0's own rate is out of its range.
    const uint32_t first_rate = RateAsWritten(first);
    if (rate && first_rate >= kMinTaskRate && first_rate <= kMaxTaskRate) {
        DiagnoseAt(Severity::kHint, kNoPlace,
                   "add \"rate %" PRIu32 "\" to the task to convert every source to one rate",
                   first_rate);
    }
    if (bits) {
        std::string value = IsFloat(first) ? kFloatWord : std::to_string(first.bits_per_sample);
        DiagnoseAt(Severity::kHint, kNoPlace,
                   "add \"bits %s\" to the task to convert every source to one sample depth",
                   value.c_str());
    }
    if (channels) {
        DiagnoseAt(Severity::kHint, kNoPlace,
                   "add \"channels %" PRId32
                   "\" to the task to convert every source to one channel count",
                   first.channels);
    }
}
