// The SVG timeline of a programme: a time axis with clock labels, each entry a bar on a lane
// at its insert point, its crossfade, fades, mix, xfout and overlap extension drawn over it,
// the marks for cuts, crossfades not made and held samples, markers, loudness, a waveform
// overview and a legend saying what each mark means.

#include "driver/programme_view.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/dsp.h"  // kCurve*, kCurveQuarterTurn

// Text is drawn in a monospace face; its advance is 0.6 em in the common faces, so a width
// measured at kCharPx per character (two for wide characters) is never too small.
constexpr double kFontPx = 11.0;
constexpr double kCharPx = 7.0;
constexpr double kLinePx = 13.0;
constexpr double kTitleRowPx = 26.0;
constexpr double kMarkerRowPx = 16.0;
constexpr double kAxisRowPx = 20.0;
constexpr double kLaneGapPx = 4.0;
constexpr double kWaveformPx = 64.0;
constexpr double kLegendRowPx = 18.0;
constexpr double kLegendSwatchPx = 14.0;
constexpr double kMarkPx = 10.0;   // the held-samples triangle's side
constexpr int kCurvePoints = 24;   // segments of a drawn curve
constexpr double kNarrowPx = 4.0;  // a bar or window narrower than this drops its outline and shape

// The colours the marks use; the entries' fills come from kEntryFills and never match them.
constexpr const char* kCrossfadeColour = "#1040c0";
constexpr const char* kNotMadeColour = "#ff8000";
constexpr const char* kHeldColour = "#e00000";
constexpr const char* kCutColour = "#c000c0";
constexpr const char* kXfoutColour = "#7030a0";
constexpr const char* kMarkerColour = "#008040";
constexpr const char* kFadeColour = "#404040";
constexpr const char* kEntryFills[] = {"#9ecae1", "#a1d99b", "#fdd0a2", "#dadaeb",
                                       "#c7e9c0", "#fcbba1", "#d9d9d9", "#c6dbef"};
constexpr int kEntryFillCount = sizeof kEntryFills / sizeof kEntryFills[0];

// Pieces handed to the sink hold at least this much text (bytes), but for the last.
constexpr size_t kPieceBytes = 64 * 1024;

// Appends printf-formatted text of any length.
__attribute__((format(printf, 2, 3))) static void Add(std::string& out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        out.append(text, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// Text for XML character data and attribute values: valid UTF-8, markup characters escaped,
// the characters XML 1.0 forbids (controls but tab, line feed and carriage return; U+FFFE,
// U+FFFF) replaced by U+FFFD.
static std::string Xml(std::string_view raw)
{
    const std::string text = ValidUtf8(raw, nullptr);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); i++) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == 0xEF && i + 2 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0xBF &&
            static_cast<uint8_t>(text[i + 2]) >= 0xBE) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        switch (b) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
        case '\n':
            out += static_cast<char>(b);
            break;
        default:
            if (b < 0x20 || b == 0x7F) {
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    return out;
}

// Columns a valid UTF-8 text takes: one per character, two for characters of three or more
// bytes (East Asian scripts are drawn twice as wide).
static double TextColumns(std::string_view text)
{
    double columns = 0.0;
    for (size_t i = 0; i < text.size(); i++) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80 || (b >= 0xC0 && b < 0xE0)) {
            columns += 1.0;
        } else if (b >= 0xE0) {
            columns += 2.0;
        }
    }
    return columns;
}

static double TextPx(std::string_view text)
{
    return TextColumns(text) * kCharPx;
}

// The text cut to fit width_px with an ellipsis after at least 3 characters; "" when it
// cannot. The cut falls between characters.
static std::string FitText(std::string_view raw, double width_px)
{
    const std::string text = ValidUtf8(raw, nullptr);
    if (TextPx(text) <= width_px) {
        return text;
    }
    const double room = width_px - kCharPx;  // the ellipsis
    size_t end = 0;
    int kept = 0;
    while (end < text.size()) {
        size_t next = end + 1;
        while (next < text.size() && (static_cast<uint8_t>(text[next]) & 0xC0) == 0x80) {
            next++;
        }
        if (TextPx(std::string_view(text).substr(0, next)) > room) {
            break;
        }
        end = next;
        kept++;
    }
    if (kept < 3) {
        return "";
    }
    return text.substr(0, end) + "\xE2\x80\xA6";
}

// The last component of a path.
static std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Gains at u in [0, 1] across a window: the outgoing side and the incoming side.
static void Gains(int32_t curve, double u, double* g_out, double* g_in)
{
    const double angle = u * kCurveQuarterTurn;
    switch (curve) {
    case kFadeTypeEqualPower:
        *g_out = std::cos(angle);
        *g_in = std::sin(angle);
        return;
    case kFadeTypeSlowOut:
        *g_out = std::cos(angle);
        break;
    case kFadeTypeFastOut:
        *g_out = 1.0 - std::sin(angle);
        break;
    default:  // kFadeTypeLinear, and any other type drawn as a line
        *g_out = 1.0 - u;
        break;
    }
    *g_in = 1.0 - *g_out;
}

static double Seconds(int64_t samples, int32_t rate)
{
    return rate > 0 ? static_cast<double>(samples) / rate : 0.0;
}

// A position as the task gives time: "1:02.500" or "44100 smp".
static std::string Position(const ProgrammeView& view, int64_t samples, int32_t rate)
{
    if (view.time_in_samples || rate <= 0) {
        return std::to_string(samples) + " smp";
    }
    return ClockLabel(Seconds(samples, rate), Seconds(samples, rate) >= 3600.0, 3);
}

