// One run of the tool over its command line, for main and for the whole-run fuzz target.

#pragma once

// The run once the process is set up (its standard descriptors open, its signal cleanup
// installed): the command line, the task file, planning, the build or the dry run, and the
// report's delivery. `stdout_closed`: standard output was closed when the process started, so
// a report printed there reaches no reader. Returns the exit status of a completed run; every
// other end goes through Fail.
int RunTavrin(int argc, char** argv, bool stdout_closed);
