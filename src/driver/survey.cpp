// Source survey: every source's format and length, the destination format from entry 0,
// and the refusals that must come before anything is written.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "wav/wav.h"  // ReadSourceFormat, kFormatPcm

namespace
{

// What the codecs handle: 16, 24 or 32-bit integers, 32-bit floats, 1 to kMaxChannels.
constexpr int32_t kBits16 = 16;
constexpr int32_t kBits24 = 24;
constexpr int32_t kBits32 = 32;
static_assert(kMaxChannels == 32, "the refusal's text names the channel limit");

// Each listing prints a heading and one line per row: its source and the value that
// disagrees somewhere. The sample rates:
void ListRate(const EditTable& table)
{
    std::printf("Sample rates do not match for source tracks:\n");
    for (const EditRow& row : table.rows) {
        // The tool's own label, which scripts read: the value is in Hz.
        std::printf("%s\t%" PRIu32 " kHz\n", row.task.source_path.c_str(),
                    RateAsWritten(row.source.format));
    }
}

// A count of a row's format (channels, bits), each line printed with `row_format`.
using FormatField = int32_t AudioFormat::*;

void ListCount(const char* heading, const char* row_format, const EditTable& table,
               FormatField field)
{
    std::printf("%s\n", heading);
    for (const EditRow& row : table.rows) {
        std::printf(row_format, row.task.source_path.c_str(), row.source.format.*field);
    }
}

void ListTypes(const EditTable& table)
{
    std::printf("Sample types do not match for source tracks:\n");
    for (const EditRow& row : table.rows) {
        bool is_float = row.source.format.sample_type == SampleType::kFloat;
        std::printf("%s\t%s\n", row.task.source_path.c_str(), is_float ? "float" : "integer");
    }
}

// Sources must agree with entry 0 in rate, channels, bits and sample type; every
// disagreement is listed.
bool FormatsAgree(const EditTable& table)
{
    bool agree = true;
    for (size_t i = 1; i < table.rows.size(); i++) {
        const AudioFormat& format = table.rows[i].source.format;
        if (format.sample_rate != table.rows[0].source.format.sample_rate) {
            ListRate(table);
            agree = false;
        }
        if (format.channels != table.dest.channels) {
            ListCount("Number of channels do not match for source tracks:", "%s\t%i channels\n",
                      table, &AudioFormat::channels);
            agree = false;
        }
        if (format.bits_per_sample != table.dest.bits_per_sample) {
            ListCount("Number of bits do not match for source tracks:", "%s\t%i\n", table,
                      &AudioFormat::bits_per_sample);
            agree = false;
        }
        if (format.sample_type != table.dest.sample_type) {
            ListTypes(table);
            agree = false;
        }
    }
    return agree;
}

// A source whose data chunk says more than the file holds: it is read to the file's end.
void WarnShortSource(const EditTable& table, const EditRow& row)
{
    const SourceFormat& source = row.source;
    if (source.declared_samples < 0 || source.format.sample_rate <= 0) {
        return;
    }
    Diagnose(
        Severity::kWarning, "%s: its data chunk says %s, the file holds %s",
        row.task.source_path.c_str(),
        Duration(table, source.declared_samples, TimeUnit::kSeconds, source.format.sample_rate)
            .text,
        Duration(table, source.source_samples, TimeUnit::kSeconds, source.format.sample_rate).text);
}

bool Supported(const SourceFormat& source)
{
    const AudioFormat& format = source.format;
    const int32_t bits = format.bits_per_sample;
    bool integer =
        source.format_code == kFormatPcm && (bits == kBits16 || bits == kBits24 || bits == kBits32);
    bool is_float = source.format_code == kFormatFloat && bits == kBits32;
    bool channels = format.channels >= 1 && format.channels <= kMaxChannels;
    return (integer || is_float) && channels;
}

}  // namespace

void SurveySources(EditTable& table)
{
    // Each source is read once: an entry naming a path read before takes that entry's
    // findings. `first_rows` holds the first entry of every distinct path.
    std::unordered_map<std::string, const EditRow*> first_rows;
    for (EditRow& row : table.rows) {
        auto [seen, is_new] = first_rows.try_emplace(row.task.source_path, &row);
        if (!is_new) {
            row.source = seen->second->source;
            continue;
        }
        SetDiagnosticLine(row.task.line);
        row.source = ReadSourceFormat(row.task.source_path.c_str());
        WarnScannedAudio(row);
        WarnShortSource(table, row);
    }
    table.dest = table.rows[0].source.format;
    if (ConvertsFormats(table)) {
        table.dest = RequestedFormat(table);
    } else if (!FormatsAgree(table)) {
        ExplainFormatMismatch(table);
        HintConversion(table);
        Fail(kExitPlan, "%s", "");
    }
    for (const EditRow& row : table.rows) {
        SetDiagnosticLine(row.task.line);
        if (!Supported(row.source)) {
            Fail(kExitWav,
                 "Unsupported format in %s: only 16, 24 or 32-bit integer PCM or 32-bit float, "
                 "1 to 32 channels\n",
                 row.task.source_path.c_str());
        }
        if (row.source.format.sample_rate <= 0) {
            Fail(kExitWav, "Unsupported sample rate in %s: %" PRIu32 " Hz\n",
                 row.task.source_path.c_str(), RateAsWritten(row.source.format));
        }
    }
    if (ConvertsFormats(table)) {
        PlanConversionSources(table);
    }
}
