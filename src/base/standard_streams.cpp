// The standard descriptors made safe before the run opens a file: one that was closed (a run
// started with ">&-" or "2>&-") is opened on the null device, so that no file of the run
// can take its number.

#include "base/base.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace
{

constexpr char kNullDevice[] = "/dev/null";
constexpr int kStandardDescriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

bool IsClosed(int descriptor)
{
    return fcntl(descriptor, F_GETFD) < 0 && errno == EBADF;
}

}  // namespace

bool OpenClosedStandardStreams()
{
    const int saved_errno = errno;
    bool stdout_closed = false;
    for (int descriptor : kStandardDescriptors) {
        if (!IsClosed(descriptor)) {
            continue;
        }
        stdout_closed = stdout_closed || descriptor == STDOUT_FILENO;
        // The lowest free number: this one, since those below it are open by now.
        int opened = open(kNullDevice, descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
        if (opened < 0 || IsClosed(descriptor)) {
            FailFile(FileFailure::kOpen, kNullDevice);
        }
    }
    errno = saved_errno;
    return stdout_closed;
}
