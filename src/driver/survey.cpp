// Source survey: every source's format and length, the destination format from entry 0,
// and the refusals that must come before anything is written.

#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

#include "wav/wav.h"  // GET_ATTRIBUTES, kFormatPcm

namespace
{

// What the codecs handle: 16 or 24 bits, mono or stereo.
constexpr int32_t kBitsLow = 16;
constexpr int32_t kBitsHigh = 24;
constexpr int32_t kMono = 1;
constexpr int32_t kStereo = 2;

// Prints a heading and every row's value of one column.
void ListRate(const EditTable& table)
{
    std::printf("Sample rates do not match for source tracks:\n");
    for (int32_t k = 0; k < table.entry_count; k++) {
        std::printf("%s\t%" PRId64 " kHz\n", table.source_path[k], table.sample_rate[k]);
    }
}

void ListCount(const char* heading, const char* row_format, const EditTable& table,
               const int32_t* column)
{
    std::printf("%s\n", heading);
    for (int32_t k = 0; k < table.entry_count; k++) {
        std::printf(row_format, table.source_path[k], column[k]);
    }
}

// Sources must agree with entry 0 in rate, channels and bits; every disagreement is listed.
bool FormatsAgree(const EditTable& table)
{
    bool agree = true;
    for (int32_t i = 1; i < table.entry_count; i++) {
        if (table.sample_rate[i] != table.sample_rate[0]) {
            ListRate(table);
            agree = false;
        }
        if (table.channels[i] != table.dest_channels) {
            ListCount("Number of channels do not match for source tracks:", "%s\t%i channels\n",
                      table, table.channels);
            agree = false;
        }
        if (table.bits_per_sample[i] != table.dest_bits) {
            ListCount("Number of bits do not match for source tracks:", "%s\t%i\n", table,
                      table.bits_per_sample);
            agree = false;
        }
    }
    return agree;
}

bool Supported(const EditTable& table, int32_t i)
{
    bool pcm = table.format_code[i] == kFormatPcm;
    bool depth = table.bits_per_sample[i] == kBitsLow || table.bits_per_sample[i] == kBitsHigh;
    bool layout = table.channels[i] == kMono || table.channels[i] == kStereo;
    return pcm && depth && layout;
}

// True when dest_path names an existing file that is the same file as a source.
bool DestIsSource(const EditTable& table)
{
    for (int32_t i = 0; i < table.entry_count; i++) {
        if (SameFile(table.dest_path, table.source_path[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace

void SurveySources(EditTable& table)
{
    for (int32_t i = 0; i < table.entry_count; i++) {
        GET_ATTRIBUTES(i, table.source_path[i], table.channels, table.data_offset,
                       table.sample_rate, table.source_samples, table.bytes_per_sample,
                       table.bits_per_sample, table.format_code);
    }
    table.dest_rate = static_cast<uint32_t>(table.sample_rate[0]);
    table.dest_channels = table.channels[0];
    table.dest_bits = table.bits_per_sample[0];
    table.dest_bytes_per_sample = table.dest_bits / 8;

    if (!FormatsAgree(table)) {
        Fail(kExitPlan, "%s", "");
    }
    for (int32_t i = 0; i < table.entry_count; i++) {
        if (!Supported(table, i)) {
            Fail(kExitWav,
                 "Unsupported format in %s: only 16 or 24 bit integer PCM, mono or stereo\n",
                 table.source_path[i]);
        }
        if (table.sample_rate[i] <= 0) {
            Fail(kExitWav, "Unsupported sample rate in %s: %" PRId64 " Hz\n", table.source_path[i],
                 table.sample_rate[i]);
        }
    }
    if (DestIsSource(table)) {
        Fail(kExitPlan, "Destination file %s is also a source track\n", table.dest_path);
    }
}
