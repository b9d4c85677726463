// Entry point: the process's standard descriptors and signal cleanup, then the run.

#include "base/base.h"
#include "driver/run.h"

int main(int argc, char** argv)
{
    // Before any file is opened: no file of the run may take a closed standard descriptor.
    const bool stdout_closed = OpenClosedStandardStreams();
    InstallSignalCleanup();
    return RunTavrin(argc, argv, stdout_closed);
}
