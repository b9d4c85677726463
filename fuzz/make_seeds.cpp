// Writes the fuzzers' seed inputs: a few task files and WAV files of the shapes the readers
// meet (canonical, LIST chunks around the audio, extensible 24-bit, odd chunk sizes, audio
// cut short, a streamed length, no chunk list at all; 32-bit integers and floats, many
// channels, RF64 and BW64, a missing pad byte, a walk that fails behind a title holding
// "data", a sub-format GUID that only begins like PCM's), and tasks for the whole run over
// its sources, each behind the byte that picks the run's options.
// Usage: make_seeds <task-seed-dir> <wav-seed-dir> <run-seed-dir>; the directories must exist.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

void Put(Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// A chunk: id, size field (the body's length unless given), body and its pad byte.
Bytes Chunk(const char* id, const Bytes& body, int64_t size_field = -1)
{
    Bytes out;
    PutText(out, std::string(id, 4));
    Put(out, static_cast<uint64_t>(size_field < 0 ? static_cast<int64_t>(body.size()) : size_field),
        4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) {
        out.push_back(0);
    }
    return out;
}

Bytes Riff(const std::vector<Bytes>& chunks)
{
    Bytes body;
    PutText(body, "WAVE");
    for (const Bytes& c : chunks) {
        body.insert(body.end(), c.begin(), c.end());
    }
    Bytes out;
    PutText(out, "RIFF");
    Put(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A 16-byte PCM format body, or the 40-byte extensible one naming `sub_format`, whose GUID's
// third byte is XORed with `guid_xor`.
Bytes FmtBody(uint32_t rate, uint16_t bits, uint16_t channels, bool extensible,
              uint16_t sub_format = 1, uint8_t guid_xor = 0)
{
    Bytes b;
    uint32_t block_align = channels * (bits / 8u);
    Put(b, extensible ? 0xFFFE : sub_format, 2);
    Put(b, channels, 2);
    Put(b, rate, 4);
    Put(b, rate * block_align, 4);
    Put(b, block_align, 2);
    Put(b, bits, 2);
    if (extensible) {
        Put(b, 22, 2);    // extension size
        Put(b, bits, 2);  // valid bits
        Put(b, 0x3, 4);   // channel mask
        Put(b, sub_format, 2);
        PutText(b, std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14));
        b[b.size() - 14] ^= guid_xor;
    }
    return b;
}

// The 18-byte format body of a float file: the plain one and cbSize 0.
Bytes FloatFmtBody(uint32_t rate, uint16_t channels)
{
    Bytes b = FmtBody(rate, 32, channels, false, 3);
    Put(b, 0, 2);
    return b;
}

// `frames` frames of a small float ramp, past full scale at its ends, with a NaN and an
// infinity among them.
Bytes FloatAudio(int frames, int channels)
{
    Bytes b;
    for (int i = 0; i < frames * channels; i++) {
        uint32_t u = std::bit_cast<uint32_t>(static_cast<float>(i % 41 - 20) / 16.0f);
        Put(b, i == 7 ? 0x7FC00000 : i == 11 ? 0xFF800000 : u, 4);
    }
    return b;
}

// An RF64 file: the id, 0xFFFFFFFF for its size, "WAVE", a ds64 chunk naming the data size
// and the chunks.
Bytes Rf64(const char* id, int64_t data_bytes, const std::vector<Bytes>& chunks)
{
    Bytes out;
    PutText(out, id);
    Put(out, 0xFFFFFFFF, 4);
    PutText(out, "WAVE");
    Bytes ds64;
    Put(ds64, 0, 8);
    Put(ds64, static_cast<uint64_t>(data_bytes), 8);
    Put(ds64, 0, 8);
    Put(ds64, 0, 4);
    Bytes head = Chunk("ds64", ds64);
    out.insert(out.end(), head.begin(), head.end());
    for (const Bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// `frames` frames of a small ramp, `bytes` per value.
Bytes Audio(int frames, int channels, int bytes)
{
    Bytes b;
    for (int i = 0; i < frames * channels; i++) {
        int64_t v = (i * 2731) % 20000 - 10000;
        Put(b, static_cast<uint64_t>(v * (bytes == 4 ? 65536 : bytes == 3 ? 256 : 1)), bytes);
    }
    return b;
}

Bytes ListChunk(const std::string& text)
{
    Bytes info;
    PutText(info, "INFO");
    Bytes name;
    PutText(name, text);
    Bytes item = Chunk("INAM", name);
    info.insert(info.end(), item.begin(), item.end());
    return Chunk("LIST", info);
}

void Write(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void WriteText(const std::string& path, const std::string& text)
{
    Write(path, Bytes(text.begin(), text.end()));
}

void TaskSeeds(const std::string& dir)
{
    WriteText(dir + "plain.txt", "src\tintro.wav\nxin\t1.5\nxout\t4\ndest\tout.wav\n");
    WriteText(dir + "samples.txt",
              "using_samples\nsrc\tintro.wav\nxout\t441000\nsrc\ttake2.wav\nxin\t88200\n"
              "lvl\t-3\nxf\t100\t1\nsrc\toutro.wav\nins\t1323000\ntrim\t-20\n"
              "dest\tprogramme.wav\n");
    WriteText(dir + "crlf_append.txt",
              "src\tone.wav\r\nins\tapp\r\nlvl\t30\r\nsrc\ttwo.wav\r\nins\t2.25\r\n"
              "xf\t-1e40\t7\r\ndest\tmix.wav\r\nxin");
    WriteText(dir + "odd_values.txt",
              "xin\t3\nsrc\tname with blanks.wav\nxout\tnan\nlvl\t1e39\nxf\t0x10\t-2147483649\n"
              "trim\tinf\nins\t-0\ndest\tabc\n");
    WriteText(dir + "no_dest.txt", "src\ta.wav\n\n\n\txout\t2\n");
}

// The whole run's seeds: the byte of options (run_fuzz.cpp: bit 0 -n, 1 --loudness, 2
// --strict, bits 3 and 4 0 or 3 --json, 1 -q, 2 neither; bit 5 no --svg, bit 6 the task path
// first, bits 6 and 7 --sync), then a task over the sources that target writes.
void RunSeeds(const std::string& dir)
{
    struct Seed {
        const char* name;
        char options;
        const char* task;
    };
    const Seed seeds[] = {
        {"concat.txt", 0x00, "src\tst44.wav\nsrc\tmore44.wav\ndest\tout.wav\n"},
        {"regions.txt", 0x00,
         "src\tst44.wav\nxin\t0.001\nxout\t0.008\nlvl\t-3\nsrc\tmore44.wav\nins\t0.005\n"
         "xf\t2\t1\toverlap\nlvl\t6\nsrc\tst44.wav\nins\tapp\ntrim\t-0.001\n"
         "dest\tout.wav\n"},
        {"convert.txt", 0x00,
         "rate\t48000\nbits\t24\nsrc\tmono22.wav\nsrc\tst44.wav\nxf\t1\t3\nsrc\tf48.wav\n"
         "channels\t2\ndest\tout.wav\n"},
        {"shape.txt", 0x00,
         "src\tst48.wav\nsrc\tst48.wav\nins\t0.002\nmix\nfadein\t1\t2\nfadeout\t1\t3\n"
         "xfout\t1\t4\nlvl\t-6\ndest\tout.wav\n"},
        {"deliver.txt", 0x02,
         "loudness\t-23\ntruepeak\t-1\ndescription\tA test\noriginator\tfuzz\n"
         "origination\t2024-01-02 03:04:05\ntimeref\t0.1\nmarkers\nsrc\tst44.wav\n"
         "label\tfirst\nsrc\tmore44.wav\nins\t0.42\ndest\tout.wav\n"},
        {"samples_strict.txt", 0x04,
         "using_samples\nsrc\ti32.wav\nxin\t10\nxout\t200\nins\t50\nlvl\t20\n"
         "src\ti32.wav\nins\t0\ndest\tout.wav\n"},
        {"in_place.txt", 0x00, "src\tst44.wav\nsrc\tmore44.wav\nins\t0.001\ndest\tst44.wav\n"},
        {"six_dry.txt", 0x03,
         "src\tsix.wav\nlvl\t3\nsrc\tsix.wav\nins\t0.001\nxf\t1\t2\ndest\tout.wav\n"},
        {"mismatch_quiet.txt", 0x08, "src\tst44.wav\nsrc\tst48.wav\ndest\tout.wav\n"},
        {"float_text.txt", 0x10,
         "bits\tfloat\ndither\toff\nsrc\tf48.wav\nlvl\t10\nsrc\tst48.wav\n"
         "dest\tout.wav\n"},
    };
    for (const Seed& seed : seeds) {
        WriteText(dir + seed.name, std::string(1, seed.options) + seed.task);
    }
}

void WavSeeds(const std::string& dir)
{
    const Bytes stereo16 = Audio(40, 2, 2);
    Write(dir + "canonical_16_stereo.wav",
          Riff({Chunk("fmt ", FmtBody(44100, 16, 2, false)), Chunk("data", stereo16)}));
    Write(dir + "list_around_data.wav",
          Riff({ListChunk("before"), Chunk("fmt ", FmtBody(48000, 16, 1, false)),
                ListChunk("between"), Chunk("data", Audio(33, 1, 2)), ListChunk("after")}));
    Write(dir + "extensible_24.wav",
          Riff({Chunk("fmt ", FmtBody(96000, 24, 2, true)), Chunk("fact", Bytes{0, 1, 0, 0}),
                Chunk("data", Audio(21, 2, 3))}));
    Write(dir + "odd_sizes_24_mono.wav",
          Riff({Chunk("fmt ", FmtBody(22050, 24, 1, false)), Chunk("junk", Bytes{1, 2, 3}),
                Chunk("data", Audio(13, 1, 3))}));  // 39 audio bytes and a pad byte
    Bytes truncated =
        Riff({Chunk("fmt ", FmtBody(44100, 16, 2, false)), Chunk("data", stereo16, 100000)});
    truncated.resize(truncated.size() - 37);
    Write(dir + "truncated.wav", truncated);
    Write(dir + "streamed_length.wav", Riff({Chunk("fmt ", FmtBody(44100, 24, 2, false)),
                                             Chunk("data", Audio(10, 2, 3), 0xFFFFFFFF)}));
    Write(dir + "data_before_fmt.wav",
          Riff({Chunk("data", Audio(9, 1, 2)), Chunk("fmt ", FmtBody(8000, 16, 1, false))}));
    Bytes bare;
    PutText(bare, "XXXX");
    Bytes fmt = Chunk("fmt ", FmtBody(44100, 16, 1, false));
    bare.insert(bare.end(), fmt.begin(), fmt.end());
    Bytes data = Chunk("data", Audio(12, 1, 2));
    bare.insert(bare.end(), data.begin(), data.end());
    Write(dir + "no_chunk_list.bin", bare);

    Write(dir + "int32_stereo.wav",
          Riff({Chunk("fmt ", FmtBody(48000, 32, 2, false)), Chunk("data", Audio(17, 2, 4))}));
    Write(dir + "float_stereo_fact.wav",
          Riff({Chunk("fmt ", FloatFmtBody(44100, 2)), Chunk("fact", Bytes{20, 0, 0, 0}),
                Chunk("data", FloatAudio(20, 2))}));
    Write(dir + "extensible_float_6ch_peak.wav",
          Riff({Chunk("fmt ", FmtBody(48000, 32, 6, true, 3)), Chunk("fact", Bytes{9, 0, 0, 0}),
                Chunk("PEAK", Bytes(8 + 6 * 8, 1)), Chunk("data", FloatAudio(9, 6))}));
    Write(dir + "extensible_24_8ch.wav",
          Riff({Chunk("fmt ", FmtBody(96000, 24, 8, true)), Chunk("data", Audio(5, 8, 3))}));
    Write(dir + "pcm16_32ch.wav",
          Riff({Chunk("fmt ", FmtBody(8000, 16, 32, true)), Chunk("data", Audio(3, 32, 2))}));
    Write(
        dir + "extensible_guid_not_pcm.wav",
        Riff({Chunk("fmt ", FmtBody(44100, 16, 2, true, 1, 0x55)), Chunk("data", Audio(6, 2, 2))}));
    Write(dir + "rf64_ds64_size.wav",
          Rf64("RF64", 24,
               {Chunk("fmt ", FmtBody(44100, 16, 2, false)),
                Chunk("data", Audio(6, 2, 2), 0xFFFFFFFF), ListChunk("after")}));
    Write(dir + "bw64_float.wav", Rf64("BW64", 1 << 30,
                                       {Chunk("fmt ", FloatFmtBody(48000, 1)),
                                        Chunk("data", FloatAudio(12, 1), 0xFFFFFFFF)}));
    Bytes odd = Chunk("bext", Bytes{1, 2, 3});
    odd.pop_back();  // the pad byte left out
    Write(dir + "unpadded_odd_chunk.wav",
          Riff({Chunk("fmt ", FmtBody(22050, 16, 1, false)), odd, Chunk("data", Audio(8, 1, 2))}));
    Write(dir + "title_then_failing_walk.wav",
          Riff({Chunk("fmt ", FmtBody(44100, 16, 2, false)), ListChunk("a data set"),
                Chunk("JUNK", Bytes{1, 2, 3, 4}, 0x7FFFFFF0), Chunk("data", Audio(5, 2, 2))}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds <task-seed-dir> <wav-seed-dir> <run-seed-dir>\n");
        return 1;
    }
    TaskSeeds(std::string(argv[1]) + "/");
    WavSeeds(std::string(argv[2]) + "/");
    RunSeeds(std::string(argv[3]) + "/");
    return 0;
}
