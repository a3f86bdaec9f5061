#pragma once

// A program started as our direct child, without a shell: its end is a
// descriptor that the window's loop watches (a pidfd), never a wait.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "convert/unique_fd.h"

namespace vorlane::convert {

// Which of the child's streams reach us through a pipe; the others are /dev/null.
struct ChildStreams {
    bool Input = false;  // its standard input, written with Write
    bool Output = false; // its standard output
    bool Errors = false; // its standard error
    bool Report = false; // descriptor kReportFd, for a machine-readable report
    // Our descriptors that the child keeps open (under other numbers), such
    // as a lock that must last as long as it; close-on-exec for every other child.
    std::vector<int> Inherited{};
};

// The child's number for the report pipe ("pipe:3" to ffmpeg).
inline constexpr int kReportFd = 3;

struct ExitStatus {
    bool Exited = false; // ended by exit (Code), otherwise killed by Signal
    int Code = 0;
    int Signal = 0;
    bool Succeeded() const { return Exited && Code == 0; }
};

class ChildProcess {
public:
    // Starts program (a path) with args. Throws EEncoderError naming it when
    // it cannot be executed. The child ignores SIGPIPE, so that it outlives
    // the readers of its pipes, and runs in a session of its own.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 ChildStreams streams);
    // Closes our ends. A child that still runs is neither ended nor waited for.
    ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Readable once the child has ended.
    int EndFd() const { return end_.Get(); }
    // Non-blocking read ends, or -1.
    int OutputFd() const { return output_.Get(); }
    int ErrorFd() const { return errors_.Get(); }
    int ReportFd() const { return report_.Get(); }

    // Writes to the child's standard input; false when it cannot take it.
    bool Write(std::string_view bytes);
    // Sends sig unless the child has been reaped; never reaches another process.
    bool Signal(int sig);
    // The status once the child has ended (and then it is reaped), else nothing.
    std::optional<ExitStatus> Reap();
    bool Reaped() const { return status_.has_value(); }

private:
    pid_t pid_ = -1;
    UniqueFd end_, input_, output_, errors_, report_;
    std::optional<ExitStatus> status_;
};

// Appends what fd holds now to out; false once it has reached its end (or failed).
bool ReadAvailable(int fd, std::string& out);

} // namespace vorlane::convert
