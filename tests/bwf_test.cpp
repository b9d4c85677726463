// Broadcast WAV metadata and markers: the bext, cue and LIST/adtl chunks byte by byte, the
// header that carries them (RIFF and RF64), and files read back by ffprobe, libsndfile and the
// tool's own chunk walk.

#include "wav/metadata.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wav/wav.h"
#include "wav/wav_internal.h"

namespace
{

const AudioFormat kStereo24{.sample_rate = 48000, .channels = 2, .bits_per_sample = 24};
const AudioFormat kMono16{.sample_rate = 44100, .channels = 1, .bits_per_sample = 16};

std::string TextAt(const std::vector<uint8_t>& b, size_t at, size_t count_bytes)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + count_bytes));
}

bool AllZero(const std::vector<uint8_t>& b, size_t at, size_t count_bytes)
{
    for (size_t i = at; i < at + count_bytes; i++) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

BextFields NewsFields()
{
    BextFields f;
    f.description = "Morning news, 6 May";
    f.originator = "Tavrin";
    f.originator_reference = "NEWS0506";
    f.origination_date = "2024-05-06";
    f.origination_time = "07:08:09";
    f.time_reference_samples = 36000 * int64_t{48000};  // 10:00:00 at 48 kHz: 0x66FF3000
    f.loudness = UnmeasuredLoudness();
    f.sources = {{"intro.wav", kStereo24}, {"talk.wav", kMono16}, {"intro.wav", kStereo24}};
    f.programme = kStereo24;
    return f;
}

}  // namespace

// Every field at its offset (the body starts after the 8-byte head at 0), numbers worked by
// hand, and the coding history with one row per distinct source and one for the tool.
TEST(Bext, FieldsStandAtTheirOffsets)
{
    std::vector<uint8_t> c;
    ASSERT_TRUE(BextChunk(NewsFields(), &c));
    const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=intro.wav\r\n"
                                "A=PCM,F=44100,W=16,M=mono,T=talk.wav\r\n"
                                "A=PCM,F=48000,W=24,M=stereo,T=Tavrin\r\n";
    ASSERT_EQ(c.size(), 8 + 602 + history.size() + history.size() % 2);
    EXPECT_EQ(TextAt(c, 0, 4), "bext");
    EXPECT_EQ(ReadLe4(&c[4]), static_cast<int64_t>(602 + history.size()));  // pad not counted
    EXPECT_EQ(TextAt(c, 8, 19), "Morning news, 6 May");
    EXPECT_TRUE(AllZero(c, 8 + 19, 256 - 19));
    EXPECT_EQ(TextAt(c, 8 + 256, 7), std::string("Tavrin\0", 7));
    EXPECT_EQ(TextAt(c, 8 + 288, 9), std::string("NEWS0506\0", 9));
    EXPECT_EQ(TextAt(c, 8 + 320, 18), "2024-05-0607:08:09");
    const uint8_t time_reference[8] = {0x00, 0x30, 0xFF, 0x66, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&c[8 + 338], time_reference, 8));
    EXPECT_EQ(ReadLe2(&c[8 + 346]), 2);    // version
    EXPECT_TRUE(AllZero(c, 8 + 348, 64));  // UMID
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(ReadLe2(&c[8 + 412 + 2 * static_cast<size_t>(i)]), 0x7FFF);  // not measured
    }
    EXPECT_TRUE(AllZero(c, 8 + 422, 180));
    EXPECT_EQ(TextAt(c, 8 + 602, history.size()), history);
}

// The five levels a bext chunk carries.
static LoudnessResult Levels(double integrated, double range, double true_peak, double momentary,
                             double short_term)
{
    LoudnessResult r = UnmeasuredLoudness();
    r.integrated_lufs = integrated;
    r.range_lu = range;
    r.true_peak_dbtp = true_peak;
    r.max_momentary_lufs = momentary;
    r.max_short_term_lufs = short_term;
    return r;
}

