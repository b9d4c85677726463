// Programme views for the SVG and JSON tests.

#include "view_fixtures.h"

#include "dsp/dsp.h"  // kCurve*

const char kHostileName[] = "dir/\"q\" back\\slash \x01\x1F\x7F\nx \xFF\xC3( <&>.wav";

ProgrammeView ThreeEntryView()
{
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
    c.write_position = 1;
    c.converted = true;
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