static const char* CurveName(int32_t curve)
{
    static constexpr const char* kNames[] = {"none", "equal power", "linear", "slow out",
                                             "fast out"};
    return curve >= 0 && curve <= kFadeTypeFastOut ? kNames[curve] : "unknown";
}

// What an entry occupies on its lane, in destination samples.
struct Extent {
    int64_t start;
    int64_t end;
};

static int64_t EntryEnd(const ViewEntry& entry)
{
    return entry.insert_sample + (entry.length_samples > 0 ? entry.length_samples : 0);
}

// The asked length in destination samples (a converted entry's read scaled by its ratio).
static int64_t AskedDestSamples(const ViewEntry& entry)
{
    if (entry.read_length <= 0 || entry.asked_length == entry.read_length) {
        return entry.length_samples;
    }
    const double ratio =
        static_cast<double>(entry.length_samples) / static_cast<double>(entry.read_length);
    const double asked = static_cast<double>(entry.asked_length) * ratio;
    return asked < 4.0e18 && asked > 0.0 ? static_cast<int64_t>(asked) : entry.length_samples;
}

// An overlap extension of an outgoing entry (its number) by the incoming entry's crossfade.
struct Extension {
    int32_t number;
    int64_t samples;
};

// The extensions, by the outgoing entry's number, the longest for each: only the entries
// that run on are kept.
static std::vector<Extension> Extensions(const ProgrammeView& view)
{
    std::vector<Extension> extensions;
    ViewEntry entry;
    for (int32_t i = 0; i < ViewEntryCount(view); i++) {
        ViewEntryAt(view, i, entry);
        if (entry.crossfade.overlap_samples > 0 && entry.crossfade.overlap_entry >= 1 &&
            entry.crossfade.overlap_entry <= ViewEntryCount(view)) {
            extensions.push_back({entry.crossfade.overlap_entry, entry.crossfade.overlap_samples});
        }
    }
    std::sort(extensions.begin(), extensions.end(), [](const Extension& a, const Extension& b) {
        return a.number < b.number || (a.number == b.number && a.samples > b.samples);
    });
    return extensions;
}

// The samples an entry runs on; 0: none.
static int64_t ExtensionOf(const std::vector<Extension>& extensions, int32_t number)
{
    const auto found = std::lower_bound(
        extensions.begin(), extensions.end(), number,
        [](const Extension& extension, int32_t n) { return extension.number < n; });
    return found != extensions.end() && found->number == number ? found->samples : 0;
}

static Extent ExtentOf(const ViewEntry& entry, int64_t extension_samples)
{
    Extent extent = {entry.insert_sample, EntryEnd(entry)};
    if (entry.crossfade.shape.curve != kFadeTypeNone && entry.crossfade.shape.width_samples > 0) {
        const int64_t window_start = entry.insert_sample - entry.crossfade.shape.width_samples / 2;
        extent.start = std::min(extent.start, window_start);
        extent.end = std::max(extent.end, window_start + entry.crossfade.shape.width_samples);
    }
    if (entry.xfout.curve != kFadeTypeNone && entry.xfout.width_samples > 0) {
        extent.end = std::max(extent.end, EntryEnd(entry) - entry.xfout.width_samples / 2 +
                                              entry.xfout.width_samples);
    }
    extent.end = std::max({extent.end, EntryEnd(entry) + extension_samples,
                           entry.insert_sample + AskedDestSamples(entry)});
    return extent;
}

// The entries in write order: the view's own, or the entries sorted by their write_position
// (ties: the view's order).
struct WriteOrder {
    const ProgrammeView& view;
    std::vector<int32_t> sorted;  // empty when the view gives its write order
};

static WriteOrder WriteOrderOf(const ProgrammeView& view)
{
    WriteOrder order = {.view = view, .sorted = {}};
    if (view.written_at) {
        return order;
    }
    const int32_t count = ViewEntryCount(view);
    std::vector<int32_t> position(static_cast<size_t>(count));
    ViewEntry entry;
    for (int32_t i = 0; i < count; i++) {
        ViewEntryAt(view, i, entry);
        position[static_cast<size_t>(i)] = entry.write_position;
        order.sorted.push_back(i);
    }
    std::stable_sort(order.sorted.begin(), order.sorted.end(), [&position](int32_t a, int32_t b) {
        return position[static_cast<size_t>(a)] < position[static_cast<size_t>(b)];
    });
    return order;
}

// The index of the entry written at `place`.
static int32_t WrittenAt(const WriteOrder& order, int32_t place)
{
    return order.view.written_at ? order.view.written_at(place)
                                 : order.sorted[static_cast<size_t>(place)];
}

static SvgGeometry LayOut(const ProgrammeView& view, const WriteOrder& order,
                          const std::vector<Extension>& extensions)
{
    SvgGeometry g;
    g.left_px = kSvgMarginPx;
    g.plot_width_px = kSvgPlotWidthPx;
    int64_t span = std::max<int64_t>(view.dest_samples, 1);
    std::vector<int64_t> lane_end;
    const int32_t count = ViewEntryCount(view);
    g.lane_of.assign(static_cast<size_t>(count), 0);
    ViewEntry entry;
    for (int32_t place = 0; place < count; place++) {
        const int32_t i = WrittenAt(order, place);
        ViewEntryAt(view, i, entry);
        const Extent extent = ExtentOf(entry, ExtensionOf(extensions, entry.number));
        span = std::max(span, extent.end);
        size_t lane = 0;
        while (lane < lane_end.size() && lane_end[lane] > extent.start) {
            lane++;
        }
        if (lane == lane_end.size()) {
            lane_end.push_back(extent.end);
        } else {
            lane_end[lane] = extent.end;
        }
        g.lane_of[static_cast<size_t>(i)] = static_cast<int32_t>(lane);
    }
    g.span_samples = span;
    g.lane_count = static_cast<int32_t>(std::max<size_t>(lane_end.size(), 1));
    // Up to six lanes get room for three lines of text; more shrink down to 8 px.
    g.lane_height_px = g.lane_count <= 6 ? 48.0 : std::max(8.0, std::floor(288.0 / g.lane_count));
    const double gap = g.lane_height_px >= 20.0 ? kLaneGapPx : 1.0;
    g.lane_pitch_px = g.lane_height_px + gap;
    g.lanes_top_px = kTitleRowPx + (view.markers.empty() ? 0.0 : kMarkerRowPx) + kAxisRowPx;
    double y = g.lanes_top_px + g.lane_count * g.lane_pitch_px;
    if (!view.waveform.peak.empty()) {
        g.waveform_top_px = y + 4.0;
        y = g.waveform_top_px + kWaveformPx;
    }
    g.height_px = y + 8.0;  // the legend adds its rows
    return g;
}

