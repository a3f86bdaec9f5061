// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/program_finder.h"

namespace vorlane::convert {

namespace {

[[noreturn]] void ThrowNotStarted(const std::string& file, int error) {
    throw EEncoderError(NotStartedText(file, error));
}

struct Pipe {
    posix::UniqueFd readEnd, writeEnd;
};

Pipe MakePipe(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ThrowNotStarted(program, errno);
    return {posix::UniqueFd(fds[0]), posix::UniqueFd(fds[1])};
}

// Straight system calls: glibc 2.36's header declares its wrappers without C linkage.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// In the child, async-signal-safe: the errno of a failed step goes to the
// start report, whose end (close-on-exec) tells the parent that exec worked.
[[noreturn]] void FailInChild(int report, int error) {
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// Moves fd above the descriptors that the child sets up, so that no dup2 onto
// 0..kReportFd can overwrite it before it is used.
int Lift(int fd, int report) {
    if (fd < 0)
        return fd;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 16);
    if (lifted < 0)
        FailInChild(report, errno);
    return lifted;
}

// The supervisor's side. Its handler reads gEncoder, which is set while the
// signals are blocked; the encoder is reaped only once they are blocked again,
// so a late signal never reaches a reused number.
pid_t gEncoder = -1;
volatile sig_atomic_t gStopAsked = 0;
// What the supervisor takes for SIGKILL, which it could not pass on.
constexpr int kKillRequest = SIGUSR1;
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, kKillRequest};

void PassOn(int sig) {
    const int saved = errno;
    gStopAsked = 1;
    if (gEncoder > 0)
        ::kill(gEncoder, sig == kKillRequest ? SIGKILL : sig);
    errno = saved;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kPassedOn)
        ::sigaction(sig, &action, nullptr);
}

bool HasBytes(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_size > 0;
}

