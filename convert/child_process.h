// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program started as our direct child, without a shell: its end is a
// descriptor that the window's loop watches (a pidfd), never a wait.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "posix/unique_fd.h"

namespace vorlane::convert {

// Which of the child's streams reach us through a pipe; the others are /dev/null.
struct ChildStreams {
    bool input = false;  // its standard input, written with Write
    bool output = false; // its standard output
    bool errors = false; // its standard error
    bool report = false; // descriptor kReportFd, for a machine-readable report
    // Further descriptors that the child keeps, as kReportFd + 1, + 2, ... in this order.
    std::vector<int> inherited = {};
};

// A child that writes one file under a name of its own, put in place only
// when it ends well, with the whole length, and the file is not empty. A
// small supervisor, forked from us, runs the program as its own child, waits
// for it, renames or removes the file and ends as the program did; so this
// holds also after we have gone. A stop, whoever sends it, removes the file.
struct WrittenFile {
    std::string written;   // the name the program writes to; it exists already
    std::string finalName; // the name it takes
    bool replace = false;  // a file at finalName is replaced; otherwise it stays and written goes
    // The length that the program's own report (ffmpeg's -progress on
    // kReportFd, out_time_us of its "progress=end" block) must reach; 0: not checked.
    std::int64_t wholeUs = 0;
};

// How a supervisor ends when the file could not take its name (the program ended well).
inline constexpr int kNotPlacedCode = 125;
// How it ends when the program ended well but its report fell short of
// wholeUs (or gave no length): the file was removed.
inline constexpr int kShortCode = 124;

// Whether producedUs of output is the whole of wholeUs: short by at most
// 0.5 s or 2 %. Async-signal-safe.
constexpr bool ReachesLength(std::int64_t producedUs, std::int64_t wholeUs) {
    const std::int64_t slack = wholeUs / 50 > 500000 ? wholeUs / 50 : 500000;
    return producedUs >= wholeUs - slack;
}

// The child's number for the report pipe ("pipe:3" to ffmpeg).
inline constexpr int kReportFd = 3;

struct ExitStatus {
    bool exited = false; // ended by exit (code), otherwise killed by signal
    int code = 0;
    int signal = 0;
    bool Succeeded() const { return exited && code == 0; }
};

class ChildProcess {
public:
    // Starts program (a path) with args. Throws EEncoderError naming it when
    // it cannot be executed. The child ignores SIGPIPE, so that it outlives
    // the readers of its pipes, and runs in a session of its own.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 ChildStreams streams);
    // The same, supervised for file: Pid() is the supervisor's, the streams
    // and inherited reach the program (the report through the supervisor,
    // which reads it too), and a signal reaches it through the supervisor
    // (SIGKILL too). The program dies with its supervisor, even one killed
    // outright, whose file is then left for us to remove.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 ChildStreams streams, const WrittenFile& file);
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
    void Launch(const std::string& program, const std::vector<std::string>& args,
                const ChildStreams& streams, const WrittenFile* file);

    pid_t pid_ = -1;
    bool supervised_ = false;
    posix::UniqueFd end_, input_, output_, errors_, report_;
    std::optional<ExitStatus> status_;
};

// Appends what fd holds now to out; false once it has reached its end (or failed).
bool ReadAvailable(int fd, std::string& out);

} // namespace vorlane::convert