SvgGeometry LayOutSvg(const ProgrammeView& view)
{
    return LayOut(view, WriteOrderOf(view), Extensions(view));
}

double SampleX(const SvgGeometry& geometry, int64_t sample)
{
    return geometry.left_px + static_cast<double>(sample) * geometry.plot_width_px /
                                  static_cast<double>(geometry.span_samples);
}

// A text element at (x, y), already fitted; nothing for "".
static void AddText(std::string& out, double x, double y, const std::string& text,
                    const char* extra = "")
{
    if (text.empty()) {
        return;
    }
    Add(out, "<text x=\"%.2f\" y=\"%.2f\"%s>", x, y, extra);
    out += Xml(text);
    out += "</text>\n";
}

// A curve across [x0, x1] of a lane from its bottom (gain 0) to its top (gain 1).
static std::string CurvePoints(int32_t curve, bool incoming, double x0, double x1, double top,
                               double height)
{
    // A segment per 3 px at most: a curve a few pixels wide needs no more.
    const int segments = std::clamp(static_cast<int>((x1 - x0) / 3.0), 2, kCurvePoints);
    std::string points;
    for (int i = 0; i <= segments; i++) {
        const double u = static_cast<double>(i) / segments;
        double g_out = 0.0;
        double g_in = 0.0;
        Gains(curve, u, &g_out, &g_in);
        const double gain = std::clamp(incoming ? g_in : g_out, 0.0, 1.0);
        Add(points, "%s%.2f,%.2f", i == 0 ? "" : " ", x0 + (x1 - x0) * u,
            top + height * (1.0 - gain));
    }
    return points;
}

// What one entry's drawing needs besides the entry.
struct EntryDraw {
    const SvgGeometry& g;
    double top;  // its lane's top
    int64_t extension_samples;
    std::span<const Extent> covered;  // merged intervals a later entry overwrites
};

// The title's lines on what the run found: the read cut short, the format converted, values
// held at full scale, and the measured loudness.
static void AddOutcomeLines(std::string& t, const ViewEntry& e)
{
    if (e.asked_length > e.read_length) {
        Add(t, "CUT at the source's end: asked %lld samples, got %lld\n",
            static_cast<long long>(e.asked_length), static_cast<long long>(e.read_length));
    }
    if (e.converted) {
        Add(t, "converted from %d Hz, %d bit%s, %d channel(s)\n", e.converted_from.sample_rate,
            e.converted_from.bits, e.converted_from.is_float ? " float" : "",
            e.converted_from.channels);
    }
    if (e.held_samples > 0) {
        Add(t, "HELD at full scale: %lld samples (peak %.3f of full scale)\n",
            static_cast<long long>(e.held_samples), e.held_peak);
    }
    if (e.loudness.measured) {
        Add(t, "loudness: %.1f LUFS, range %.1f LU, true peak %.1f dBTP, sample peak %.1f dBFS\n",
            e.loudness.integrated_lufs, e.loudness.range_lu, e.loudness.true_peak_dbtp,
            e.loudness.sample_peak_dbfs);
    }
}

static std::string EntryTitle(const ProgrammeView& view, const ViewEntry& e)
{
    const int32_t dest_rate = view.dest_format.sample_rate;
    const int32_t read_rate = ReadRate(view, e);
    std::string t;
    Add(t, "Entry %d (written %d of %d)\n", e.number, e.write_position + 1, ViewEntryCount(view));
    t += "source: " + e.source_path + "\n";
    if (!e.label.empty()) {
        t += "label: " + e.label + "\n";
    }
    t += "insert: " + Position(view, e.insert_sample, dest_rate) + " (" +
         std::to_string(e.insert_sample) + " samples)\n";
    t += "read: " + Position(view, e.read_start, read_rate) + " to " +
         Position(view, e.read_start + e.read_length, read_rate) + " (" +
         std::to_string(e.read_length) + " samples)\n";
    Add(t, "level: %+.3f dB\n", e.level_db);
    if (e.crossfade.shape.curve != kFadeTypeNone) {
        Add(t, "crossfade: %s, %lld samples, %s", CurveName(e.crossfade.shape.curve),
            static_cast<long long>(e.crossfade.shape.width_samples),
            e.crossfade.made ? "made" : "NOT made: ");
        t += e.crossfade.made ? "" : e.crossfade.not_made_reason;
        t += "\n";
        if (e.crossfade.overlap_entry >= 0) {
            Add(t, "overlap: entry %d runs on %lld samples\n", e.crossfade.overlap_entry,
                static_cast<long long>(e.crossfade.overlap_samples));
        }
    }
    if (e.fade_in.curve != kFadeTypeNone) {
        Add(t, "fade in: %s, %lld samples\n", CurveName(e.fade_in.curve),
            static_cast<long long>(e.fade_in.width_samples));
    }
    if (e.fade_out.curve != kFadeTypeNone) {
        Add(t, "fade out: %s, %lld samples\n", CurveName(e.fade_out.curve),
            static_cast<long long>(e.fade_out.width_samples));
    }
    if (e.mix) {
        t += "mix: added to what lies under it\n";
    }
    if (e.xfout.curve != kFadeTypeNone) {
        Add(t, "xfout: %s, %lld samples\n", CurveName(e.xfout.curve),
            static_cast<long long>(e.xfout.width_samples));
    }
    AddOutcomeLines(t, e);
    if (!t.empty() && t.back() == '\n') {
        t.pop_back();
    }
    return t;
}

