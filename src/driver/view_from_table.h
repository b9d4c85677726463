// The programme's view (programme_view.h) filled from the edit table.

#pragma once

#include "driver/driver.h"
#include "driver/programme_view.h"

// The view of the table's plan, with what the build learned; no waveform.
ProgrammeView ViewOfTable(const EditTable& table);

// One per group of fields that its own keywords set; each fills its fields of every entry
// (or of the programme) from the table, and leaves them at their defaults while the table
// holds none:
void ViewLabels(const EditTable& table, ProgrammeView& view);      // ViewEntry::label
void ViewFades(const EditTable& table, ProgrammeView& view);       // fade_in, fade_out
void ViewMix(const EditTable& table, ProgrammeView& view);         // mix
void ViewXfout(const EditTable& table, ProgrammeView& view);       // xfout
void ViewConversion(const EditTable& table, ProgrammeView& view);  // converted, converted_from,
                                                                   // length_samples
void ViewLoudnessOf(const EditTable& table, ProgrammeView& view);  // loudness (entries, programme)
void ViewMarkers(const EditTable& table, ProgrammeView& view);     // markers