// Loudness as hundredths rounded half away from zero; a level without a number is 0x7FFF;
// levels past the field are held at its ends.
TEST(Bext, LoudnessFieldsInHundredths)
{
    struct Case {
        const char* name;
        LoudnessResult loudness;
        uint8_t bytes[10];
    };
    const Case cases[] = {
        {"Measured",
         Levels(-23.456, 5.5, -1.234, -18.0, -20.0),
         {0xD6, 0xF6,    // -2346
          0x26, 0x02,    // 550
          0x85, 0xFF,    // -123
          0xF8, 0xF8,    // -1800
          0x30, 0xF8}},  // -2000
        {"SilenceAndSkipped",
         Levels(-INFINITY, 0.0, NAN, -INFINITY, NAN),
         {0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}},
        {"Held",
         Levels(-400.0, 400.0, 327.67, -327.68, 327.66),
         {0x00, 0x80, 0xFE, 0x7F, 0xFE, 0x7F, 0x00, 0x80, 0xFE, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[12];
        std::memset(out, 0xA5, sizeof out);
        BextLoudnessBytes(c.loudness, out);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 10));
        EXPECT_EQ(out[10], 0xA5);  // untouched
    }
}

// Text longer than its field is cut to the field, never inside a UTF-8 character; a time
// reference past 32 bits fills the high word; a negative one is refused.
TEST(Bext, LongTextAndLargeTimeReference)
{
    BextFields f = NewsFields();
    f.description = std::string(255, 'a') + "\xC3\xA9" + "tail";  // an e-acute across the edge
    f.originator = std::string(40, 'o');
    f.time_reference_samples = (int64_t{1} << 32) + 5;
    std::vector<uint8_t> c;
    ASSERT_TRUE(BextChunk(f, &c));
    EXPECT_EQ(TextAt(c, 8, 256), std::string(255, 'a') + '\0');
    EXPECT_EQ(TextAt(c, 8 + 256, 32), std::string(32, 'o'));
    EXPECT_EQ(ReadLe4(&c[8 + 338]), 5);
    EXPECT_EQ(ReadLe4(&c[8 + 342]), 1);
    f.time_reference_samples = -1;
    EXPECT_FALSE(BextChunk(f, &c));
    EXPECT_TRUE(c.empty());
}