// The crossfade across the splice: the window's outline, the incoming curve filled beneath
// and the outgoing curve dashed; not made: the outline dashed and a cross.
static void DrawCrossfade(std::string& out, const ViewEntry& e, const EntryDraw& d)
{
    const ViewCurve& shape = e.crossfade.shape;
    if (shape.curve == kFadeTypeNone) {
        return;
    }
    const int64_t start = e.insert_sample - shape.width_samples / 2;
    const double x0 = SampleX(d.g, start);
    const double x1 = std::max(SampleX(d.g, start + shape.width_samples), x0 + 1.0);
    const double h = d.g.lane_height_px;
    if (!e.crossfade.made) {
        const double x = SampleX(d.g, e.insert_sample);
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
            "stroke=\"%s\" stroke-dasharray=\"3 2\"/>\n",
            x0, d.top, x1 - x0, h, kNotMadeColour);
        const double r = std::min(h / 2.0, 6.0);
        Add(out,
            "<path d=\"M%.2f %.2fL%.2f %.2fM%.2f %.2fL%.2f %.2f\" stroke=\"%s\" "
            "stroke-width=\"2.5\"/>\n",
            x - r, d.top + h / 2 - r, x + r, d.top + h / 2 + r, x - r, d.top + h / 2 + r, x + r,
            d.top + h / 2 - r, kNotMadeColour);
        return;
    }
    if (x1 - x0 < kNarrowPx) {
        // Too narrow for its shape: a line at the splice.
        const double x = SampleX(d.g, e.insert_sample);
        Add(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\"/>\n", x,
            d.top, x, d.top + h, kCrossfadeColour);
        return;
    }
    const std::string in = CurvePoints(shape.curve, true, x0, x1, d.top, h);
    Add(out, "<polygon points=\"%.2f,%.2f %s %.2f,%.2f\" fill=\"%s\" fill-opacity=\"0.35\"/>\n", x0,
        d.top + h, in.c_str(), x1, d.top + h, kCrossfadeColour);
    Add(out, "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
        in.c_str(), kCrossfadeColour);
    Add(out,
        "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"3 2\"/>\n",
        CurvePoints(shape.curve, false, x0, x1, d.top, h).c_str(), kCrossfadeColour);
}

// A fade's envelope: the part above the gain curve is veiled, the curve drawn.
static void DrawFade(std::string& out, const ViewCurve& fade, bool fade_in, double x0, double x1,
                     const EntryDraw& d)
{
    if (fade.curve == kFadeTypeNone || fade.width_samples <= 0 || x1 - x0 < 1.0) {
        return;
    }
    // A fade in rises as a crossfade's incoming side; a fade out falls as its outgoing side.
    const std::string curve = CurvePoints(fade.curve, fade_in, x0, x1, d.top, d.g.lane_height_px);
    Add(out, "<polygon points=\"%.2f,%.2f %s %.2f,%.2f\" fill=\"#ffffff\" fill-opacity=\"0.6\"/>\n",
        x0, d.top, curve.c_str(), x1, d.top);
    Add(out, "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\"/>\n",
        curve.c_str(), kFadeColour);
}

static void DrawXfout(std::string& out, const ViewEntry& e, const EntryDraw& d)
{
    if (e.xfout.curve == kFadeTypeNone || e.xfout.width_samples <= 0) {
        return;
    }
    const int64_t start = EntryEnd(e) - e.xfout.width_samples / 2;
    const double x0 = SampleX(d.g, start);
    const double x1 = std::max(SampleX(d.g, start + e.xfout.width_samples), x0 + 1.0);
    const double h = d.g.lane_height_px;
    Add(out,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
        "fill-opacity=\"0.15\"/>\n",
        x0, d.top, x1 - x0, h, kXfoutColour);
    Add(out, "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
        CurvePoints(e.xfout.curve, false, x0, x1, d.top, h).c_str(), kXfoutColour);
    Add(out,
        "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"3 2\"/>\n",
        CurvePoints(e.xfout.curve, true, x0, x1, d.top, h).c_str(), kXfoutColour);
}

// The labels inside a bar, each line dropped when it does not fit.
static void DrawLabels(std::string& out, const ProgrammeView& view, const ViewEntry& e, double x0,
                       double x1, const EntryDraw& d)
{
    const double room = x1 - x0 - 6.0;
    const int lines = static_cast<int>((d.g.lane_height_px - 3.0) / kLinePx);
    if (room < 3 * kCharPx || lines < 1) {
        return;
    }
    std::string name = std::to_string(e.number) + " ";
    name += e.label.empty() ? std::string(BaseName(e.source_path)) : e.label;
    std::vector<std::string> texts = {FitText(name, room)};
    const int32_t rate = ReadRate(view, e);
    texts.push_back(Position(view, e.read_start, rate) + "\xE2\x80\x93" +
                    Position(view, e.read_start + e.read_length, rate));
    char level[48];
    std::snprintf(level, sizeof level, "%+.1f dB", e.level_db);
    texts.push_back(level);
    if (e.loudness.measured && std::isfinite(e.loudness.integrated_lufs)) {
        std::snprintf(level, sizeof level, "%.1f LUFS", e.loudness.integrated_lufs);
        texts.push_back(level);
    }
    double y = d.top + kLinePx - 1.0;
    for (size_t i = 0; i < texts.size() && static_cast<int>(i) < lines; i++) {
        if (TextPx(texts[i]) <= room) {
            AddText(out, x0 + 3.0, y, texts[i], i == 0 ? " font-weight=\"bold\"" : "");
            y += kLinePx;
        }
    }
}

