// Loudness meter on libebur128: the channel map, feeding in 100 ms steps so the momentary and
// short-term loudness are formed at the rate the loudness meters of EBU Tech 3341 update, the
// results in dB, and the arithmetic of a normalisation.
//
// Every 100 ms the meter reads the loudness of the last 100 ms alone and keeps its mean
// square; the momentary loudness is the mean of the last 4 of them (400 ms), the short-term
// the mean of the last 30 (3 s). Asking libebur128 for the 3 s window instead would sum the
// whole window ten times a second: 30 times the work of the filter.

#include "dsp/loudness.h"

#include "dsp/true_peak.h"

#include <ebur128.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{

constexpr int kMeterReadsPerSecond = 10;  // momentary and short-term formed every 100 ms
constexpr unsigned kReadMs = 100;
constexpr int kMomentaryReads = 4;              // 400 ms
constexpr int kShortTermReads = 30;             // 3 s
constexpr double kKWeightingOffsetDb = -0.691;  // BS.1770: loudness = -0.691 + 10 log10(sum)
constexpr int kMaskSpeakers = 18;               // speaker bits a WAVE channel mask defines

// libebur128's position for each WAVE speaker bit, low bit first: FL FR FC LFE BL BR FLC FRC
// BC SL SR, then the top speakers. The weights follow from the positions: 1.41 for the back
// (M+-110) and side (M+-090) speakers, 0 for LFE, 1 for every other.
constexpr int kSpeakerPositions[kMaskSpeakers] = {
    EBUR128_LEFT,           EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
    EBUR128_RIGHT_SURROUND, EBUR128_Mp030, EBUR128_Mm030,  EBUR128_Mp180,  EBUR128_Mp090,
    EBUR128_Mm090,          EBUR128_Tp000, EBUR128_Up030,  EBUR128_Up000,  EBUR128_Um030,
    EBUR128_Up110,          EBUR128_Up180, EBUR128_Um110,
};

// The speakers of a channel count's usual WAVE order (index: channels, up to 8); mono has
// its own position.
constexpr int kDefaultLayouts = 9;
constexpr int64_t kDefaultMasks[kDefaultLayouts] = {
    0x0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F,
};

// The loudness range (EBU Tech 3342) from the short-term loudness read every 100 ms once a
// whole 3 s window has been fed: values under the absolute gate (-70 LUFS) and those more than
// 20 LU under the power mean of the rest are left out; the range runs from the 10th to the
// 95th percentile of what remains. The values are kept in a histogram of 0.01 LU bins from
// -70 to +10 LUFS (louder values in the top bin), so memory stays constant in the length.
// libebur128's own range takes a short-term value only every second.
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -20.0;
constexpr double kRangeLowPercentile = 0.10;
constexpr double kRangeHighPercentile = 0.95;
constexpr double kRangeBinsPerLu = 100.0;
constexpr double kRangeTopLufs = 10.0;
constexpr int kRangeBins =
    static_cast<int>((kRangeTopLufs - kAbsoluteGateLufs) * kRangeBinsPerLu);  // 8000
constexpr int64_t kShortTermWindowSeconds = 3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Fills `positions` for the channels from a mask's set bits, lowest first; returns how many
// channels the mask named (at most `channels`).
int32_t PositionsFromMask(int64_t mask, int32_t channels, int32_t* positions)
{
    int32_t named = 0;
    for (int bit = 0; bit < kMaskSpeakers && named < channels; bit++) {
        if ((mask >> bit) & 1) {
            positions[named] = kSpeakerPositions[bit];
            named++;
        }
    }
    return named;
}

// A linear peak (full scale 1.0) in dB; -infinity for 0.
double PeakDb(double peak)
{
    return peak > 0.0 ? 20.0 * std::log10(peak) : kMinusInfinity;
}

// libebur128 gives -HUGE_VAL for what it cannot measure; any non-finite low value is -infinity.
double LevelDb(double value)
{
    return std::isfinite(value) ? value : kMinusInfinity;
}

}  // namespace

