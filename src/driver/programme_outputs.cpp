// The programme's picture (--svg FILE) and plan (--json). The picture is written like the
// destination: into a registered scratch file beside the file it names, renamed over that
// file once complete, so that no run leaves it half written; a pipe, a character device and
// "--svg -" (standard output) take it straight, as a stream. The plan goes to the standard
// output the run started with, while the progress lines and the report go to the null device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/base.h"  // FollowLinks, SameDestination, MakeScratchFile, RenameScratchFile, Fail
#include "driver/driver.h"
#include "driver/programme_view.h"
#include "driver/view_from_table.h"
#include "wav/wav.h"  // MeasureWaveform

// The picture's scratch file: its own name, this, the process id and a count.
constexpr char kSvgScratchStem[] = ".tavrin-";
constexpr mode_t kPermissionBits = 0777;  // what an existing picture keeps

// Ends the run when the picture would replace a file the run reads or writes, however its
// path spells it: the destination (which need not exist yet), the task file or a source.
static void RefuseSharedPicture(const EditTable& table)
{
    const char* name = table.outputs.svg_path.c_str();
    errno = 0;  // no system call failed: the line names no system reason
    if (SameDestination(name, table.dest_path.c_str())) {
        Fail(kExitPlan, "SVG file %s is also the destination\n", name);
    }
    bool shared = table.task_path != kStdinPath && SameDestination(name, table.task_path.c_str());
    for (const EditRow& row : table.rows) {
        shared |= SameDestination(name, row.task.source_path.c_str());
    }
    if (shared) {
        Fail(kExitPlan, "SVG file %s is also read by the run\n", name);
    }
}

// The system's reason for a picture path that exists and is neither a regular file nor a
// stream: a directory, or a block device, whose blocks the picture would overwrite.
static int NotAPictureReason(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : ENOTSUP;
}

// A named pipe or a character device (a terminal, /dev/null) takes the picture as a stream,
// written straight into it at the end: there is no file to replace whole. The open does not
// wait for a reader, so a pipe that nobody reads fails now, before the build ("No such device
// or address"); the writes then wait for the reader as usual. Ends the run (kExitWav) naming
// the picture when it cannot be opened.
static void OpenPictureStream(ProgrammeOutputs& out, mode_t mode)
{
    const char* name = out.svg_path.c_str();
    if (!S_ISFIFO(mode) && !S_ISCHR(mode)) {
        errno = NotAPictureReason(mode);
        FailFile(FileFailure::kOpen, name);
    }
    const int descriptor = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        FailFile(FileFailure::kOpen, name);
    }
    const int flags = fcntl(descriptor, F_GETFL);
    out.svg_file = flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0
                       ? nullptr
                       : fdopen(descriptor, "wb");
    if (out.svg_file == nullptr) {
        close(descriptor);
        FailFile(FileFailure::kOpen, name);
    }
}

// Creates the picture's scratch file beside its target, with the target's permissions or a
// new file's (or opens the stream it names); ends the run (kExitWav) naming the picture when
// it cannot. "--svg -" has its file already: the standard output the command line kept.
static void OpenPicture(EditTable& table)
{
    ProgrammeOutputs& out = table.outputs;
    if (out.svg_file != nullptr) {
        return;
    }
    RefuseSharedPicture(table);
    const char* name = out.svg_path.c_str();
    struct stat info;
    if (stat(name, &info) == 0 && !S_ISREG(info.st_mode)) {
        OpenPictureStream(out, info.st_mode);
        return;
    }
    if (!FollowLinks(name, out.svg_target)) {
        FailFile(FileFailure::kOpen, name);
    }
    const bool exists = stat(out.svg_target, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        errno = NotAPictureReason(info.st_mode);
        FailFile(FileFailure::kOpen, name);
    }
    if (exists && faccessat(AT_FDCWD, out.svg_target, W_OK, AT_EACCESS) != 0) {
        FailFile(FileFailure::kOpen, name);
    }
    const int descriptor = MakeScratchFile(out.svg_target, kSvgScratchStem, out.svg_scratch);
    if (descriptor < 0) {
        FailFile(FileFailure::kOpen, name);
    }
    fchmod(descriptor,
           exists ? info.st_mode & kPermissionBits : static_cast<mode_t>(NewFileMode()));
    out.svg_file = fdopen(descriptor, "wb");
    if (out.svg_file == nullptr) {
        close(descriptor);
        FailFile(FileFailure::kOpen, name);  // removes the scratch file
    }
}

void PrepareProgrammeOutputs(EditTable& table)
{
    if (!table.outputs.svg_path.empty()) {
        OpenPicture(table);
    }
}

// The destination's waveform, one column per pixel of the time axis it covers; empty when
// it cannot be read (the picture is drawn without it).
static Waveform DestinationWaveform(const EditTable& table, const ProgrammeView& view)
{
    Waveform waveform;
    if (view.dest_samples <= 0) {
        return waveform;
    }
    const SvgGeometry geometry = LayOutSvg(view);
    const double width_px = SampleX(geometry, view.dest_samples) - geometry.left_px;
    const double columns = std::ceil(width_px);
    if (!(columns >= 1.0 && columns <= kSvgPlotWidthPx)) {
        return waveform;
    }
    if (!MeasureWaveform(table.target_path, table.dest, static_cast<int32_t>(columns), &waveform)) {
        Diagnose(Severity::kWarning, "%s: its waveform could not be read for the SVG picture",
                 table.dest_path.c_str());
    }
    return waveform;
}

// Writes the picture into its scratch file as it is drawn and renames it over its target; a
// failure ends the run (kExitWav) naming the picture, the scratch file removed.
static void WritePicture(EditTable& table, const ProgrammeView& view)
{
    ProgrammeOutputs& out = table.outputs;
    bool written = true;
    WriteSvg(view, [&out, &written](std::string_view piece) {
        written =
            written && std::fwrite(piece.data(), 1, piece.size(), out.svg_file) == piece.size();
    });
    const bool closed = std::fclose(out.svg_file) == 0;
    out.svg_file = nullptr;
    const bool streamed = out.svg_scratch[0] == '\0';  // standard output, a pipe, a device
    if (!written || !closed || (!streamed && !RenameScratchFile(out.svg_scratch, out.svg_target))) {
        FailFile(FileFailure::kWrite, out.svg_path.c_str());
    }
}

// Writes all of `text` to the descriptor; false when a write fails.
static bool WriteWhole(int fd, std::string_view text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The plan written to the descriptor as it is made, in writes of kPlanWriteBytes; false when
// a write fails (nothing is written after that).
constexpr size_t kPlanWriteBytes = 64 * 1024;
static bool WritePlan(int fd, const ProgrammeView& view)
{
    std::string buffer;
    buffer.reserve(2 * kPlanWriteBytes);
    bool written = true;
    WritePlanJson(view, [fd, &buffer, &written](std::string_view piece) {
        buffer += piece;
        if (buffer.size() >= kPlanWriteBytes) {
            written = written && WriteWhole(fd, buffer);
            buffer.clear();
        }
    });
    return written && WriteWhole(fd, buffer);
}

bool DeliverProgrammeOutputs(EditTable& table)
{
    const ProgrammeOutputs& out = table.outputs;
    if (out.svg_file == nullptr && out.json_fd < 0) {
        return true;
    }
    ProgrammeView view = ViewOfTable(table);
    if (out.svg_file != nullptr) {
        if (!table.dry_run) {
            view.waveform = DestinationWaveform(table, view);
        }
        WritePicture(table, view);
    }
    return out.json_fd < 0 || WritePlan(out.json_fd, view);
}