// A read cut short at the source's end: the length asked for dashed beyond the bar's end x1,
// and a zigzag at the cut.
static void DrawCut(std::string& out, const ViewEntry& e, double x1, const EntryDraw& d)
{
    if (e.asked_length <= e.read_length) {
        return;
    }
    const double h = d.g.lane_height_px;
    const double asked_x = SampleX(d.g, e.insert_sample + AskedDestSamples(e));
    Add(out,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
        "stroke=\"%s\" stroke-dasharray=\"4 3\"/>\n",
        x1, d.top + 0.5, std::max(asked_x - x1, 1.0), h - 1.0, kCutColour);
    std::string zigzag;
    const int teeth = std::max(2, static_cast<int>(h / 6.0));
    for (int i = 0; i <= teeth; i++) {
        Add(zigzag, "%s%.2f,%.2f", i == 0 ? "" : " ", x1 - (i % 2 == 0 ? 0.0 : 4.0),
            d.top + h * i / teeth);
    }
    Add(out, "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\"/>\n",
        zigzag.c_str(), kCutColour);
}

static void DrawEntry(std::string& out, const ProgrammeView& view, const ViewEntry& e,
                      const EntryDraw& d)
{
    const double h = d.g.lane_height_px;
    const double x0 = SampleX(d.g, e.insert_sample);
    const double x1 = std::max(SampleX(d.g, EntryEnd(e)), x0 + 1.0);
    const char* fill = kEntryFills[static_cast<unsigned>(e.number) % kEntryFillCount];
    out += "<g>\n<title>";
    out += Xml(EntryTitle(view, e));
    out += "</title>\n";
    if (d.extension_samples > 0) {
        const double ex1 = SampleX(d.g, EntryEnd(e) + d.extension_samples);
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
            "stroke=\"#000\" stroke-width=\"0.5\" stroke-dasharray=\"2 2\"/>\n"
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#ext)\"/>\n",
            x1, d.top, std::max(ex1 - x1, 1.0), h, fill, x1, d.top, std::max(ex1 - x1, 1.0), h);
    }
    if (e.mix) {
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
            "fill-opacity=\"0.45\" stroke=\"#000\" stroke-dasharray=\"4 2\"/>\n"
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#mix)\"/>\n",
            x0, d.top, x1 - x0, h, fill, x0, d.top, x1 - x0, h);
    } else {
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
            "stroke=\"%s\"/>\n",
            x0, d.top, x1 - x0, h, fill, x1 - x0 < kNarrowPx ? "none" : "#000");
    }
    for (const Extent& c : d.covered) {
        const double c0 = SampleX(d.g, c.start);
        const double c1 = std::max(SampleX(d.g, c.end), c0 + 1.0);
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#covered)\"/>\n",
            c0, d.top, c1 - c0, h);
    }
    const double fade_in_x =
        SampleX(d.g, e.insert_sample + std::min(e.fade_in.width_samples, e.length_samples));
    DrawFade(out, e.fade_in, true, x0, fade_in_x, d);
    const double fade_out_x =
        SampleX(d.g, EntryEnd(e) - std::min(e.fade_out.width_samples, e.length_samples));
    DrawFade(out, e.fade_out, false, fade_out_x, x1, d);
    DrawCrossfade(out, e, d);
    DrawXfout(out, e, d);
    DrawLabels(out, view, e, x0, x1, d);
    DrawCut(out, e, x1, d);
    if (e.held_samples > 0) {
        const double m = std::min({kMarkPx, h, std::max(x1 - x0, kNarrowPx)});
        Add(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"3\" fill=\"%s\"/>\n"
            "<polygon points=\"%.2f,%.2f %.2f,%.2f %.2f,%.2f\" fill=\"%s\"/>\n",
            x0, d.top + h - 3.0, x1 - x0, kHeldColour, x1 - m, d.top, x1, d.top, x1, d.top + m,
            kHeldColour);
    }
    out += "</g>\n";
}

// Per entry, the intervals that entries written after it replace (mix entries replace
// nothing), merged and in order. The entries are taken latest first while a map holds the
// union of what those already taken cover, so the work grows as n log n, not n squared.
// Only the entries with such parts take room: their parts, each entry's followed by a head
// {its index, the count of its parts}, latest written first, so that the drawing, in write
// order, takes them from the back.
static std::vector<Extent> CoveredParts(const ProgrammeView& view, const WriteOrder& order)
{
    std::vector<Extent> covered;
    std::map<int64_t, int64_t> later;  // start -> end of disjoint, non-touching intervals
    ViewEntry e;
    for (int32_t place = ViewEntryCount(view) - 1; place >= 0; place--) {
        const int32_t i = WrittenAt(order, place);
        ViewEntryAt(view, i, e);
        const int64_t start = e.insert_sample;
        const int64_t end = EntryEnd(e);
        if (start >= end) {
            continue;
        }
        auto first = later.upper_bound(start);
        if (first != later.begin() && std::prev(first)->second > start) {
            first = std::prev(first);
        }
        const size_t parts_from = covered.size();
        for (auto at = first; at != later.end() && at->first < end; ++at) {
            covered.push_back({std::max(start, at->first), std::min(end, at->second)});
        }
        if (covered.size() > parts_from) {
            covered.push_back({i, static_cast<int64_t>(covered.size() - parts_from)});
        }
        if (e.mix) {
            continue;
        }
        // Merge [start, end) with every interval it overlaps or touches.
        auto from = later.upper_bound(start);
        if (from != later.begin() && std::prev(from)->second >= start) {
            from = std::prev(from);
        }
        int64_t merged_start = start;
        int64_t merged_end = end;
        auto to = from;
        while (to != later.end() && to->first <= end) {
            merged_start = std::min(merged_start, to->first);
            merged_end = std::max(merged_end, to->second);
            ++to;
        }
        later.erase(from, to);
        later.emplace(merged_start, merged_end);
    }
    return covered;
}