// Two markers: the cue chunk's points and the labels, an odd one padded, worked by hand.
TEST(Markers, CueAndLabelChunksByteForByte)
{
    std::vector<uint8_t> c;
    ASSERT_TRUE(MarkerChunks({{0, "Intro"}, {0x12345, "News"}}, &c));
    const std::vector<uint8_t> expected = Cat({
        Text("cue "),          {52, 0, 0, 0}, {2, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
        Text("data"),          {0, 0, 0, 0},  {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0},
        {0x45, 0x23, 0x01, 0}, Text("data"),  {0, 0, 0, 0}, {0, 0, 0, 0}, {0x45, 0x23, 0x01, 0},
        Text("LIST"),          {40, 0, 0, 0}, Text("adtl"), Text("labl"), {10, 0, 0, 0},
        {1, 0, 0, 0},          Text("Intro"), {0},          Text("labl"), {9, 0, 0, 0},
        {2, 0, 0, 0},          Text("News"),  {0},          {0},  // pad
    });
    EXPECT_EQ(c, expected);
    EXPECT_FALSE(MarkerChunks({{int64_t{1} << 32, "Late"}}, &c));
    EXPECT_FALSE(MarkerChunks({{-1, "Early"}}, &c));
    EXPECT_TRUE(c.empty());
}

// Without chunks the header is WriteHeader's, byte for byte, for every kind of header.
TEST(HeaderWithChunks, NoChunksIsThePlainHeader)
{
    const AudioFormat formats[] = {
        kMono16,
        kStereo24,
        {.sample_rate = 48000,
         .channels = 2,
         .bits_per_sample = 32,
         .sample_type = SampleType::kFloat},
        {.sample_rate = 48000, .channels = 6, .bits_per_sample = 24, .channel_mask = 0x3F},
    };
    const std::string dir = TempDirForTest();
    for (const AudioFormat& format : formats) {
        for (int64_t samples : {int64_t{0}, int64_t{1000}, int64_t{1} << 31}) {
            const std::string path = dir + "plain.wav";
            FILE* file = OpenFile(path.c_str(), "wb");
            WriteHeader(file, path.c_str(), format, samples);
            CloseFile(file, path.c_str());
            HeaderWithChunks header = HeaderWith(format, samples, {});
            EXPECT_EQ(header.bytes, ReadAll(path));
            EXPECT_EQ(HeaderBytesWith(format, samples, 0), HeaderBytes(format, samples));
        }
    }
}

// The chunks stand between fmt (and fact) and data; RIFF's size counts them, and they can
// tip a length that just fits 32 bits into RF64, whose ds64 sizes count them too.
TEST(HeaderWithChunks, ChunksBeforeDataInRiffAndRf64)
{
    const std::vector<uint8_t> chunks = Cat({Text("junk"), {4, 0, 0, 0}, {1, 2, 3, 4}});
    HeaderWithChunks riff = HeaderWith(kMono16, 10, chunks);
    ASSERT_EQ(riff.bytes.size(), 44u + 12u);
    EXPECT_EQ(riff.chunks_at, 36);
    EXPECT_EQ(ReadLe4(&riff.bytes[4]), 56 - 8 + 20);
    EXPECT_EQ(TextAt(riff.bytes, 36, 12), TextAt(chunks, 0, 12));
    EXPECT_EQ(TextAt(riff.bytes, 48, 4), "data");
    EXPECT_EQ(ReadLe4(&riff.bytes[52]), 20);
    EXPECT_EQ(HeaderBytesWith(kMono16, 10, 12), 56);

    // 16-bit mono: 36 + 2 x 2147483629 = 0xFFFFFFFE fits without the chunks, not with them.
    const int64_t samples = 2147483629;
    EXPECT_EQ(HeaderBytes(kMono16, samples), 44);
    HeaderWithChunks rf64 = HeaderWith(kMono16, samples, chunks);
    ASSERT_EQ(rf64.bytes.size(), 44u + 36u + 12u);
    EXPECT_EQ(TextAt(rf64.bytes, 0, 4), "RF64");
    EXPECT_EQ(ReadLe4Unsigned(&rf64.bytes[4]), 0xFFFFFFFF);
    EXPECT_EQ(TextAt(rf64.bytes, 12, 4), "ds64");
    EXPECT_EQ(ReadLe8(&rf64.bytes[20]), 92 - 8 + 2 * samples);  // RIFF size
    EXPECT_EQ(ReadLe8(&rf64.bytes[28]), 2 * samples);           // data size
    EXPECT_EQ(ReadLe8(&rf64.bytes[36]), samples);
    EXPECT_EQ(TextAt(rf64.bytes, 48, 4), "fmt ");
    EXPECT_EQ(rf64.chunks_at, 72);
    EXPECT_EQ(TextAt(rf64.bytes, 72, 12), TextAt(chunks, 0, 12));
    EXPECT_EQ(TextAt(rf64.bytes, 84, 4), "data");
    EXPECT_EQ(ReadLe4Unsigned(&rf64.bytes[88]), 0xFFFFFFFF);
}

namespace
{

// A 2 s stereo 24-bit file with broadcast fields and three markers, written by the header
// writer; the loudness fields patched after the audio, as a build does. Returns its path.
std::string WriteBroadcastFile(const std::string& dir, int64_t* loudness_at)
{
    const int64_t samples = 96000;
    Metadata metadata;
    metadata.broadcast = true;
    metadata.bext = NewsFields();
    metadata.markers = {{0, "Intro"}, {48000, "Talk, part 1"}, {72000, "Outro"}};
    MetadataChunks chunks;
    EXPECT_TRUE(BuildMetadata(metadata, &chunks));
    std::vector<int32_t> values;
    for (int64_t t = 0; t < samples; t++) {
        int32_t v =
            static_cast<int32_t>(std::lround(1000000.0 * std::sin(0.05 * static_cast<double>(t))));
        values.push_back(v);
        values.push_back(-v);
    }
    std::vector<uint8_t> audio = Pcm24(values);
    const std::string path = dir + "broadcast.wav";
    FILE* file = OpenFile(path.c_str(), "wb");
    *loudness_at = WriteHeaderWith(file, path.c_str(), kStereo24, samples, chunks);
    int64_t data_at =
        HeaderBytesWith(kStereo24, samples, static_cast<int64_t>(chunks.bytes.size()));
    WriteAt(file, path.c_str(), data_at, audio.data(), static_cast<int64_t>(audio.size()));
    LoudnessResult loudness = UnmeasuredLoudness();
    loudness.integrated_lufs = -23.0;
    loudness.range_lu = 4.5;
    loudness.true_peak_dbtp = -1.5;
    PatchBextLoudness(file, path.c_str(), *loudness_at, loudness);
    CloseFile(file, path.c_str());
    return path;
}

}  // namespace

// The tool's own chunk walk finds fmt and the audio behind the metadata, and the patched
// loudness fields stand inside the bext chunk.
TEST(BroadcastFile, ChunkWalkFindsFormatAndAudio)
{
    const std::string dir = TempDirForTest();
    int64_t loudness_at = 0;
    const std::string path = WriteBroadcastFile(dir, &loudness_at);
    std::vector<uint8_t> b = ReadAll(path);
    EXPECT_EQ(TextAt(b, 36, 4), "bext");
    EXPECT_EQ(loudness_at, 36 + 8 + 412);
    EXPECT_EQ(ReadLe2(&b[static_cast<size_t>(loudness_at)]), 0xF704);  // -2300
    EXPECT_EQ(ReadLe2(&b[static_cast<size_t>(loudness_at) + 2]), 450);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ChunkWalk walk{};
    EXPECT_TRUE(WalkChunks(file, &walk));
    std::fclose(file);
    EXPECT_EQ(walk.fmt_at, 12);
    EXPECT_EQ(walk.audio.data_bytes, 96000 * 6);
    EXPECT_EQ(walk.audio.data_start, static_cast<int64_t>(b.size()) - 96000 * 6);
    EXPECT_EQ(ReadLe4(&b[4]), static_cast<int64_t>(b.size()) - 8);
    EXPECT_EQ(ReadSourceFormat(path.c_str()).source_samples, 96000);
}

// libsndfile reads the bext fields and the cue points with their positions and labels.
TEST(BroadcastFile, LibsndfileReadsBextAndCues)
{
    const std::string dir = TempDirForTest();
    int64_t loudness_at = 0;
    const std::string path = WriteBroadcastFile(dir, &loudness_at);
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 96000);
    SF_BROADCAST_INFO bext{};
    EXPECT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(std::string(bext.description, 256).c_str(), "Morning news, 6 May");
    EXPECT_STREQ(std::string(bext.originator, 32).c_str(), "Tavrin");
    EXPECT_STREQ(std::string(bext.originator_reference, 32).c_str(), "NEWS0506");
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-05-06");
    EXPECT_EQ(std::string(bext.origination_time, 8), "07:08:09");
    EXPECT_EQ(bext.time_reference_low, 0x66FF3000u);
    EXPECT_EQ(bext.time_reference_high, 0u);
    EXPECT_EQ(bext.version, 2);
    EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size).substr(0, 41),
              "A=PCM,F=48000,W=24,M=stereo,T=intro.wav\r\n");
    uint32_t cue_count = 0;
    EXPECT_EQ(sf_command(sf, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count), SF_TRUE);
    EXPECT_EQ(cue_count, 3u);
    SF_CUES cues{};
    EXPECT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 3u);
    const uint32_t samples[] = {0, 48000, 72000};
    const char* const labels[] = {"Intro", "Talk, part 1", "Outro"};  // from the labl chunks
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(cues.cue_points[i].indx, static_cast<int32_t>(i + 1));
        EXPECT_EQ(cues.cue_points[i].sample_offset, samples[i]);
        EXPECT_EQ(cues.cue_points[i].position, samples[i]);
        EXPECT_STREQ(cues.cue_points[i].name, labels[i]);
    }
    sf_close(sf);
}

// ffprobe shows the bext fields as the file's tags.
TEST(BroadcastFile, FfprobeShowsBextTags)
{
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::string dir = TempDirForTest();
    int64_t loudness_at = 0;
    WriteBroadcastFile(dir, &loudness_at);
    ToolRun run = RunShell(dir, "ffprobe -v error -show_format broadcast.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    // ffmpeg names the description "comment" and the originator "encoded_by".
    for (const char* tag : {"TAG:comment=Morning news, 6 May\n", "TAG:encoded_by=Tavrin\n",
                            "TAG:originator_reference=NEWS0506\n", "TAG:date=2024-05-06\n",
                            "TAG:creation_time=07:08:09\n", "TAG:time_reference=1728000000\n"}) {
        EXPECT_NE(run.out.find(tag), std::string::npos) << tag << " in\n" << run.out;
    }
}
