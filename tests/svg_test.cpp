// The programme's SVG timeline: its text helpers, valid XML for any name, a browser's pixels
// where the bars, the crossfade and the marks must be, the lane packing, a 500-entry picture
// without overlapping text, and the waveform overview read from a file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/programme_view.h"
#include "dsp/dsp.h"
#include "fixtures.h"
#include "view_fixtures.h"

namespace
{

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// xmllint's verdict on a document; skipped by the caller when xmllint is missing.
ToolRun XmlLint(const std::string& dir, const std::string& svg)
{
    WriteText(dir + "p.svg", svg);
    return RunShell(dir, "xmllint --noout p.svg");
}

}  // namespace

TEST(ViewText, ValidUtf8ReplacesEachBadByte)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool replaced;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"Ascii", "a\"b\\c", "a\"b\\c", false},
        {"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", false},
        {"ControlsStay", std::string("\x01\x1F\x7F", 3), std::string("\x01\x1F\x7F", 3), false},
        {"NulStays", std::string("a\0b", 3), std::string("a\0b", 3), false},
        {"LoneContinuation", "a\x80z", "a" + fffd + "z", true},
        {"Overlong", "\xC0\xAF", fffd + fffd, true},
        {"Surrogate", "\xED\xA0\x80", fffd + fffd + fffd, true},
        {"PastU10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
        {"CutAtEnd", "ok\xE2\x82", "ok" + fffd + fffd, true},
        {"LeadThenAscii", "\xC3(", fffd + "(", true},
        {"FF", "\xFF", fffd, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool replaced = !c.replaced;
        EXPECT_EQ(ValidUtf8(c.in, &replaced), c.out);
        EXPECT_EQ(replaced, c.replaced);
    }
}

TEST(ViewText, ClockLabelsAndTickSpacing)
{
    struct Label {
        double seconds;
        bool hours;
        int32_t decimals;
        const char* text;
    };
    const Label labels[] = {
        {0.0, false, 0, "0:00"},        {59.4, false, 0, "0:59"},       {59.6, false, 0, "1:00"},
        {605.0, false, 0, "10:05"},     {3725.0, true, 0, "1:02:05"},   {1.25, false, 2, "0:01.25"},
        {0.0005, false, 3, "0:00.001"}, {36000.0, true, 0, "10:00:00"}, {90.5, false, 1, "1:30.5"},
        {-2.0, false, 0, "-0:02"},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(ClockLabel(l.seconds, l.hours, l.decimals), l.text);
    }
    // Spacing: the smallest step whose ticks lie at least 84 px apart on 1176 px.
    struct Tick {
        double span_seconds;
        double step;
    };
    const Tick ticks[] = {
        {0.05, 0.005},                          // 3.57 ms at least
        {3.0, 0.5},                             // 0.214 s
        {10.0, 1.0},                            // 0.714 s
        {100.0, 10.0},                          // 7.14 s
        {150.0, 15.0},                          // 10.7 s
        {600.0, 60.0},                          // 42.9 s
        {10800.0, 900.0},   {86400.0, 7200.0},  // 6171 s
        {3.0e7, 2592000.0},  // past the table: whole multiples of 10 days (2.14e6 s)
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.span_seconds);
        EXPECT_DOUBLE_EQ(TickSeconds(t.span_seconds, 1176.0, 84.0), t.step);
    }
}

TEST(Svg, HostileNamesGiveValidXmlWithATitlePerEntry)
{
    ProgrammeView view = ThreeEntryView();
    view.task_path = kHostileName;
    view.dest_path = kHostileName;
    view.entries[0].source_path = kHostileName;
    view.entries[1].label = kHostileName;
    view.entries[2].crossfade = {.shape = {.width_samples = 200, .curve = kFadeTypeSlowOut},
                                 .made = false,
                                 .not_made_reason = kHostileName};
    view.markers[0].label = kHostileName;
    view.waveform = {.min = std::vector<float>(1176, -0.5f),
                     .max = std::vector<float>(1176, 0.25f),
                     .peak = std::vector<float>(1176, 0.5f)};
    const std::string svg = RenderSvg(view);
    for (char c : svg) {
        const auto b = static_cast<unsigned char>(c);
        ASSERT_TRUE(b >= 0x20 || b == '\n' || b == '\t') << "byte " << int{b};
    }
    EXPECT_EQ(ValidUtf8(svg, nullptr), svg);
    EXPECT_NE(svg.find("&quot;q&quot; back\\slash"), std::string::npos);
    EXPECT_NE(svg.find("&lt;&amp;&gt;"), std::string::npos);
    // One for the document, one per entry, one per marker, one for the waveform.
    EXPECT_EQ(CountOf(svg, "<title>"), 1 + 3 + 1 + 1);
    if (!Have("xmllint")) {
        GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed";
    }
    const ToolRun lint = XmlLint(TempDirForTest(), svg);
    EXPECT_EQ(lint.status, 0) << lint.err;
}

