// Programme views for the SVG and JSON tests.

#include "view_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dsp/dsp.h"  // kCurve*
#include "fixtures.h"

const char kHostileName[] = "dir/\"q\" back\\slash \x01\x1F\x7F\nx \xFF\xC3( <&>.wav";

ProgrammeView ThreeEntryView()
{
    // One 16-bit stereo format at 1000 Hz serves the destination and all three entries, so each
    // sample is a millisecond and the 10000-sample destination spans ten seconds.
    const ViewFormat cd = {.sample_rate = 1000, .channels = 2, .bits = 16, .is_float = false};
    ProgrammeView view;
    view.task_path = "task.txt";
    view.dest_path = "programme.wav";
    view.dest_format = cd;
    view.dest_samples = 10000;

    ViewEntry a;
    a.number = 1;
    a.source_path = "src/a.wav";
    a.source_format = cd;
    a.source_samples = 20000;
    a.read_length = 5000;
    a.asked_length = 5000;
    a.length_samples = 5000;
    a.write_position = 0;

    ViewEntry b;
    b.number = 2;
    b.source_path = "b.wav";
    b.label = "Voice";
    b.source_format = cd;
    b.source_samples = 9000;
    b.read_start = 1000;
    b.read_length = 3000;
    b.asked_length = 3000;
    b.insert_sample = 5000;
    b.length_samples = 3000;
    b.write_position = 2;
    // The 1000-sample window centred on b's insert at 5000 runs from 4500 to 5500; overlap_entry
    // is shifted together with number in RepeatedView.
    b.crossfade = {.shape = {.width_samples = 1000, .curve = kFadeTypeLinear},
                   .made = true,
                   .overlap_entry = 1,
                   .overlap_samples = 500};
    b.fade_out = {.width_samples = 500, .curve = kFadeTypeEqualPower};

    ViewEntry c;
    c.number = 3;
    c.source_path = "c.wav";
    c.source_format = cd;
    c.source_samples = 1500;
    c.read_length = 1500;
    c.asked_length = 2000;
    c.insert_sample = 2500;
    c.length_samples = 1500;
    c.level_db = 6.0;
    // Write positions 0, 2 and 1 for a, b and c give the write order a, c, b.
    c.write_position = 1;
    c.converted = true;
    // c's own source_format stays cd; converted_from records the 48000 Hz mono source it came
    // from.
    c.converted_from = {.sample_rate = 48000, .channels = 1, .bits = 24, .is_float = false};
    c.held_samples = 12;
    c.held_peak = 1.4;

    view.entries = {a, b, c};
    view.markers = {{.sample = 5000, .label = "Part 2"}};
    view.loudness = {.measured = true,
                     .integrated_lufs = -23.0,
                     .range_lu = 4.5,
                     .true_peak_dbtp = -1.5,
                     .sample_peak_dbfs = -2.0};
    return view;
}

// Builds from one ThreeEntryView and keeps its task, destination and loudness fields, replacing
// only entries, markers and dest_samples.
ProgrammeView RepeatedView(int32_t copies)
{
    const ProgrammeView three = ThreeEntryView();
    ProgrammeView view = three;
    view.entries.clear();
    view.markers.clear();
    constexpr int64_t kCopySamples = 10000;
    for (int32_t k = 0; k < copies; k++) {
        // Taken by value, so the shifts below change the copy and never the template in three.
        for (ViewEntry e : three.entries) {
            // Example: with copies 2, copy k 1 turns entry b into number 5, write position 5,
            // insert 15000 and overlap entry 4.
            const int32_t first = 3 * k;  // entries of the copies before
            e.number += first;
            e.write_position += first;
            e.insert_sample += k * kCopySamples;
            // Only entries with a non-negative overlap_entry are shifted; in the template that is
            // b alone.
            if (e.crossfade.overlap_entry >= 0) {
                e.crossfade.overlap_entry += first;
            }
            view.entries.push_back(e);
        }
        for (ViewMarker m : three.markers) {
            m.sample += k * kCopySamples;
            view.markers.push_back(m);
        }
    }
    // Zero copies give no entries, no markers and zero samples.
    view.dest_samples = copies * kCopySamples;
    return view;
}