struct MeterState {
    ebur128_state* meter;
    TruePeakWorker* true_peak;  // nullptr: the true peak is not measured
    int32_t channels;
    int64_t read_every_samples;  // samples between two reads of the momentary and short term
    int64_t unread_samples;      // fed since the last read
    int64_t samples;             // fed in all
    double max_momentary_lufs;
    double max_short_term_lufs;
    double read_energy[kShortTermReads];  // weighted mean squares of the last 100 ms reads,
                                          // a ring; 0 before the programme starts
    int64_t reads;                        // taken so far
    int64_t window_samples;               // of one short-term window
    double range_energy;   // sum of 10^(L/10) over the short-term values above the gate
    int64_t range_values;  // their count
    int64_t range_bins[kRangeBins];
};

namespace
{

void AddShortTerm(MeterState& state, double short_term_lufs)
{
    if (!(short_term_lufs > kAbsoluteGateLufs)) {
        return;  // under the absolute gate, or -infinity
    }
    state.range_energy += std::pow(10.0, short_term_lufs / 10.0);
    state.range_values++;
    double bin = (short_term_lufs - kAbsoluteGateLufs) * kRangeBinsPerLu;
    int index = bin < kRangeBins - 1 ? static_cast<int>(bin) : kRangeBins - 1;  // bin > 0 here
    state.range_bins[index]++;
}

// Energy of a loudness: its weighted mean square; 0 for -infinity.
double Energy(double lufs)
{
    return std::isfinite(lufs) ? std::pow(10.0, (lufs - kKWeightingOffsetDb) / 10.0) : 0.0;
}

// Loudness of a weighted mean square; -infinity for 0.
double Lufs(double energy)
{
    return energy > 0.0 ? kKWeightingOffsetDb + 10.0 * std::log10(energy) : kMinusInfinity;
}

// Mean of the last `count` reads' energies.
double RecentEnergy(const MeterState& state, int count)
{
    double sum = 0.0;
    for (int back = 1; back <= count; back++) {
        int64_t read = state.reads - back;
        sum += read >= 0 ? state.read_energy[read % kShortTermReads] : 0.0;
    }
    return sum / count;
}

// At a 100 ms boundary: reads the last 100 ms, then forms the momentary and short-term
// loudness from the reads. False when the library fails.
bool TakeRead(MeterState& state)
{
    double last = kMinusInfinity;
    if (ebur128_loudness_window(state.meter, kReadMs, &last) != EBUR128_SUCCESS) {
        return false;
    }
    state.read_energy[state.reads % kShortTermReads] = Energy(last);
    state.reads++;
    double momentary = Lufs(RecentEnergy(state, kMomentaryReads));
    double short_term = Lufs(RecentEnergy(state, kShortTermReads));
    state.max_momentary_lufs =
        momentary > state.max_momentary_lufs ? momentary : state.max_momentary_lufs;
    state.max_short_term_lufs =
        short_term > state.max_short_term_lufs ? short_term : state.max_short_term_lufs;
    if (state.samples >= state.window_samples) {
        AddShortTerm(state, short_term);
    }
    return true;
}

// The level of the value at `rank` (0 = quietest) among those in bins from `first` on: the
// middle of its bin.
double RangeValueAt(const MeterState& state, int first, int64_t rank)
{
    int64_t seen = 0;
    for (int index = first; index < kRangeBins; index++) {
        seen += state.range_bins[index];
        if (seen > rank) {
            return kAbsoluteGateLufs + (index + 0.5) / kRangeBinsPerLu;
        }
    }
    return kAbsoluteGateLufs + kRangeBins / kRangeBinsPerLu;
}

double RangeLu(const MeterState& state)
{
    if (state.range_values == 0) {
        return 0.0;
    }
    double gate = 10.0 * std::log10(state.range_energy / static_cast<double>(state.range_values)) +
                  kRelativeGateLu;
    double gate_bin = (gate - kAbsoluteGateLufs) * kRangeBinsPerLu;
    if (!(gate_bin < kRangeBins)) {
        return 0.0;  // an infinite programme (float data beyond any scale): no range
    }
    int first = gate_bin > 0.0 ? static_cast<int>(std::ceil(gate_bin)) : 0;
    int64_t count = 0;
    for (int index = first; index < kRangeBins; index++) {
        count += state.range_bins[index];
    }
    if (count == 0) {
        return 0.0;
    }
    // Ranks as libebur128 and the reference implementations round them.
    const double last = static_cast<double>(count - 1);
    int64_t low = static_cast<int64_t>(std::llround(last * kRangeLowPercentile));
    int64_t high = static_cast<int64_t>(std::llround(last * kRangeHighPercentile));
    return RangeValueAt(state, first, high) - RangeValueAt(state, first, low);
}

}  // namespace

