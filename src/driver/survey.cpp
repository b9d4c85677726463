// Source survey: every source's format and length, the destination format from entry 0,
// and the refusals that must come before anything is written.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "wav/wav.h"  // ReadSourceFormat, kFormatPcm

namespace
{

// What the codecs handle: 16, 24 or 32-bit integers, 32-bit floats, 1 to kMaxChannels.
constexpr int32_t kBits16 = 16;
constexpr int32_t kBits24 = 24;
constexpr int32_t kBits32 = 32;
static_assert(kMaxChannels == 32, "the refusal's text names the channel limit");

// Prints a heading and every row's value of one column.
void ListRate(const EditTable& table)
{
    std::printf("Sample rates do not match for source tracks:\n");
    for (int32_t k = 0; k < table.entry_count; k++) {
        // The system's own label: the value is in Hz.
        std::printf("%s\t%" PRId32 " kHz\n", table.rows[k].task.source_path,
                    table.rows[k].source.format.sample_rate);
    }
}

// A field of a row's format, for a listing.
using FormatField = int32_t AudioFormat::*;

void ListCount(const char* heading, const char* row_format, const EditTable& table,
               FormatField field)
{
    std::printf("%s\n", heading);
    for (int32_t k = 0; k < table.entry_count; k++) {
        const EditRow& row = table.rows[k];
        std::printf(row_format, row.task.source_path, row.source.format.*field);
    }
}

void ListTypes(const EditTable& table)
{
    std::printf("Sample types do not match for source tracks:\n");
    for (int32_t k = 0; k < table.entry_count; k++) {
        const EditRow& row = table.rows[k];
        bool is_float = row.source.format.sample_type == SampleType::kFloat;
        std::printf("%s\t%s\n", row.task.source_path, is_float ? "float" : "integer");
    }
}

// Sources must agree with entry 0 in rate, channels, bits and sample type; every
// disagreement is listed.
bool FormatsAgree(const EditTable& table)
{
    bool agree = true;
    for (int32_t i = 1; i < table.entry_count; i++) {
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
    int32_t first_rows[kMaxEntries];
    int32_t distinct = 0;
    for (int32_t i = 0; i < table.entry_count; i++) {
        EditRow& row = table.rows[i];
        int32_t seen = -1;
        for (int32_t k = 0; k < distinct && seen < 0; k++) {
            if (std::strcmp(table.rows[first_rows[k]].task.source_path, row.task.source_path) ==
                0) {
                seen = first_rows[k];
            }
        }
        if (seen >= 0) {
            row.source = table.rows[seen].source;
            continue;
        }
        SetDiagnosticLine(row.task.line);
        row.source = ReadSourceFormat(row.task.source_path);
        first_rows[distinct++] = i;
    }
    table.dest = table.rows[0].source.format;

    if (!FormatsAgree(table)) {
        ExplainFormatMismatch(table);
        Fail(kExitPlan, "%s", "");
    }
    for (int32_t i = 0; i < table.entry_count; i++) {
        const EditRow& row = table.rows[i];
        SetDiagnosticLine(row.task.line);
        if (!Supported(row.source)) {
            Fail(kExitWav,
                 "Unsupported format in %s: only 16, 24 or 32-bit integer PCM or 32-bit float, "
                 "1 to 32 channels\n",
                 row.task.source_path);
        }
        if (row.source.format.sample_rate <= 0) {
            Fail(kExitWav, "Unsupported sample rate in %s: %" PRId32 " Hz\n", row.task.source_path,
                 row.source.format.sample_rate);
        }
    }
}
