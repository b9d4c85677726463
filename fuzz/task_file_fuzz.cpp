// Fuzz target: the input is a task file. It is written to this process's scratch directory
// and read into a fresh task table; a refusal ends the input through the
// throwing Fail. Afterwards the table must hold only what the reader may write there.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "fuzz_support.h"
#include "task/task.h"

namespace
{

TaskFile table;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "task file fuzz: %s\n", what);
        std::abort();
    }
}

// Each name the reader copied is of an allowed length and holds no NUL byte.
bool NameFits(const std::string& name)
{
    return name.size() >= static_cast<size_t>(kMinNameBytes) &&
           name.size() <= static_cast<size_t>(kMaxNameBytes) &&
           name.find('\0') == std::string::npos;
}

void CheckTable()
{
    Check(table.entries.size() <= static_cast<size_t>(kMaxEntries), "entry count out of range");
    Check(NameFits(table.dest_path), "destination name length");
    for (const TaskEntry& e : table.entries) {
        Check(NameFits(e.source_path), "source name length");
        Check(e.xf_type >= 0 && e.xf_type <= kMaxXfType, "crossfade type");
        Check(!(e.level_db >= static_cast<double>(kLevelCeilingDb)), "level ceiling");
        Check(e.line >= 1, "source line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchDir() + "task.txt";
    WriteBytes(path, data, size);
    table = TaskFile{};

    int lowest_free = LowestFreeFd();
    bool refused = false;
    try {
        ReadTaskFile(path.c_str(), table);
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