void MeterCloser::operator()(MeterState* state) const
{
    if (state != nullptr) {
        ebur128_destroy(&state->meter);
        CloseTruePeak(state->true_peak);
        delete state;
    }
}

void LoudnessChannelMap(const MeterSetup& setup, int32_t* positions)
{
    const int32_t channels = setup.channels;
    int32_t named = 0;
    int64_t mask = setup.channel_mask & ((int64_t{1} << kMaskSpeakers) - 1);
    if (mask != 0 && std::popcount(static_cast<uint64_t>(mask)) >= channels) {
        named = PositionsFromMask(mask, channels, positions);
    } else if (channels == 1) {
        positions[0] = EBUR128_LEFT;  // a mono programme counts once, as one front speaker
        named = 1;
    } else {
        int32_t usual = channels < kDefaultLayouts ? channels : kDefaultLayouts - 1;
        named = PositionsFromMask(kDefaultMasks[usual], usual, positions);
    }
    for (int32_t c = named; c < channels; c++) {
        positions[c] = EBUR128_CENTER;  // weight 1
    }
}

LoudnessMeter OpenLoudnessMeter(const MeterSetup& setup)
{
    LoudnessMeter meter;
    if (setup.channels < 1 || setup.channels > kMaxChannels || setup.sample_rate <= 0) {
        return meter;
    }
    // The histogram keeps the gating blocks' loudness in 1000 bins, within 0.04 LU, instead of
    // a list that grows with the programme's length.
    int mode = EBUR128_MODE_I | EBUR128_MODE_M | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM;
    ebur128_state* library = ebur128_init(static_cast<unsigned>(setup.channels),
                                          static_cast<unsigned long>(setup.sample_rate), mode);
    if (library == nullptr) {
        return meter;
    }
    TruePeakWorker* true_peak = nullptr;
    if (setup.true_peak) {
        true_peak = OpenTruePeak(setup.channels, setup.sample_rate);
        if (true_peak == nullptr) {
            ebur128_destroy(&library);
            return meter;
        }
    }
    int32_t positions[kMaxChannels];
    LoudnessChannelMap(setup, positions);
    for (int32_t c = 0; c < setup.channels; c++) {
        ebur128_set_channel(library, static_cast<unsigned>(c), positions[c]);
    }
    int64_t read_every = setup.sample_rate / kMeterReadsPerSecond;
    MeterState* state = new MeterState{};
    state->meter = library;
    state->true_peak = true_peak;
    state->channels = setup.channels;
    state->read_every_samples = read_every > 0 ? read_every : 1;
    state->max_momentary_lufs = kMinusInfinity;
    state->max_short_term_lufs = kMinusInfinity;
    state->window_samples = kShortTermWindowSeconds * setup.sample_rate;
    meter.state.reset(state);
    return meter;
}

bool FeedLoudness(LoudnessMeter& meter, const double* values, int64_t sample_count)
{
    MeterState* state = meter.state.get();
    if (state == nullptr || sample_count < 0) {
        return false;
    }
    if (state->true_peak != nullptr && !FeedTruePeak(state->true_peak, values, sample_count)) {
        return false;
    }
    int64_t done = 0;
    while (done < sample_count) {
        int64_t step = state->read_every_samples - state->unread_samples;
        step = step < sample_count - done ? step : sample_count - done;
        if (ebur128_add_frames_double(state->meter, values + done * state->channels,
                                      static_cast<size_t>(step)) != EBUR128_SUCCESS) {
            return false;
        }
        done += step;
        state->samples += step;
        state->unread_samples += step;
        if (state->unread_samples == state->read_every_samples) {
            state->unread_samples = 0;
            if (!TakeRead(*state)) {
                return false;
            }
        }
    }
    return true;
}