// The covered parts of entry `index`, the next to draw in write order: taken off the back
// of `covered` (`left`: how many of it are still to take).
static std::span<const Extent> TakeCovered(const std::vector<Extent>& covered, size_t* left,
                                           int32_t index)
{
    if (*left == 0 || covered[*left - 1].start != index) {
        return {};
    }
    const auto count = static_cast<size_t>(covered[*left - 1].end);
    *left -= count + 1;
    return std::span<const Extent>(covered).subspan(*left, count);
}

// Which marks the picture shows, for its legend.
struct LegendMarks {
    bool any_xf = false;
    bool not_made = false;
    bool overlap = false;
    bool fades = false;
    bool mix = false;
    bool xfout = false;
    bool cut = false;
    bool held = false;
    bool covered = false;
};

static LegendMarks MarksOf(const ProgrammeView& view, bool covered)
{
    LegendMarks m;
    m.covered = covered;
    ViewEntry e;
    for (int32_t i = 0; i < ViewEntryCount(view); i++) {
        ViewEntryAt(view, i, e);
        m.any_xf |= e.crossfade.shape.curve != kFadeTypeNone && e.crossfade.made;
        m.not_made |= e.crossfade.shape.curve != kFadeTypeNone && !e.crossfade.made;
        m.overlap |= e.crossfade.overlap_entry >= 0 && e.crossfade.overlap_samples > 0;
        m.fades |= e.fade_in.curve != kFadeTypeNone || e.fade_out.curve != kFadeTypeNone;
        m.mix |= e.mix;
        m.xfout |= e.xfout.curve != kFadeTypeNone;
        m.cut |= e.asked_length > e.read_length;
        m.held |= e.held_samples > 0;
    }
    return m;
}

static void DrawAxis(std::string& out, const ProgrammeView& view, const SvgGeometry& g,
                     double axis_y)
{
    const int32_t rate = view.dest_format.sample_rate;
    const double lanes_bottom = g.lanes_top_px + g.lane_count * g.lane_pitch_px;
    Add(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>\n", g.left_px,
        axis_y, g.left_px + g.plot_width_px, axis_y);
    if (view.time_in_samples || rate <= 0) {
        return;  // DrawSampleAxis draws the ticks in samples
    }
    const double span_seconds = Seconds(g.span_samples, rate);
    const bool hours = span_seconds >= 3600.0;
    // The widest label: "H:MM:SS.mmm" at most 11 characters.
    const double step = TickSeconds(span_seconds, g.plot_width_px, 12.0 * kCharPx);
    const int32_t decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : (step >= 0.01 ? 2 : 3));
    const double ticks = std::floor(span_seconds / step);
    for (double k = 0.0; k <= ticks && k <= 100000.0; k += 1.0) {
        const double seconds = k * step;
        const double x = g.left_px + seconds / span_seconds * g.plot_width_px;
        Add(out,
            "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>\n"
            "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e4e4e4\"/>\n",
            x, axis_y - 4.0, x, axis_y, x, g.lanes_top_px, x, lanes_bottom);
        const std::string label = ClockLabel(seconds, hours, decimals);
        const double w = TextPx(label);
        double lx = std::min(x - w / 2.0, kSvgWidthPx - w - 1.0);
        lx = std::max(lx, 1.0);
        AddText(out, lx, axis_y - 6.0, label);
    }
}

// Samples on the axis for a task that gives its time in samples.
static void DrawSampleAxis(std::string& out, const ProgrammeView& view, const SvgGeometry& g,
                           double axis_y)
{
    if (!view.time_in_samples && view.dest_format.sample_rate > 0) {
        return;
    }
    const double span = static_cast<double>(g.span_samples);
    double step = 1.0;
    const double min_gap = 14.0 * kCharPx;
    while (step / span * g.plot_width_px < min_gap && step < 1.0e18) {
        const double next2 = step * 2.0;
        const double next5 = step * 5.0;
        const double next10 = step * 10.0;
        step = next2 / span * g.plot_width_px >= min_gap
                   ? next2
                   : (next5 / span * g.plot_width_px >= min_gap ? next5 : next10);
    }
    for (double v = 0.0; v <= span && v / step <= 100000.0; v += step) {
        const double x = g.left_px + v / span * g.plot_width_px;
        Add(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>\n", x,
            axis_y - 4.0, x, axis_y);
        char label[40];
        std::snprintf(label, sizeof label, "%.0f", v);
        const double w = TextPx(label);
        AddText(out, std::max(1.0, std::min(x - w / 2.0, kSvgWidthPx - w - 1.0)), axis_y - 6.0,
                label);
    }
}

