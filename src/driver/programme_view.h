// The programme as data for its pictures and documents: a plain model of a planned or built
// programme (the task, the destination, every entry with its crossfade, fades, mix, cut,
// conversion, clipping and loudness, the markers, a waveform overview), and the functions
// that draw it as an SVG timeline and write it as one JSON document, piece by piece as they
// are made. The driver fills the model from its edit table, and makes its entries one at a
// time from it; nothing here reads the edit table, prints or ends the run.
// Positions are in samples: read positions in the source's samples (a converted source's in
// its converted copy's, at the destination's rate), everything else in the destination's.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wav/wav.h"  // AudioFormat, Waveform

// A file's sample format as the model shows it.
struct ViewFormat {
    int32_t sample_rate = 0;  // Hz
    int32_t channels = 0;
    int32_t bits = 0;
    bool is_float = false;  // IEEE float; else two's complement integer
};

// A crossfade, fade or xfout curve: kFadeTypeEqualPower .. kFadeTypeFastOut (dsp.h); kFadeTypeNone
// (0): none.
struct ViewCurve {
    int64_t width_samples = 0;
    int32_t curve = 0;
};

// The crossfade over an entry's splice: the window of width_samples starting half a width
// (rounded toward zero) before the insert sample.
struct ViewCrossfade {
    ViewCurve shape;  // curve 0: the entry asked for none
    bool made = false;
    std::string not_made_reason = {};  // why it was not made (made false, curve not 0)
    // "overlap": the entry written before it whose region ends at the insert sample runs on
    // for overlap_samples of its own source from its read end (overlap_entry -1: none).
    int32_t overlap_entry = -1;  // entry number (ViewEntry::number)
    int64_t overlap_samples = 0;
};

// EBU R128 / ITU-R BS.1770 measurement. A value that is not finite (the integrated loudness
// of silence is minus infinity) is carried as JSON null.
struct ViewLoudness {
    bool measured = false;
    double integrated_lufs = 0.0;
    double range_lu = 0.0;
    double true_peak_dbtp = 0.0;
    double sample_peak_dbfs = 0.0;
};

struct ViewEntry {
    int32_t number = 0;  // as the report numbers it: the task file's order, from 1
    std::string source_path;
    std::string label;  // "": none (the SVG then shows the source's file name)
    ViewFormat source_format;
    int64_t source_samples = 0;  // whole samples of the source's audio
    // Read positions, at ReadRate: the source's samples, or its converted copy's.
    int64_t read_start = 0;
    int64_t read_length = 0;     // samples actually read
    int64_t asked_length = 0;    // samples asked for; > read_length: cut at the source's end
    int64_t insert_sample = 0;   // destination samples from here on
    int64_t length_samples = 0;  // samples the region fills in the destination (after conversion)
    double level_db = 0.0;
    int32_t write_position = 0;  // place in the write order, from 0: a later one wins
    ViewCrossfade crossfade;
    ViewCurve fade_in;   // over the region's first width_samples
    ViewCurve fade_out;  // over the region's last width_samples
    bool mix = false;    // added to what lies under it instead of replacing it
    ViewCurve xfout;     // crossfade back to the earlier content, centred on the region's end
    bool converted = false;
    ViewFormat converted_from;  // the source's format before conversion (converted true)
    int64_t held_samples = 0;   // samples its level, mix or crossfade held at full scale
    double held_peak = 0.0;     // the largest value before holding, a fraction of full scale
    ViewLoudness loudness;
};

struct ViewMarker {
    int64_t sample = 0;  // destination samples
    std::string label;
};

struct ProgrammeView {
    std::string task_path;
    bool time_in_samples = false;  // the task's time unit: samples, else seconds
    bool dry_run = false;          // planned only: nothing written
    std::string dest_path;
    ViewFormat dest_format;
    int64_t dest_samples = 0;
    // The entries, in the task file's order: held whole in `entries`, or made one at a time
    // by `entry_at` (entry_count of them, `entries` empty), so that a programme of any number
    // of entries is drawn and written without holding them all.
    std::vector<ViewEntry> entries;
    int32_t entry_count = 0;
    std::function<void(int32_t index, ViewEntry& entry)> entry_at;
    // With entry_at: the index of the entry written at `place` of the write order. Without
    // it, the write order is the entries' write_position.
    std::function<int32_t(int32_t place)> written_at;
    std::vector<ViewMarker> markers;
    ViewLoudness loudness;  // the programme's
    Waveform waveform;      // empty: none
};