TEST(Svg, LanesKeepOverlappingEntriesApartAndTitlesTellTheMarks)
{
    const SvgGeometry g = LayOutSvg(ThreeEntryView());
    // Entry 1 runs on to 5500 under the overlap; entry 3 (2500..4500 with what it asked for)
    // overlaps it; entry 2's window starts at 4500, where entry 3's lane is free again.
    EXPECT_EQ(g.lane_of, (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(g.lane_count, 2);
    EXPECT_EQ(g.span_samples, 10000);
    EXPECT_DOUBLE_EQ(SampleX(g, 2500), 306.0);  // 12 + 2500 * 1176 / 10000
    EXPECT_DOUBLE_EQ(SampleX(g, 10000), 1188.0);
    // The hover text says what the marks say.
    const std::string svg = RenderSvg(ThreeEntryView());
    EXPECT_NE(svg.find("CUT at the source&apos;s end: asked 2000 samples, got 1500"),
              std::string::npos);
    EXPECT_NE(svg.find("HELD at full scale: 12 samples (peak 1.400 of full scale)"),
              std::string::npos);
    EXPECT_NE(svg.find("crossfade: linear, 1000 samples, made\noverlap: entry 1 runs on 500"),
              std::string::npos);
    EXPECT_NE(svg.find("converted from 48000 Hz, 24 bit, 1 channel(s)"), std::string::npos);
}

TEST(Svg, WhatALaterEntryReplacesIsVeiledButNotUnderAMix)
{
    // A 0..10000 written first, B 2000..4000 mixed second, C 3000..5000 third, D 4500..6000
    // last: A loses 3000..6000 (C and D together), B loses 3000..4000 to C, C loses
    // 4500..5000 to D; a mix replaces nothing. At 1176 px over 10000 samples from x 12 (the
    // legend's swatch, at x 0 of its own group, is left out).
    ProgrammeView view = ThreeEntryView();
    view.markers.clear();
    view.entries.assign(4, ViewEntry{});
    const int64_t spans[4][2] = {{0, 10000}, {2000, 2000}, {3000, 2000}, {4500, 1500}};
    for (int32_t i = 0; i < 4; i++) {
        ViewEntry& e = view.entries[static_cast<size_t>(i)];
        e.number = i + 1;
        e.source_path = "s.wav";
        e.source_format = view.dest_format;
        e.insert_sample = spans[i][0];
        e.read_length = e.asked_length = e.length_samples = spans[i][1];
        e.write_position = i;
        e.mix = i == 1;
    }
    const std::string svg = RenderSvg(view);
    const std::regex veil("<rect x=\"([0-9]+\\.[0-9]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" "
                          "height=\"[0-9.]+\" fill=\"url\\(#covered\\)\"/>");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), veil); it != std::sregex_iterator();
         ++it) {
        found.push_back((*it)[1].str() + "+" + (*it)[2].str());
    }
    EXPECT_EQ(found, (std::vector<std::string>{"364.80+352.80", "364.80+117.60", "541.20+58.80"}));
}