static void DrawMarkers(std::string& out, const ProgrammeView& view, const SvgGeometry& g,
                        const TextSink& sink)
{
    const double label_y = kTitleRowPx + kMarkerRowPx - 4.0;
    const double bottom = g.lanes_top_px + g.lane_count * g.lane_pitch_px;
    // Left to right (the markers come in write order), so that each label sees the last.
    std::vector<const ViewMarker*> in_time;
    for (const ViewMarker& m : view.markers) {
        in_time.push_back(&m);
    }
    std::stable_sort(in_time.begin(), in_time.end(), [](const ViewMarker* a, const ViewMarker* b) {
        return a->sample < b->sample;
    });
    double last_right = -1.0;
    for (const ViewMarker* marker : in_time) {
        const ViewMarker& m = *marker;
        const double x = SampleX(g, m.sample);
        out += "<g>\n<title>";
        out += Xml("Marker at " + Position(view, m.sample, view.dest_format.sample_rate) + ": " +
                   m.label);
        out += "</title>\n";
        Add(out,
            "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
            "stroke-width=\"1.5\"/>\n",
            x, kTitleRowPx + 2.0, x, bottom, kMarkerColour);
        // Labels go right of their line until the next one; one that would touch the last
        // label or leave the picture is dropped.
        if (x + 2.0 > last_right + kCharPx) {
            const std::string text = FitText(m.label, kSvgWidthPx - x - 4.0);
            if (!text.empty()) {
                AddText(out, x + 2.0, label_y, text, " fill=\"#008040\"");
                last_right = x + 2.0 + TextPx(text);
            }
        }
        out += "</g>\n";
        if (out.size() >= kPieceBytes) {
            sink(out);
            out.clear();
        }
    }
}

static void DrawWaveform(std::string& out, const Waveform& w, int64_t dest_samples,
                         const SvgGeometry& g)
{
    if (w.peak.empty() || g.waveform_top_px <= 0.0) {
        return;
    }
    const double mid = g.waveform_top_px + kWaveformPx / 2.0;
    const double half = kWaveformPx / 2.0 - 1.0;
    Add(out,
        "<g>\n<title>Waveform of the destination (lowest and highest value per column)</title>\n"
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#f4f4f4\"/>\n",
        g.left_px, g.waveform_top_px, g.plot_width_px, kWaveformPx);
    const size_t columns = std::min({w.peak.size(), w.min.size(), w.max.size()});
    // The waveform covers the destination, which may end before the axis does.
    const double column_px = (SampleX(g, dest_samples) - g.left_px) / static_cast<double>(columns);
    std::string path;
    for (size_t c = 0; c < columns; c++) {
        const double x = g.left_px + (static_cast<double>(c) + 0.5) * column_px;
        const double hi = std::clamp(static_cast<double>(w.max[c]), -1.0, 1.0);
        const double lo = std::clamp(static_cast<double>(w.min[c]), -1.0, 1.0);
        const double y0 = mid - hi * half;
        const double y1 = std::max(mid - lo * half, y0 + 1.0);
        Add(path, "M%.2f %.2fV%.2f", x, y0, y1);
    }
    Add(out, "<path d=\"%s\" stroke=\"#303030\" stroke-width=\"%.2f\"/>\n</g>\n", path.c_str(),
        std::max(1.0, column_px));
}

static void DrawLegend(std::string& out, const ProgrammeView& view, const LegendMarks& m,
                       double* y_io)
{
    struct Item {
        bool shown;
        std::string swatch;  // drawn at the origin, translated
        const char* text;
    };
    const std::string s = "<rect x=\"0\" y=\"0\" width=\"14\" height=\"12\" ";
    const Item items[] = {
        {true, s + "fill=\"#9ecae1\" stroke=\"#000\"/>",
         "entry: number, source or label, read in\xE2\x80\x93out, level"},
        {m.covered, s + "fill=\"#9ecae1\" stroke=\"#000\"/>" + s + "fill=\"url(#covered)\"/>",
         "grey: replaced by an entry written later (it wins)"},
        {m.any_xf,
         "<polygon points=\"0,12 14,0 14,12\" fill=\"#1040c0\" fill-opacity=\"0.35\" "
         "stroke=\"#1040c0\"/>",
         "crossfade: in (solid) and out (dashed) across the splice"},
        {m.not_made, "<path d=\"M1 0L13 12M1 12L13 0\" stroke=\"#ff8000\" stroke-width=\"2.5\"/>",
         "crossfade not made"},
        {m.overlap, s + "fill=\"url(#ext)\" stroke=\"#000\" stroke-dasharray=\"2 2\"/>",
         "overlap: region runs on under the crossfade"},
        {m.fades, "<polyline points=\"0,12 14,0\" stroke=\"#404040\" fill=\"none\"/>",
         "fade in / out"},
        {m.mix, s + "fill=\"url(#mix)\" stroke=\"#000\" stroke-dasharray=\"4 2\"/>",
         "mix: added to what lies under it"},
        {m.xfout, s + "fill=\"#7030a0\" fill-opacity=\"0.3\" stroke=\"#7030a0\"/>",
         "xfout: crossfade back where the entry ends"},
        {m.cut,
         "<polyline points=\"0,0 4,3 0,6 4,9 0,12\" stroke=\"#c000c0\" fill=\"none\" "
         "stroke-width=\"2.5\"/>" +
             s.substr(0, 5) + " x=\"5\" y=\"0\" width=\"9\" height=\"12\" fill=\"none\" " +
             "stroke=\"#c000c0\" stroke-dasharray=\"4 3\"/>",
         "cut at the source's end (dashed: the length asked for)"},
        {m.held,
         "<polygon points=\"4,0 14,0 14,10\" fill=\"#e00000\"/><rect x=\"0\" y=\"9\" "
         "width=\"14\" height=\"3\" fill=\"#e00000\"/>",
         "samples held at full scale (clipped)"},
        {!view.markers.empty(),
         "<line x1=\"7\" y1=\"0\" x2=\"7\" y2=\"12\" stroke=\"#008040\" "
         "stroke-width=\"1.5\"/>",
         "marker"},
    };
    double x = kSvgMarginPx;
    double y = *y_io;
    for (const Item& item : items) {
        if (!item.shown) {
            continue;
        }
        const double w = kLegendSwatchPx + 6.0 + TextPx(item.text) + 16.0;
        if (x + w > kSvgWidthPx - kSvgMarginPx && x > kSvgMarginPx) {
            x = kSvgMarginPx;
            y += kLegendRowPx;
        }
        Add(out, "<g transform=\"translate(%.2f %.2f)\">", x, y);
        out += item.swatch;
        out += "</g>\n";
        AddText(out, x + kLegendSwatchPx + 6.0, y + 10.0, item.text);
        x += w;
    }
    *y_io = y + kLegendRowPx;
}