// Written takes Final's name; without replace, a file that appeared at Final meanwhile stays.
bool PutInPlace(const char* written, const char* final, bool replace) {
    if (replace)
        return ::rename(written, final) == 0;
    if (::syscall(SYS_renameat2, AT_FDCWD, written, AT_FDCWD, final, RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: the check and the rename are not one step there.
    return (errno == EINVAL || errno == ENOSYS) && ::access(final, F_OK) != 0 &&
           ::rename(written, final) == 0;
}

// The position that the program's report gave in its "progress=end" block,
// read line by line without allocating (async-signal-safe).
class ReportWatch {
public:
    void Feed(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != '\n') {
                if (used_ < sizeof line_)
                    line_[used_] = bytes[i];
                ++used_;
                continue;
            }
            if (used_ <= sizeof line_)
                Line(std::string_view(line_, used_));
            used_ = 0;
        }
    }
    // Out_time_us of the end block, when the program gave one.
    bool Ended(std::int64_t& reached) const {
        reached = endUs_;
        return ended_ && endKnown_;
    }

private:
    void Line(std::string_view line) {
        constexpr std::string_view kOutTime = "out_time_us=";
        if (line.starts_with(kOutTime)) {
            outKnown_ = Number(line.substr(kOutTime.size()), outUs_);
        } else if (line == "progress=end") {
            ended_ = true;
            endKnown_ = outKnown_;
            endUs_ = outUs_;
        } else if (line.starts_with("progress=")) {
            outKnown_ = false;
        }
    }
    // A decimal, maybe negative; "N/A" is no number.
    static bool Number(std::string_view digits, std::int64_t& value) {
        const bool negative = digits.starts_with('-');
        if (negative)
            digits.remove_prefix(1);
        if (digits.empty() || digits.size() > 18)
            return false;
        value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (negative)
            value = -value;
        return true;
    }

    char line_[128];
    std::size_t used_ = 0;
    bool outKnown_ = false, ended_ = false, endKnown_ = false;
    std::int64_t outUs_ = 0, endUs_ = 0;
};

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Passes the program's report on to us (while we read it) and watches it.
void Relay(int fromProgram, int toUs, ReportWatch& watch) {
    char buffer[4096];
    bool passing = toUs >= 0;
    for (;;) {
        const ssize_t n = ::read(fromProgram, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        watch.Feed(buffer, static_cast<std::size_t>(n));
        if (passing)
            passing = WriteAll(toUs, buffer, static_cast<std::size_t>(n));
    }
}

// In the forked child, async-signal-safe calls only: runs the program as its
// own child, then renames or removes its file and ends as the program ended.
// With report, the program's report reaches us through a pipe of its own.
[[noreturn]] void Supervise(char* const* argv, const WrittenFile& file, bool report,
                            int startReport) {
    sigset_t passed;
    ::sigemptyset(&passed);
    for (const int sig : kPassedOn)
        ::sigaddset(&passed, sig);
    ::sigprocmask(SIG_BLOCK, &passed, nullptr);
    SetHandlers(PassOn);
    int fromProgram = -1, toSupervisor = -1;
    if (report) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            FailInChild(startReport, errno);
        fromProgram = Lift(fds[0], startReport);
        toSupervisor = Lift(fds[1], startReport);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    const pid_t supervisor = ::getpid();
    // Not fork(): its atfork handlers may wait for locks of threads that are not here.
    const pid_t encoder = ::_Fork();
    if (encoder < 0)
        FailInChild(startReport, errno);
    if (encoder == 0) {
        SetHandlers(SIG_DFL);
        // It dies with its supervisor, even one killed outright: nobody else
        // would remove its file, and it must not go on writing.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != supervisor)
            ::_exit(127);
        if (toSupervisor >= 0 && ::dup2(toSupervisor, kReportFd) < 0)
            FailInChild(startReport, errno);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv);
        FailInChild(startReport, errno);
    }
    gEncoder = encoder;
    // The supervisor needs no descriptor but the report's, and its copies
    // would keep the pipes open past the encoder's end (the start report's
    // one ends at its exec).
    if (report) {
        ::close_range(0, kReportFd - 1, 0);
        ::close_range(kReportFd + 1, static_cast<unsigned>(fromProgram) - 1, 0);
        ::close_range(static_cast<unsigned>(fromProgram) + 1, ~0U, 0);
    } else {
        ::close_range(0, ~0U, 0);
    }
    ::sigprocmask(SIG_UNBLOCK, &passed, nullptr);
    ReportWatch watch;
    if (report) {
        Relay(fromProgram, kReportFd, watch);
        ::close(fromProgram);
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(encoder), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            ::_exit(127);
    ::sigprocmask(SIG_BLOCK, &passed, nullptr);
    int status = 0;
    while (::waitpid(encoder, &status, 0) < 0 && errno == EINTR) {
    }
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::int64_t reached = 0;
    const bool whole =
        succeeded && (file.wholeUs <= 0 || !report ||
                      (watch.Ended(reached) && ReachesLength(reached, file.wholeUs)));
    // A stop, ours or the session's, keeps nothing: what was written is short.
    // An empty file is never left, whose name would only ask "replace?" next time.
    if (whole && gStopAsked == 0 && HasBytes(file.written.c_str())) {
        if (!PutInPlace(file.written.c_str(), file.finalName.c_str(), file.replace)) {
            ::unlink(file.written.c_str());
            ::_exit(kNotPlacedCode);
        }
    } else {
        ::unlink(file.written.c_str());
        if (succeeded && !whole)
            ::_exit(kShortCode);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(sig, &standard, nullptr);
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
    ::_exit(WEXITSTATUS(status));
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           ChildStreams streams) {
    Launch(program, args, streams, nullptr);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           ChildStreams streams, const WrittenFile& file) {
    Launch(program, args, streams, &file);
    supervised_ = true;
}

void ChildProcess::Launch(const std::string& program, const std::vector<std::string>& args,
                          const ChildStreams& streams, const WrittenFile* file) {
    // Everything the child needs is built here: after fork only
    // async-signal-safe calls are allowed, and the window has threads.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const posix::UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull.Valid())
        ThrowNotStarted(program, errno);
    Pipe start = MakePipe(program);
    Pipe input, output, errors, report;
    if (streams.input)
        input = MakePipe(program);
    if (streams.output)
        output = MakePipe(program);
    if (streams.errors)
        errors = MakePipe(program);
    if (streams.report)
        report = MakePipe(program);
    const int childIn = streams.input ? input.readEnd.Get() : devnull.Get();
    const int childOut = streams.output ? output.writeEnd.Get() : devnull.Get();
    const int childErr = streams.errors ? errors.writeEnd.Get() : devnull.Get();
    const int childReport = streams.report ? report.writeEnd.Get() : -1;
    const int startFd = start.writeEnd.Get();
    const std::vector<int>& inherited = streams.inherited;
    std::vector<int> lifted(inherited.size(), -1); // filled in the child, before exec

    const pid_t pid = ::fork();
    if (pid < 0)
        ThrowNotStarted(program, errno);
    if (pid == 0) {
        const int reportTo = Lift(startFd, startFd);
        const int from[] = {Lift(childIn, reportTo), Lift(childOut, reportTo),
                            Lift(childErr, reportTo), Lift(childReport, reportTo)};
        for (std::size_t i = 0; i < inherited.size(); ++i)
            lifted[i] = Lift(inherited[i], reportTo);
        for (int target = 0; target <= kReportFd; ++target)
            if (from[target] >= 0 && ::dup2(from[target], target) < 0)
                FailInChild(reportTo, errno);
        const int firstFree = kReportFd + 1 + static_cast<int>(inherited.size());
        for (int target = kReportFd + 1; target < firstFree; ++target)
            if (::dup2(lifted[static_cast<std::size_t>(target - kReportFd - 1)], target) < 0)
                FailInChild(reportTo, errno);
        // Every other descriptor goes at exec, the start report with them.
        ::close_range(static_cast<unsigned>(firstFree), ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A reader that has gone must not end the encoder: writes fail with EPIPE instead.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        // Its own session: a signal to the program's terminal is not for the encoder.
        ::setsid();
        if (file != nullptr)
            Supervise(argv.data(), *file, streams.report, reportTo);
        ::execv(argv[0], argv.data());
        FailInChild(reportTo, errno);
    }

    start.writeEnd.Reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(start.readEnd.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        // The child has written its errno and is exiting: this wait is short.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ThrowNotStarted(program, error);
    }
    // Our child and not yet reaped, so the number cannot have been reused.
    end_.Reset(PidfdOpen(pid));
    if (!end_.Valid()) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ThrowNotStarted(program, openError);
    }
    pid_ = pid;
    input_ = std::move(input.writeEnd);
    output_ = std::move(output.readEnd);
    errors_ = std::move(errors.readEnd);
    report_ = std::move(report.readEnd);
    for (const posix::UniqueFd* fd : {&input_, &output_, &errors_, &report_})
        if (fd->Valid())
            SetNonBlocking(fd->Get());
}

bool ChildProcess::Write(std::string_view bytes) {
    if (!input_.Valid())
        return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_.Get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ChildProcess::Signal(int sig) {
    if (supervised_ && sig == SIGKILL)
        sig = kKillRequest;
    return !Reaped() && PidfdSendSignal(end_.Get(), sig) == 0;
}

std::optional<ExitStatus> ChildProcess::Reap() {
    if (status_)
        return status_;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(end_.Get()), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    ExitStatus status;
    status.exited = info.si_code == CLD_EXITED;
    status.code = status.exited ? info.si_status : 0;
    status.signal = status.exited ? 0 : info.si_status;
    status_ = status;
    return status_;
}

bool ReadAvailable(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

} // namespace vorlane::convert
