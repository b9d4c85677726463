// The programme's view (programme_view.h) filled from the edit table.

#pragma once

#include "driver/driver.h"
#include "driver/programme_view.h"

// The view of the table's plan, with what the build learned; no waveform. Its entries are
// made one at a time from the table, which must outlive the view.
ProgrammeView ViewOfTable(const EditTable& table);

// One per group of fields that its own keywords set; each fills its fields of entry `e` (or
// of the programme) from the table, and leaves them at their defaults while the table holds
// none:
void ViewLabel(const EditTable& table, int32_t e, ViewEntry& entry);       // label
void ViewFades(const EditTable& table, int32_t e, ViewEntry& entry);       // fade_in, fade_out
void ViewMix(const EditTable& table, int32_t e, ViewEntry& entry);         // mix
void ViewXfout(const EditTable& table, int32_t e, ViewEntry& entry);       // xfout
void ViewConversion(const EditTable& table, int32_t e, ViewEntry& entry);  // converted,
                                                                           // converted_from,
                                                                           // length_samples
void ViewLoudnessOf(const EditTable& table, int32_t e, ViewEntry& entry);  // loudness
void ViewProgrammeLoudness(const EditTable& table, ProgrammeView& view);   // the programme's
void ViewMarkers(const EditTable& table, ProgrammeView& view);             // markers