static std::string Heading(const ProgrammeView& view)
{
    std::string h = std::string(BaseName(view.task_path)) + " \xE2\x86\x92 " +
                    std::string(BaseName(view.dest_path));
    const ViewFormat& f = view.dest_format;
    Add(h, "  %s  %d Hz %d-bit%s %d ch  %d entries",
        Position(view, view.dest_samples, f.sample_rate).c_str(), f.sample_rate, f.bits,
        f.is_float ? " float" : "", f.channels, ViewEntryCount(view));
    if (view.dry_run) {
        h += "  (planned: nothing written)";
    }
    const ViewLoudness& l = view.loudness;
    if (l.measured && std::isfinite(l.integrated_lufs)) {
        Add(h, "  %.1f LUFS, LRA %.1f LU, true peak %.1f dBTP", l.integrated_lufs, l.range_lu,
            l.true_peak_dbtp);
    }
    return h;
}

// The entries in the order they are written, each in its lane; what is drawn goes to the
// sink in pieces of about kPieceBytes bytes.
static void DrawEntries(std::string& out, const ProgrammeView& view, const SvgGeometry& g,
                        const WriteOrder& order, const std::vector<Extension>& extensions,
                        const std::vector<Extent>& covered, const TextSink& sink)
{
    size_t covered_left = covered.size();
    ViewEntry entry;
    for (int32_t place = 0; place < ViewEntryCount(view); place++) {
        const int32_t i = WrittenAt(order, place);
        ViewEntryAt(view, i, entry);
        const EntryDraw d = {.g = g,
                             .top = g.lanes_top_px +
                                    g.lane_of[static_cast<size_t>(i)] * g.lane_pitch_px,
                             .extension_samples = ExtensionOf(extensions, entry.number),
                             .covered = TakeCovered(covered, &covered_left, i)};
        DrawEntry(out, view, entry, d);
        if (out.size() >= kPieceBytes) {
            sink(out);
            out.clear();
        }
    }
}

void WriteSvg(const ProgrammeView& view, const TextSink& sink)
{
    const WriteOrder order = WriteOrderOf(view);
    const std::vector<Extension> extensions = Extensions(view);
    const SvgGeometry g = LayOut(view, order, extensions);
    const std::vector<Extent> covered = CoveredParts(view, order);
    // The legend's rows give the picture its height, which its first line states.
    std::string legend;
    double legend_y = g.height_px;
    DrawLegend(legend, view, MarksOf(view, !covered.empty()), &legend_y);
    const double height = legend_y + 4.0;

    std::string out;
    out.reserve(2 * kPieceBytes);
    Add(out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%.0f\" "
        "viewBox=\"0 0 %d %.0f\" font-family=\"monospace\" font-size=\"%.0f\">\n",
        kSvgWidthPx, std::ceil(height), kSvgWidthPx, std::ceil(height), kFontPx);
    out += "<title>";
    out += Xml(Heading(view));
    out += "</title>\n";
    out += "<defs>\n"
           "<pattern id=\"mix\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" "
           "stroke=\"#000\" stroke-opacity=\"0.35\" stroke-width=\"1.5\"/></pattern>\n"
           "<pattern id=\"ext\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(-45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"5\" "
           "stroke=\"#000\" stroke-opacity=\"0.5\" stroke-width=\"1\"/></pattern>\n"
           "<pattern id=\"covered\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
           "<rect width=\"4\" height=\"4\" fill=\"#808080\" fill-opacity=\"0.55\"/></pattern>\n"
           "</defs>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    AddText(out, kSvgMarginPx, 17.0, FitText(Heading(view), kSvgPlotWidthPx),
            " font-weight=\"bold\"");
    const double axis_y = g.lanes_top_px - 2.0;
    DrawAxis(out, view, g, axis_y);
    DrawSampleAxis(out, view, g, axis_y);
    // The destination's extent behind the lanes.
    Add(out,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
        "stroke=\"#b0b0b0\" stroke-dasharray=\"1 3\"/>\n",
        g.left_px, g.lanes_top_px, SampleX(g, view.dest_samples) - g.left_px,
        g.lane_count * g.lane_pitch_px);
    DrawEntries(out, view, g, order, extensions, covered, sink);
    DrawMarkers(out, view, g, sink);
    DrawWaveform(out, view.waveform, view.dest_samples, g);
    out += legend;
    out += "</svg>\n";
    sink(out);
}

std::string RenderSvg(const ProgrammeView& view)
{
    std::string out;
    WriteSvg(view, [&out](std::string_view piece) { out += piece; });
    return out;
}