TEST(Svg, BrowserDrawsBarsCrossfadeAndMarksWhereTheyBelong)
{
    if (!CanScreenshot()) {
        GTEST_SKIP() << "needs Debian chromium and ffmpeg";
    }
    const ProgrammeView view = ThreeEntryView();
    const SvgGeometry g = LayOutSvg(view);
    const std::string svg = RenderSvg(view);
    std::smatch height;
    ASSERT_TRUE(std::regex_search(svg, height, std::regex("height=\"([0-9]+)\"")));
    Picture pic;
    ASSERT_TRUE(Screenshot(TempDirForTest(), svg, std::stoi(height[1]), &pic));
    const int h = static_cast<int>(g.lane_height_px);
    const int top0 = static_cast<int>(g.lanes_top_px);
    const int top1 = static_cast<int>(g.lanes_top_px + g.lane_pitch_px);

    // Entry 3's bar begins at x 306 (insert 2500 of 10000 over 1176 px from x 12): its edge is
    // the darkest column near there, below its text and above its held mark.
    const int row = top1 + h - 5;
    const int edge = DarkestColumn(pic, 298, 314, row);
    EXPECT_LE(std::abs(edge - 306), 1) << "edge at " << edge;
    EXPECT_TRUE(Near(pic.At(309, row), 0xda, 0xda, 0xeb, 10));  // its fill
    EXPECT_TRUE(Near(pic.At(302, row), 255, 255, 255, 30));     // nothing before it

    // Entry 1's stretch that entry 3 replaces (2500..4000: x 306..482.4) is veiled grey.
    EXPECT_TRUE(Near(pic.At(250, top0 + h - 5), 0xa1, 0xd9, 0x9b, 10));
    EXPECT_LT(Luminance(pic.At(400, top0 + h - 5)), Luminance(pic.At(250, top0 + h - 5)) - 60);

    // Entry 2's linear crossfade: its rising line crosses the window 4500..5500 (x 541.2 to
    // 658.8) from the lane's bottom to its top, and no such line lies outside the window.
    for (double u : {0.2, 0.4, 0.65, 0.8}) {
        EXPECT_TRUE(RisesThrough(pic, 541.2, 117.6, top1, h, u)) << u;
    }
    for (int x : {535, 536, 664, 665}) {
        ASSERT_EQ(CurveRow(pic, x, top1, h), -1) << x;
    }

    // Entry 3 held samples: the red corner at its end (x 482.4) and the red strip under it;
    // entry 1 holds none.
    EXPECT_TRUE(Red(pic.At(478, top1 + 2)));
    EXPECT_TRUE(Red(pic.At(394, top1 + h - 2)));
    EXPECT_FALSE(Red(pic.At(200, top0 + h - 2)));
    EXPECT_FALSE(Red(pic.At(590, top0 + 2)));
    // Its cut at the source's end: the magenta zigzag at x 482.4, halfway down the lane.
    bool cut = false;
    for (int x = 477; x <= 485; x++) {
        cut |= Magenta(pic.At(x, top1 + h / 2));
    }
    EXPECT_TRUE(cut);
}