ProgrammeView MadeOneAtATime(const ProgrammeView& held)
{
    // entries is emptied, so consumers must go through entry_count, entry_at and written_at.
    ProgrammeView view = held;
    view.entries.clear();
    std::vector<int32_t> order(held.entries.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = static_cast<int32_t>(i);
    }
    // Orders indices by write_position; stable_sort keeps equal positions in index order. For
    // ThreeEntryView, order is {0, 2, 1}, so written_at(1) gives index 2, entry c.
    std::stable_sort(order.begin(), order.end(), [&held](int32_t a, int32_t b) {
        return held.entries[static_cast<size_t>(a)].write_position <
               held.entries[static_cast<size_t>(b)].write_position;
    });
    view.entry_count = static_cast<int32_t>(held.entries.size());
    // The lambda holds its own copy of the entries, so the returned view does not depend on held
    // staying alive.
    view.entry_at = [entries = held.entries](int32_t index, ViewEntry& entry) {
        entry = entries[static_cast<size_t>(index)];
    };
    view.written_at = [order](int32_t place) { return order[static_cast<size_t>(place)]; };
    return view;
}

bool CanScreenshot()
{
    return access("/usr/bin/chromium", X_OK) == 0 && Have("ffmpeg");
}

// p.svg, p.png, p.rgb and the browser profile are all written inside dir. width and height are set
// even when a step fails.
bool Screenshot(const std::string& dir, const std::string& svg, int height, Picture* picture)
{
    WriteText(dir + "p.svg", svg);
    picture->width = kSvgWidthPx;
    picture->height = std::max(height, 600);
    const std::string size = std::to_string(picture->width) + "," + std::to_string(picture->height);
    const ToolRun browser = RunShell(
        dir, "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
             "--no-first-run --disable-background-networking --disable-component-update "
             "--disable-sync --hide-scrollbars --force-device-scale-factor=1 "
             "--user-data-dir=\"$PWD/profile\" --screenshot=\"$PWD/p.png\" --window-size=" +
                 size + " \"file://$PWD/p.svg\"");
    const ToolRun convert =
        RunShell(dir, "ffmpeg -v error -y -i p.png -f rawvideo -pix_fmt rgb24 p.rgb");
    picture->rgb = ReadAll(dir + "p.rgb");
    // Succeeds only when both commands exit 0 and the raw file holds exactly width × height × 3
    // bytes.
    return browser.status == 0 && convert.status == 0 &&
           picture->rgb.size() ==
               static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height) * 3;
}

// Each channel must be within tolerance of its target on its own.
bool Near(const uint8_t* p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}
bool Red(const uint8_t* p)
{
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}
bool StrongBlue(const uint8_t* p)
{
    return p[2] - p[0] > 100;
}
bool Magenta(const uint8_t* p)
{
    return p[0] > 150 && p[2] > 150 && p[1] < 80;
}
// An unweighted sum from 0 to 765.
int Luminance(const uint8_t* p)
{
    return p[0] + p[1] + p[2];
}

int DarkestColumn(const Picture& picture, int first, int last, int y)
{
    int darkest = first;
    for (int x = first; x <= last; x++) {
        // The strict comparison keeps the leftmost column among equally dark ones.
        darkest = Luminance(picture.At(x, y)) < Luminance(picture.At(darkest, y)) ? x : darkest;
    }
    return darkest;
}

bool RisesThrough(const Picture& picture, double left_px, double width_px, int top, int height,
                  double u)
{
    // Example: left_px 100, width_px 200, top 50, height 100, u 0.25 give x 150 and y 125, so rows
    // 123 to 127 are checked.
    const int x = static_cast<int>(std::lround(left_px + u * width_px));
    const int y = static_cast<int>(top + height * (1.0 - u));
    bool found = false;
    for (int yy = y - 2; yy <= y + 2; yy++) {
        found |= StrongBlue(picture.At(x, yy));
    }
    return found;
}

int CurveRow(const Picture& picture, int x, int top, int height)
{
    // Scans downward from the lane's top, so the highest curve pixel in the column wins.
    for (int y = top; y < top + height; y++) {
        if (StrongBlue(picture.At(x, y))) {
            return y;
        }
    }
    return -1;
}