bool FeedLoudnessBlock(LoudnessMeter& meter, const uint8_t* block, SampleLayout layout,
                       int64_t sample_count)
{
    MeterState* state = meter.state.get();
    if (state == nullptr || !LayoutSupported(layout) || layout.channels != state->channels ||
        sample_count < 0) {
        return false;
    }
    const bool is_float = layout.sample_type == SampleType::kFloat;
    // Working values of 16-bit data stand 256 times higher than the data (the 24-bit scale).
    const double scale = 1.0 / (FullScale(layout) * (layout.bytes_per_sample == 2 ? 256.0 : 1.0));
    const int64_t slice_samples = kSliceValues / layout.channels;
    const int64_t frame_bytes = FrameBytes(layout);
    int64_t integers[kSliceValues];
    double values[kSliceValues];
    for (int64_t first = 0; first < sample_count; first += slice_samples) {
        int64_t n = sample_count - first < slice_samples ? sample_count - first : slice_samples;
        const uint8_t* at = block + first * frame_bytes;
        int64_t value_count = n * layout.channels;
        if (is_float) {
            DecodeFloatBlock(at, values, layout, n);
        } else {
            DecodeBlock(at, integers, layout, n);
            for (int64_t i = 0; i < value_count; i++) {
                values[i] = static_cast<double>(integers[i]) * scale;
            }
        }
        if (!FeedLoudness(meter, values, n)) {
            return false;
        }
    }
    return true;
}

LoudnessResult ReadLoudness(const LoudnessMeter& meter)
{
    LoudnessResult result{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0};
    const MeterState* state = meter.state.get();
    if (state == nullptr) {
        return result;
    }
    result.samples = state->samples;
    double value = 0.0;
    if (ebur128_loudness_global(state->meter, &value) == EBUR128_SUCCESS) {
        result.integrated_lufs = LevelDb(value);
    }
    result.range_lu = RangeLu(*state);
    double sample_peak = 0.0;
    double true_peak = 0.0;
    for (int32_t c = 0; c < state->channels; c++) {
        if (ebur128_sample_peak(state->meter, static_cast<unsigned>(c), &value) ==
                EBUR128_SUCCESS &&
            value > sample_peak) {
            sample_peak = value;
        }
    }
    result.sample_peak_dbfs = PeakDb(sample_peak);
    if (state->true_peak != nullptr && ReadTruePeak(state->true_peak, &true_peak)) {
        result.true_peak_dbtp = PeakDb(true_peak);
    }
    result.max_momentary_lufs = LevelDb(state->max_momentary_lufs);
    result.max_short_term_lufs = LevelDb(state->max_short_term_lufs);
    return result;
}

bool LoudnessKnown(double level_db)
{
    return std::isfinite(level_db);
}

double GainToTargetDb(double integrated_lufs, double target_lufs)
{
    if (!std::isfinite(integrated_lufs) || !std::isfinite(target_lufs)) {
        return kNaN;
    }
    return target_lufs - integrated_lufs;
}

bool PeakFits(double true_peak_dbtp, double gain_db, double ceiling_dbtp)
{
    if (std::isnan(true_peak_dbtp) || !std::isfinite(gain_db) || !std::isfinite(ceiling_dbtp)) {
        return false;
    }
    return true_peak_dbtp + gain_db <= ceiling_dbtp;  // -infinity + a finite gain stays -infinity
}

double LoudestTarget(double integrated_lufs, double true_peak_dbtp, double ceiling_dbtp)
{
    if (!std::isfinite(integrated_lufs) || !std::isfinite(true_peak_dbtp) ||
        !std::isfinite(ceiling_dbtp)) {
        return kNaN;
    }
    return integrated_lufs + (ceiling_dbtp - true_peak_dbtp);
}

Normalisation PlanNormalisation(const LoudnessResult& measured, double target_lufs,
                                double ceiling_dbtp)
{
    Normalisation plan{NormalisationStatus::kUnmeasured, kNaN, kNaN};
    if (std::isnan(measured.true_peak_dbtp) || std::isnan(measured.integrated_lufs) ||
        !std::isfinite(target_lufs) || !std::isfinite(ceiling_dbtp)) {
        return plan;
    }
    if (!std::isfinite(measured.integrated_lufs)) {
        plan.status = NormalisationStatus::kSilent;
        return plan;
    }
    plan.gain_db = GainToTargetDb(measured.integrated_lufs, target_lufs);
    if (PeakFits(measured.true_peak_dbtp, plan.gain_db, ceiling_dbtp)) {
        plan.status = NormalisationStatus::kFits;
    } else {
        plan.status = NormalisationStatus::kOverCeiling;
        plan.loudest_lufs =
            LoudestTarget(measured.integrated_lufs, measured.true_peak_dbtp, ceiling_dbtp);
    }
    return plan;
}
