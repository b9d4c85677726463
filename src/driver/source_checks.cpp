// What the run checks of its sources beyond their format: that every read is of the file the
// survey read, how a source's audio was found when its chunk list could not lead to it, and
// levels that mute an entry.

#include "driver/driver.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "wav/wav.h"  // OpenSource, IsSurveyedFile, AudioFinding

FILE* OpenSurveyedSource(const EditRow& row)
{
    FILE* src = OpenSource(row.task.source_path.c_str());
    if (src != nullptr && !IsSurveyedFile(src, row.source.identity)) {
        std::fclose(src);
        errno = 0;  // no system call failed: the file is another one
        FailFile(FileFailure::kChanged, row.task.source_path.c_str());
    }
    return src;
}

FILE* OpenReadSide(const EditRow& row, const ReadSide& side)
{
    return row.conversion < 0 ? OpenSurveyedSource(row) : OpenSource(side.path);
}

void CheckSurveyedSource(const EditRow& row, FILE* src)
{
    if (src != nullptr && !IsSurveyedFile(src, row.source.identity)) {
        errno = 0;  // no system call failed: the file was written to or cut short
        FailFile(FileFailure::kChanged, row.task.source_path.c_str());
    }
}

void CheckReadSide(const EditRow& row, FILE* file)
{
    if (row.conversion < 0) {
        CheckSurveyedSource(row, file);
    }
}

void WarnScannedAudio(const EditRow& row)
{
    const AudioFinding& found = row.source.finding;
    if (found.data_tag_at < 0 || found.chunk_break == ChunkBreak::kNone) {
        return;  // the chunk list led to the audio
    }
    const char* path = row.task.source_path.c_str();
    if (found.chunk_break == ChunkBreak::kNotRiff) {
        Diagnose(Severity::kWarning,
                 "%s: no RIFF chunk list; audio found by a scan at byte %" PRId64, path,
                 found.data_tag_at);
        return;
    }
    // Why the walk stopped, as the warning's parenthesis says it.
    std::string why = "too many chunks to walk";
    if (found.chunk_break == ChunkBreak::kBodyPastEnd) {
        why = std::string(found.break_id[0] != '\0' ? found.break_id : "a chunk") +
              " runs past the end of the file";
    } else if (found.chunk_break == ChunkBreak::kHeadCut) {
        why = "the file ends inside a chunk head";
    }
    Diagnose(Severity::kWarning,
             "%s: the chunk list breaks at byte %" PRId64 " (%s); audio found by a scan at byte "
             "%" PRId64,
             path, found.break_at, why.c_str(), found.data_tag_at);
}

// Integer values are truncated toward zero after the level's gain, so an entry is silent when
// full scale (2^(bits - 1), the largest magnitude a value has) times the gain is below 1:
// below -90.309 dB at 16 bits, -138.474 dB at 24 bits, -186.639 dB at 32 bits. The product is
// formed as the level change forms it, and scaling by a power of two is exact, so the test
// agrees with the level change at the threshold itself. A float value may lie anywhere beyond
// full scale: only a gain of 0 (-inf, or a level so low that 10^(dB/20) is 0 in double
// precision) mutes every one of them.
void WarnMutedEntry(const EditTable& table, const EditRow& row)
{
    const double level_db = row.task.level_db;
    if (level_db == 0.0) {
        return;
    }
    const SampleLayout layout = LayoutOf(table.dest);
    const double gain = Gain(level_db);
    const bool is_float = layout.sample_type == SampleType::kFloat;
    if (gain == 0.0) {
        Diagnose(Severity::kWarning, "lvl %g mutes this entry", level_db);
    } else if (!is_float && FullScale(layout) * gain < 1.0) {
        Diagnose(Severity::kWarning,
                 "lvl %g mutes this entry: below %.3f dB every %" PRId32 "-bit value becomes 0",
                 level_db, -20.0 * std::log10(FullScale(layout)), table.dest.bits_per_sample);
    }
}