namespace
{

// 500 entries of 0.6 s at 44.1 kHz, one after the other with a 10 ms crossfade, every tenth
// instead laid over the middle of the entry before it, held samples on every seventh.
ProgrammeView FiveHundredEntryView()
{
    ProgrammeView view;
    view.task_path = "task.txt";
    view.dest_path = "long.wav";
    view.dest_format = {.sample_rate = 44100, .channels = 2, .bits = 16, .is_float = false};
    int64_t at = 0;
    for (int32_t i = 0; i < 500; i++) {
        ViewEntry e;
        e.number = i + 1;
        e.source_path = "voice_take_" + std::to_string(i) + ".wav";
        e.source_format = view.dest_format;
        e.read_length = e.asked_length = e.length_samples = 26460;
        e.insert_sample = i % 10 == 9 ? at - 13230 : at;
        if (i > 0 && i % 10 != 9) {
            e.crossfade = {.shape = {.width_samples = 441, .curve = 1 + i % 4}, .made = true};
        }
        e.held_samples = i % 7 == 0 ? 3 : 0;
        at = e.insert_sample + e.length_samples;
        view.entries.push_back(e);
    }
    std::stable_sort(
        view.entries.begin(), view.entries.end(),
        [](const ViewEntry& a, const ViewEntry& b) { return a.insert_sample < b.insert_sample; });
    for (size_t i = 0; i < view.entries.size(); i++) {
        view.entries[i].write_position = static_cast<int32_t>(i);
    }
    view.dest_samples = at;
    view.markers = {{.sample = 0, .label = "Start"}, {.sample = 100, .label = "Too close"}};
    return view;
}

struct TextBox {
    double x0, x1, y0, y1;
    std::string text;
};

// Every <text> element's box, measured at 6.6 px per character (the monospace advance at
// 11 px), entities counted as one character.
std::vector<TextBox> TextBoxes(const std::string& svg)
{
    std::vector<TextBox> boxes;
    const std::regex text_re("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text_re);
         it != std::sregex_iterator(); ++it) {
        const std::string content = std::regex_replace((*it)[3].str(), std::regex("&[a-z]+;"), "_");
        double chars = 0;
        for (char c : content) {
            chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        const double x = std::stod((*it)[1]);
        const double y = std::stod((*it)[2]);
        boxes.push_back({x, x + chars * 6.6, y - 9.0, y + 3.0, content});
    }
    return boxes;
}

}  // namespace

TEST(Svg, FiveHundredEntriesKeepTextApartAndLanesClear)
{
    const ProgrammeView view = FiveHundredEntryView();
    const std::string svg = RenderSvg(view);
    EXPECT_EQ(CountOf(svg, "<title>"), 1 + 500 + 2);

    std::vector<TextBox> boxes = TextBoxes(svg);
    ASSERT_GT(boxes.size(), 10u);
    std::sort(boxes.begin(), boxes.end(),
              [](const TextBox& a, const TextBox& b) { return a.x0 < b.x0; });
    for (size_t i = 0; i < boxes.size(); i++) {
        for (size_t j = i + 1; j < boxes.size() && boxes[j].x0 < boxes[i].x1; j++) {
            const bool apart = boxes[j].y0 >= boxes[i].y1 || boxes[i].y0 >= boxes[j].y1;
            ASSERT_TRUE(apart) << "\"" << boxes[i].text << "\" and \"" << boxes[j].text << "\"";
        }
    }
    // The second marker's label, 100 samples after the first, is dropped.
    EXPECT_NE(svg.find(">Start</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">Too close</text>"), std::string::npos);

    // Entries on one lane never overlap; the lanes stay few.
    const SvgGeometry g = LayOutSvg(view);
    EXPECT_LE(g.lane_count, 3);
    for (size_t i = 0; i < view.entries.size(); i++) {
        for (size_t j = i + 1; j < view.entries.size(); j++) {
            const ViewEntry& a = view.entries[i];
            const ViewEntry& b = view.entries[j];
            if (g.lane_of[i] == g.lane_of[j]) {
                ASSERT_TRUE(a.insert_sample + a.length_samples <= b.insert_sample ||
                            b.insert_sample + b.length_samples <= a.insert_sample)
                    << a.number << " and " << b.number;
            }
        }
    }
    if (Have("xmllint")) {
        const ToolRun lint = XmlLint(TempDirForTest(), svg);
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
}

TEST(Svg, WrittenAsItIsDrawnWithEveryEntrysMarksInItsOwnGroup)
{
    // 3000 entries made one at a time, as the driver's view makes them, and written in
    // pieces of tens of KB: the same picture as the entries held whole. In each copy of three,
    // the first entry alone is veiled (by the third) and runs on (under the second).
    constexpr int32_t kCopies = 1000;
    const ProgrammeView held = RepeatedView(kCopies);
    std::string svg;
    size_t largest = 0;
    WriteSvg(MadeOneAtATime(held), [&](std::string_view piece) {
        svg += piece;
        largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(svg, RenderSvg(held));
    EXPECT_GT(svg.size(), 1000000u);
    EXPECT_LT(largest, 128u * 1024);
    const std::string head = "<g>\n<title>Entry ";
    int groups = 0;
    for (size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
        const int number = std::atoi(svg.c_str() + at + head.size());
        const std::string group = svg.substr(at, svg.find("</g>", at) - at);
        SCOPED_TRACE(number);
        const int wanted = number % 3 == 1 ? 1 : 0;
        EXPECT_EQ(CountOf(group, "fill=\"url(#covered)\"/>"), wanted);
        EXPECT_EQ(CountOf(group, "fill=\"url(#ext)\"/>"), wanted);
        groups++;
    }
    EXPECT_EQ(groups, 3 * kCopies);
}

TEST(Svg, EmptyProgrammeAndSampleTimeStillDraw)
{
    ProgrammeView empty;
    empty.task_path = "task.txt";
    empty.dest_path = "out.wav";
    const std::string svg = RenderSvg(empty);
    EXPECT_EQ(CountOf(svg, "<title>"), 1);
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);

    ProgrammeView samples = ThreeEntryView();
    samples.time_in_samples = true;
    const std::string in_samples = RenderSvg(samples);
    EXPECT_NE(in_samples.find(">5000</text>"), std::string::npos);  // a tick every 1000
    EXPECT_NE(in_samples.find(">0 smp\xE2\x80\x93"
                              "5000 smp</text>"),
              std::string::npos);
}

// The waveform overview: lowest, highest and peak per column, worked out by hand.
TEST(Waveform, ColumnsHoldLowHighAndPeakOfEveryChannel)
{
    const std::string dir = TempDirForTest();
    // Mono 16-bit, 8 samples into 4 columns of 2.
    WriteAll(dir + "mono.wav",
             MakeWav(8000, 16, 1, Pcm16({0, 16384, -32768, 8192, 32767, -16384, 0, 0})));
    Waveform w;
    ASSERT_TRUE(MeasureWaveform((dir + "mono.wav").c_str(),
                                {.sample_rate = 8000, .channels = 1, .bits_per_sample = 16}, 4,
                                &w));
    EXPECT_EQ(w.min, (std::vector<float>{0.0f, -1.0f, -0.5f, 0.0f}));
    EXPECT_EQ(w.max, (std::vector<float>{0.5f, 0.25f, 32767.0f / 32768.0f, 0.0f}));
    EXPECT_EQ(w.peak, (std::vector<float>{0.5f, 1.0f, 32767.0f / 32768.0f, 0.0f}));

    // Stereo 24-bit, 3 samples into 2 columns (samples 0 | 1, 2): both channels count.
    WriteAll(dir + "stereo.wav",
             MakeWav(8000, 24, 2, Pcm24({4194304, -2097152, 0, 0, -8388608, 1048576})));
    ASSERT_TRUE(MeasureWaveform((dir + "stereo.wav").c_str(),
                                {.sample_rate = 8000, .channels = 2, .bits_per_sample = 24}, 2,
                                &w));
    EXPECT_EQ(w.min, (std::vector<float>{-0.25f, -1.0f}));
    EXPECT_EQ(w.max, (std::vector<float>{0.5f, 0.125f}));
    EXPECT_EQ(w.peak, (std::vector<float>{0.5f, 1.0f}));

    // More columns than samples: the empty ones stay 0.
    ASSERT_TRUE(MeasureWaveform((dir + "mono.wav").c_str(),
                                {.sample_rate = 8000, .channels = 1, .bits_per_sample = 16}, 16,
                                &w));
    ASSERT_EQ(w.peak.size(), 16u);
    EXPECT_EQ(std::count(w.peak.begin(), w.peak.end(), 0.0f), 16 - 5);  // 0, 0, 0 and 2 empties

    // Float past full scale is held to [-1, 1] in the picture.
    WriteAll(dir + "float.wav", MakeWav(8000, 32, 1, Float32({1.5f, -0.25f})));
    ASSERT_TRUE(MeasureWaveform((dir + "float.wav").c_str(),
                                {.sample_rate = 8000,
                                 .channels = 1,
                                 .bits_per_sample = 32,
                                 .sample_type = SampleType::kFloat},
                                1, &w));
    EXPECT_EQ(w.min, (std::vector<float>{-0.25f}));
    EXPECT_EQ(w.max, (std::vector<float>{1.0f}));

    // 300000 mono samples (600000 bytes) take two transfers of 196608 samples: the low value
    // at sample 196608, the first of the second transfer, and the high one at 299999 land in
    // columns 1 (100000..199999) and 2 of 3.
    std::vector<int32_t> long_values(300000, 0);
    long_values[196608] = -32768;
    long_values[299999] = 16384;
    WriteAll(dir + "long.wav", MakeWav(8000, 16, 1, Pcm16(long_values)));
    ASSERT_TRUE(MeasureWaveform((dir + "long.wav").c_str(),
                                {.sample_rate = 8000, .channels = 1, .bits_per_sample = 16}, 3,
                                &w));
    EXPECT_EQ(w.min, (std::vector<float>{0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(w.max, (std::vector<float>{0.0f, 0.0f, 0.5f}));

    EXPECT_FALSE(MeasureWaveform((dir + "absent.wav").c_str(),
                                 {.sample_rate = 8000, .channels = 1, .bits_per_sample = 16}, 4,
                                 &w));
    EXPECT_TRUE(w.peak.empty());
    EXPECT_FALSE(MeasureWaveform((dir + "mono.wav").c_str(),
                                 {.sample_rate = 8000, .channels = 1, .bits_per_sample = 8}, 4,
                                 &w));
}