// The number of entries, and the entry at `index` of the task file's order (every field of
// `entry` set; a caller that walks the entries passes one ViewEntry for all of them).
inline int32_t ViewEntryCount(const ProgrammeView& view)
{
    return view.entry_at ? view.entry_count : static_cast<int32_t>(view.entries.size());
}
inline void ViewEntryAt(const ProgrammeView& view, int32_t index, ViewEntry& entry)
{
    if (view.entry_at) {
        view.entry_at(index, entry);
    } else {
        entry = view.entries[static_cast<size_t>(index)];
    }
}

// The rate an entry's read positions count: the source's, or for a converted source the
// destination's (its converted copy's).
inline int32_t ReadRate(const ProgrammeView& view, const ViewEntry& entry)
{
    return entry.converted ? view.dest_format.sample_rate : entry.source_format.sample_rate;
}

// Columns a waveform needs to give one per pixel of the SVG's time axis.
constexpr int32_t kSvgWidthPx = 1200;
constexpr int32_t kSvgMarginPx = 12;  // left and right of the time axis
constexpr int32_t kSvgPlotWidthPx = kSvgWidthPx - 2 * kSvgMarginPx;

// Where the SVG puts things, for the renderer and for whoever reads its pixels.
struct SvgGeometry {
    double left_px = 0.0;        // x of sample 0
    double plot_width_px = 0.0;  // x of span_samples is left_px + plot_width_px
    int64_t span_samples = 1;    // the time axis: the destination, or further if a region is
    double lanes_top_px = 0.0;   // y of lane 0's top
    double lane_height_px = 0.0;
    double lane_pitch_px = 0.0;  // lane n's top: lanes_top_px + n * lane_pitch_px
    int32_t lane_count = 0;
    std::vector<int32_t> lane_of;  // per entry (the view's order)
    double waveform_top_px = 0.0;  // 0: no waveform
    double height_px = 0.0;
};

// Packs the entries on lanes (each entry, with its fades and crossfade window, on the lowest
// lane where it overlaps nothing already placed, in write order) and lays out the picture.
SvgGeometry LayOutSvg(const ProgrammeView& view);
// The x (px) at which a destination sample lies.
double SampleX(const SvgGeometry& geometry, int64_t sample);

// Where a document goes as it is made: each piece in turn, the whole document once all are.
using TextSink = std::function<void(std::string_view piece)>;

// The SVG timeline of the programme, one complete document (UTF-8, valid XML), handed to
// the sink an entry at a time; RenderSvg gives it whole.
void WriteSvg(const ProgrammeView& view, const TextSink& sink);
std::string RenderSvg(const ProgrammeView& view);

// The plan as one JSON document (UTF-8, a line break at its end), handed to the sink an entry
// at a time; PlanJson gives it whole. Every position is an object {"samples": n, "seconds":
// s}; text that is not valid UTF-8 has each bad byte replaced by U+FFFD and its original
// bytes given in hex in a "<field>_bytes" member beside it. Never throws.
void WritePlanJson(const ProgrammeView& view, const TextSink& sink);
std::string PlanJson(const ProgrammeView& view);

// Text made valid for XML and JSON: every byte that does not begin a well-formed UTF-8
// sequence becomes U+FFFD. `replaced` (may be null) tells whether any was.
std::string ValidUtf8(std::string_view text, bool* replaced);

// A clock time: "M:SS" below an hour, "H:MM:SS" when `with_hours`; `decimals` (0 to 3)
// digits of the second after a full stop. Rounded to the nearest shown unit.
std::string ClockLabel(double seconds, bool with_hours, int32_t decimals);

// The tick spacing of a time axis in seconds: the smallest of 1, 2, 5 ms ... 0.5, 1, 2, 5, 10,
// 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12, 24 h that leaves at least min_gap_px
// between ticks on an axis of `span_seconds` drawn over `width_px`.
double TickSeconds(double span_seconds, double width_px, double min_gap_px);
