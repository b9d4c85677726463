// Fuzz target: the input is a task file. It is written to this process's scratch directory
// and read into a freshly defaulted edit table; a refusal ends the input through the
// throwing Fail. Afterwards the table must hold only what the reader may write there.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "task/task.h"

namespace
{

EditTable table;  // large: kept out of the stack

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "task file fuzz: %s\n", what);
        std::abort();
    }
}

// Each name the reader copied is a terminated string of an allowed length.
bool NameFits(const char* name)
{
    size_t bytes = strnlen(name, kPathBytes);
    return bytes >= static_cast<size_t>(kMinNameBytes) &&
           bytes <= static_cast<size_t>(kMaxNameBytes);
}

void CheckTable()
{
    Check(table.entry_count >= 0 && table.entry_count <= kMaxEntries, "entry count out of range");
    Check(table.time_in_samples == 0 || table.time_in_samples == 1, "time unit flag");
    Check(NameFits(table.dest_path), "destination name length");
    for (int32_t i = 0; i < table.entry_count; i++) {
        Check(NameFits(table.source_path[i]), "source name length");
        Check(table.xf_type[i] >= 0 && table.xf_type[i] <= kMaxXfType, "crossfade type");
        Check(table.append_flag[i] == 0 || table.append_flag[i] == 1, "append flag");
        Check(!(table.level_db[i] >= static_cast<double>(kLevelCeilingDb)), "level ceiling");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchDir() + "task.txt";
    WriteBytes(path, data, size);
    SetDefaults(table);
    std::snprintf(table.task_path, sizeof table.task_path, "%s", path.c_str());

    int lowest_free = LowestFreeFd();
    bool refused = false;
    try {
        ReadTaskFile(table.entry_count, table.source_path, table.dest_path, table.copy_start,
                     table.copy_stop, table.insert_point, table.trim_amount, table.append_flag,
                     table.task_path, table.time_in_samples, table.xf_type, table.xf_width_ms,
                     table.level_db);
    } catch (const FuzzRefusal& refusal) {
        Check(refusal.status == kExitPlan, "a task file refusal with a status other than 1");
        refused = true;
    }
    CheckNoFileLeft(lowest_free, "the task file reader");
    if (!refused) {
        CheckTable();
    }
    return 0;
}
