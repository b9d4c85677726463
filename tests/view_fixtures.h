// Programme views for the SVG and JSON tests: small programmes whose every position is a
// round number, so the pixels and seconds expected follow by hand.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/programme_view.h"

// Three entries at 1000 Hz over a destination of 10000 samples (16-bit stereo):
//   1 "a.wav"  insert 0,    5000 samples, written first; 2500..4000 replaced by entry 3;
//              runs on 500 samples under entry 2's overlap crossfade
//   2 "b.wav"  label "Voice", insert 5000, 3000 samples, linear crossfade of 1000 samples
//              (window 4500..5500) made with overlap, equal-power fade out of 500, written third
//   3 "c.wav"  insert 2500, 1500 samples of 2000 asked (cut at its source's end), +6 dB,
//              12 samples held (peak 1.4), converted from 48000 Hz 24-bit mono, written second
// A marker at 5000 ("Part 2") and a measured programme loudness.
ProgrammeView ThreeEntryView();

// `copies` of ThreeEntryView's entries and marker, each copy 10000 samples after the one
// before it and written after it, over a destination that holds them all: every copy has
// its replaced part, overlap run-on, cut, held samples and marker.
ProgrammeView RepeatedView(int32_t copies);
// The same programme with no entry held: each made when asked for by entry_at, and the write
// order given by written_at, as the driver's view of its edit table gives them.
ProgrammeView MadeOneAtATime(const ProgrammeView& held);

// A source name with a double quote, a backslash, control characters (0x01, 0x1F, 0x7F, a
// line feed) and bytes that are not UTF-8 (0xFF, 0xC3 followed by '(').
extern const char kHostileName[];

// A screenshot's pixels, RGB, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const
    {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                    3];
    }
};

// True when headless Chromium (Debian chromium) and ffmpeg are there to render a picture.
bool CanScreenshot();
// Renders `svg` in headless Chromium and reads the PNG back through ffmpeg as raw RGB. The
// window is at least 600 px high: a lower one paints only part of the page.
bool Screenshot(const std::string& dir, const std::string& svg, int height, Picture* picture);

// Colours of the picture's marks, as a screenshot shows them.
bool Near(const uint8_t* p, int r, int g, int b, int tolerance);
bool Red(const uint8_t* p);         // held samples
bool StrongBlue(const uint8_t* p);  // a crossfade's curve
bool Magenta(const uint8_t* p);     // a cut at the source's end
int Luminance(const uint8_t* p);

// Probes of a lane in a screenshot, the lane's rows top..top + height - 1, x in pixels.
// The darkest column of row y from x first to last: where a bar's edge is drawn.
int DarkestColumn(const Picture& picture, int first, int last, int y);
// Whether the line a linear crossfade draws, rising from the lane's bottom at left_px to its
// top at left_px + width_px, shows within 2 px of its place at the fraction u of the window.
bool RisesThrough(const Picture& picture, double left_px, double width_px, int top, int height,
                  double u);
// The first row of the lane whose pixel at x is a crossfade's curve, or -1 when none is.
int CurveRow(const Picture& picture, int x, int top, int height);
