// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's start: a direct child without a shell, its end a descriptor.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/child_process.h"
#include "convert/encoder.h"
#include "convert/program_finder.h"
#include "convert/tests/encoder_texts.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;
using test::kWatchedFd;
using test::ScratchDir;

// Waits for the child's end through its descriptor, as the window's loop does.
ExitStatus AwaitEnd(ChildProcess& child) {
    // Polls the end descriptor for up to twenty seconds. poll returns 1 only once the descriptor
    // is readable, and only after that is Reap expected to hold a status, so a child that never
    // ends fails here instead of hanging the suite.
    pollfd p{child.EndFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20'000), 1) << "the end descriptor never became readable";
    const std::optional<ExitStatus> status = child.Reap();
    EXPECT_TRUE(status.has_value());
    // With no status, a default ExitStatus is returned so the test carries on to its own
    // expectations, which then fail, rather than stopping at an empty optional.
    return status.value_or(ExitStatus{});
}

void ExpectNoChildLeft() {
    int status = 0;
    errno = 0;
    // With WNOHANG, waitpid returns 0 for a running child and the pid for an unreaped one. It
    // fails with ECHILD only when this process has no child of any kind, so a leftover child,
    // running or zombie, fails these checks.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

std::string ReadAll(int fd) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // Each round waits up to ten seconds for data. The loop ends when none comes in that time or
    // when ReadAvailable returns false, so a writer that stays open without writing costs at most
    // ten seconds.
    while (::poll(&p, 1, 10'000) == 1 && ReadAvailable(fd, out)) {
    }
    return out;
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        // records_ is the folder the recording program writes its runs into, read back with
        // ReadRecords.
        records_ = dir_.Folder("records");
        // Without CLOEXEC on purpose: the start itself must keep it from the child.
        const int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        // dup2 puts /dev/null on kWatchedFd as a descriptor without CLOEXEC, which a plain exec
        // would pass on. Closing the original leaves only that number open, for tests to check
        // that the child did not get it.
        ASSERT_EQ(::dup2(fd, kWatchedFd), kWatchedFd);
        ::close(fd);
    }
    // Closed after each test so the watched number does not stay open past the fixture.
    void TearDown() override { ::close(kWatchedFd); }

    ScratchDir dir_;
    std::string records_;
};

TEST_F(Launch, EachArgumentArrivesIntactAndNoShellRuns) {
    const std::string program = dir_ / "ffmpeg";
    test::WriteRecordingStandIn(program, records_, "ffmpeg");
    const std::string marker = dir_ / "shell-ran";
    // Each path carries shell syntax that would create marker if any shell parsed it: quotes, a
    // semicolon, $( ), backticks, a newline and bytes that are not UTF-8. The third string mixes
    // ;, | and & in the same way.
    const ConversionRequest request{"/v/my \"clip\"; $(touch " + marker + ") `touch " + marker +
                                        "` \n\xe9\xff.flv",
                                    "/out dir/$HOME/' ; touch " + marker + " #/",
                                    "a;b|c&d",
                                    {false, true, false}};
    const Args args = EncoderArguments(request);
    ChildProcess child(program, args, {});
    EXPECT_TRUE(AwaitEnd(child).Succeeded());
    ExpectNoChildLeft();

    const auto got = test::ReadRecords(records_, "ffmpeg");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].arguments, args);
    // The record shows that the program did not inherit kWatchedFd, although SetUp opened it
    // without CLOEXEC, so the start itself keeps it from the child.
    EXPECT_FALSE(got[0].inheritedWatchedFd);
    // No marker file means none of the embedded commands ran, and the equal argument lists show
    // that no argument was split, joined or altered.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Launch, PipesReachTheChildOnTheirDescriptors) {
    const std::string program = dir_ / "echoes";
    // The script reads one line from stdin and echoes it to descriptors 1, 2 and 3, so the report
    // pipe is expected on 3. It then exits 7 to show that a nonzero code passes through.
    test::WriteScript(program, "read line\n"
                               "printf 'out:%s\\n' \"$line\"\n"
                               "printf 'err:%s\\n' \"$line\" >&2\n"
                               "printf 'report:%s\\n' \"$line\" >&3\n"
                               "exit 7\n");
    ChildProcess child(program, {},
                       {.input = true, .output = true, .errors = true, .report = true});
    // The script blocks on read until this line arrives, so it must be written before any output
    // pipe is read.
    ASSERT_TRUE(child.Write("hello\n"));
    EXPECT_EQ(ReadAll(child.OutputFd()), "out:hello\n");
    EXPECT_EQ(ReadAll(child.ErrorFd()), "err:hello\n");
    EXPECT_EQ(ReadAll(child.ReportFd()), "report:hello\n");
    const ExitStatus status = AwaitEnd(child);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 7);
    ExpectNoChildLeft();
}

TEST_F(Launch, ReturnsWhileTheChildRunsAndASignalEndsIt) {
    const std::string program = dir_ / "sleeper";
    test::WriteScript(program, "exec sleep 30\n");
    const auto before = std::chrono::steady_clock::now();
    ChildProcess child(program, {}, {});
    // The script sleeps thirty seconds, so finishing construction in under ten shows that the
    // start does not wait for the child's end.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // Reap does not block: while the child runs it yields nothing.
    EXPECT_FALSE(child.Reap().has_value());
    ASSERT_TRUE(child.Signal(SIGTERM));
    const ExitStatus status = AwaitEnd(child);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    // After Reap the pid is released and may be reused, so Signal must refuse rather than reach an
    // unrelated process.
    EXPECT_FALSE(child.Signal(SIGTERM)) << "a reaped child's number may belong to another";
    ExpectNoChildLeft();
}

TEST_F(Launch, ChildIgnoresSigpipeSoAGoneReaderDoesNotEndIt) {
    const std::string program = dir_ / "writer";
    const std::string done = dir_ / "done";
    // Writes after our read end has gone: EPIPE, not death.
    test::WriteScript(program, "sleep 0.3\nprintf x >&3\nprintf y >&2\n: > '" + done + "'\n");
    pid_t pid = -1;
    {
        // The child is destroyed at the closing brace, closing the errors and report read ends.
        // The script's 0.3 s sleep makes its writes to 3 and 2 come after that, and those writes
        // would kill it by SIGPIPE unless it ignores that signal.
        ChildProcess child(program, {}, {.errors = true, .report = true});
        pid = child.Pid();
    } // our read ends close here, as when the program ends
    int status = 0;
    // ChildProcess is gone, so the test reaps the pid itself; this also requires that destruction
    // neither reaped nor killed the child.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "killed by " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // done is created only after both writes, so its presence shows that the script ran to its
    // end.
    EXPECT_TRUE(std::filesystem::exists(done));
}

// The message of the failure that the start raises, or "" when it started.
std::string StartFailure(const std::string& program) {
    // A child that starts is destroyed at once at the end of the try block; only a throwing
    // constructor yields a message.
    try {
        ChildProcess child(program, {"-i", "x"}, {});
    } catch (const EEncoderError& e) {
        return e.what();
    }
    return "";
}

TEST_F(Launch, StartThatFailsIsReportedWithItsReason) {
    using test::WriteFile;
    const std::string garbage = dir_ / "garbage";
    const std::string noExecBit = dir_ / "no-exec-bit";
    const std::string lostInterpreter = dir_ / "lost-interpreter";
    // garbage carries the owner's exec bits but content that the kernel cannot run.
    WriteFile(garbage, "neither ELF nor script\n", std::filesystem::perms::owner_all);
    WriteFile(noExecBit, "#!/bin/sh\nexit 0\n");
    // A script whose interpreter path does not exist fails exec with ENOENT, the same as a missing
    // program, so this case expects kMissing.
    WriteFile(lostInterpreter, "#!" + dir_ / "nowhere/sh" + "\nexit 0\n",
              std::filesystem::perms::owner_all);

    const struct {
        std::string program;
        test::NotStartedReason reason;
    } cases[] = {
        {dir_ / "nowhere/ffmpeg", test::kMissing},
        {garbage, test::kNotAProgram},
        {noExecBit, test::kNoExecBit},
        {lostInterpreter, test::kMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartFailure(c.program), test::NotStartedText(c.program, c.reason));
        // A failed start must leave no child or zombie behind, which is checked after each case.
        ExpectNoChildLeft();
    }
}

// A supervised launch: the program writes its last argument, which takes the
// final name only when the program ends well or when we asked it to stop.
class Supervised : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        // written_ is the name the program writes under; final_ is where the file goes only when
        // it is placed.
        written_ = dir_ / ".out.abc123.part.mpg";
        final_ = dir_ / "out.mpg";
        // Created empty so that AwaitBegun can tell from its content when the program has started
        // writing.
        test::WriteFile(written_, "");
    }
    std::unique_ptr<ChildProcess> Start(const std::string& body, bool replace = true,
                                        ChildStreams streams = {}) {
        const std::string program = dir_ / "encoder";
        test::WriteScript(program, body);
        // The program receives written_ as its only argument, its $1. replace says whether an
        // existing final_ may be overwritten.
        return std::make_unique<ChildProcess>(program, Args{written_}, std::move(streams),
                                              WrittenFile{written_, final_, replace});
    }
    // Waits until the program has begun writing.
    void AwaitBegun() {
        // Checks every 25 ms, up to 400 times, which is about ten seconds.
        for (int i = 0; i < 400 && test::ReadFile(written_).empty(); ++i)
            ::usleep(25'000);
        ASSERT_FALSE(test::ReadFile(written_).empty());
    }
    // The program itself, the supervisor's one child.
    pid_t Encoder(pid_t supervisor) {
        // This /proc file lists the task's child pids separated by spaces. atoi reads the first
        // and yields 0 when the list is empty, which the callers reject with ASSERT_GT.
        const std::string children =
            test::ReadFile("/proc/" + std::to_string(supervisor) + "/task/" +
                           std::to_string(supervisor) + "/children");
        return static_cast<pid_t>(std::atoi(children.c_str()));
    }

    std::string written_, final_;
};

// Writes "begun", then on SIGTERM "stopped" and exits as ffmpeg does after a signal.
constexpr const char* kLingers = "trap 'printf stopped >> \"$1\"; exit 255' TERM\n"
                                 "printf begun > \"$1\"\n"
                                 "while :; do sleep 0.05; done\n";

TEST_F(Supervised, TheFileTakesItsNameOnlyWhenTheProgramEndsWell) {
    const struct {
        const char* body;
        bool replace, placed;
        int code;
    } cases[] = {
        {"printf new > \"$1\"; exit 0", true, true, 0},
        {"printf half > \"$1\"; exit 1", true, false, 1},
        // Asked not to replace: a file that appeared meanwhile stays, ours goes.
        {"printf new > \"$1\"; exit 0", false, false, kNotPlacedCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        test::WriteFile(final_, "old");
        test::WriteFile(written_, "");
        // In the third case replace is false, so the existing final_ stays and the status becomes
        // kNotPlacedCode even though the script exited 0.
        auto child = Start(c.body, c.replace);
        const ExitStatus status = AwaitEnd(*child);
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(test::ReadFile(final_), c.placed ? "new" : "old");
        // In every case the written file is gone afterwards, whether it was placed or removed.
        EXPECT_FALSE(std::filesystem::exists(written_));
        ExpectNoChildLeft();
    }
}

TEST_F(Supervised, AStopOursOrTheSessionsReachesTheProgramAndRemovesWhatItWrote) {
    // Ours through Signal (SIGKILL becomes a request that the supervisor
    // passes on), the session's as at logout straight to the supervisor.
    const struct {
        int sig;
        bool ours;
    } cases[] = {
        {SIGTERM, true}, {SIGKILL, true}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.ours ? " ours" : " from outside"));
        test::WriteFile(final_, "old");
        test::WriteFile(written_, "");
        auto child = Start(kLingers);
        AwaitBegun();
        // The program's pid is taken before the stop so that its end can be checked after the
        // supervisor has been reaped.
        const pid_t encoder = Encoder(child->Pid());
        if (c.ours)
            ASSERT_TRUE(child->Signal(c.sig));
        else
            ASSERT_EQ(::kill(child->Pid(), c.sig), 0);
        const ExitStatus status = AwaitEnd(*child);
        // kLingers traps only SIGTERM, on which it exits 255. SIGKILL and the untrapped SIGHUP and
        // SIGINT end the program by signal, and the supervisor reports that same signal.
        if (c.sig == SIGTERM) {
            // The program wrote its last words and ended as ffmpeg does after a signal.
            EXPECT_TRUE(status.exited);
            EXPECT_EQ(status.code, 255);
        } else {
            // The supervisor ends as the program did: killed.
            EXPECT_FALSE(status.exited);
            EXPECT_EQ(status.signal, c.sig);
        }
        EXPECT_EQ(test::ReadFile(final_), "old");
        EXPECT_FALSE(std::filesystem::exists(written_));
        // Signal 0 only tests whether the pid exists; failure here means the program is gone.
        EXPECT_NE(::kill(encoder, 0), 0);
        ExpectNoChildLeft();
    }
}

TEST_F(Supervised, TheFileTakesItsNameOnlyWithTheWholeLengthInTheReport) {
    constexpr std::int64_t kWhole = 10'000'000;
    const struct {
        const char* report;
        std::int64_t whole;
        int code;
    } cases[] = {
        {"out_time_us=9800000\nprogress=end\n", kWhole, 0},
        {"out_time_us=-5\nprogress=continue\nout_time_us=10100000\nprogress=end\n", kWhole, 0},
        {"out_time_us=6200000\nprogress=end\n", kWhole, kShortCode},
        {"out_time_us=N/A\nprogress=end\n", kWhole, kShortCode},
        {"out_time_us=10000000\nprogress=continue\n", kWhole, kShortCode},
        {"", kWhole, kShortCode},
        // A length that nobody knows is not checked.
        {"out_time_us=100\nprogress=end\n", 0, 0},
    };
    // A report of 9.8 s or 10.1 s out of 10 s followed by progress=end passes, even after an
    // earlier negative value. A report of 6.2 s, N/A, no progress=end or no report at all gives
    // kShortCode, and a whole length of 0 skips the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        // final_ is removed so that its existence after the run shows placement.
        std::filesystem::remove(final_);
        test::WriteFile(written_, "");
        const std::string program = dir_ / "encoder";
        test::WriteScript(program, std::string("printf new > \"$1\"\nprintf '") + c.report +
                                       "' >&3\nexit 0\n");
        // c.whole gives the expected length to the supervisor, which must compare it against the
        // report while still forwarding that report unchanged.
        ChildProcess child(program, Args{written_}, {.report = true},
                           WrittenFile{written_, final_, true, c.whole});
        // The report reaches us whole, through the supervisor.
        EXPECT_EQ(ReadAll(child.ReportFd()), c.report);
        const ExitStatus status = AwaitEnd(child);
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, c.code);
        // final_ exists exactly when the status code is 0.
        EXPECT_EQ(std::filesystem::exists(final_), c.code == 0);
        EXPECT_FALSE(std::filesystem::exists(written_));
        ExpectNoChildLeft();
    }
}

TEST_F(Supervised, AProgramDiesWithItsSupervisorKilledOutrightAndItsFileIsLeftToUs) {
    auto child = Start(kLingers);
    AwaitBegun();
    const pid_t encoder = Encoder(child->Pid());
    ASSERT_GT(encoder, 0);
    // The supervisor gets no chance to act on SIGKILL, so the program must still end, and written_
    // is left for the caller.
    ASSERT_EQ(::kill(child->Pid(), SIGKILL), 0);
    const ExitStatus status = AwaitEnd(*child);
    EXPECT_EQ(status.signal, SIGKILL);
    // Not our child: gone, or a zombie until its new parent reaps it.
    bool gone = false;
    // Checks up to 2000 times at 10 ms intervals, about twenty seconds.
    for (int i = 0; i < 2000 && !gone; ++i) {
        const std::string stat = test::ReadFile("/proc/" + std::to_string(encoder) + "/stat");
        // In /proc/<pid>/stat the state letter follows the closing parenthesis of the command
        // name, so ") Z " marks a zombie. An empty read means the pid no longer exists.
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        if (!gone)
            ::usleep(10'000);
    }
    EXPECT_TRUE(gone) << "the program runs on";
    EXPECT_TRUE(std::filesystem::exists(written_));
    EXPECT_FALSE(std::filesystem::exists(final_));
}

TEST_F(Supervised, AProgramKilledFromOutsideLeavesNothingAndTheOldFileStays) {
    test::WriteFile(final_, "old");
    auto child = Start(kLingers);
    AwaitBegun();
    const pid_t encoder = Encoder(child->Pid());
    ASSERT_GT(encoder, 0);
    // The program itself, not the supervisor, is killed. The supervisor then ends with the same
    // signal, removes written_ and leaves final_ as it was.
    ASSERT_EQ(::kill(encoder, SIGKILL), 0);
    const ExitStatus status = AwaitEnd(*child);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_EQ(test::ReadFile(final_), "old");
    EXPECT_FALSE(std::filesystem::exists(written_));
}

TEST_F(Supervised, StreamsAndInheritedDescriptorsReachTheProgram) {
    const std::string locked = dir_ / "source.flv";
    test::WriteFile(locked, "");
    // Opened with O_CLOEXEC so that the file can reach the program only through inherited.
    const posix::UniqueFd lock(::open(locked.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock.Valid());
    // The script writes descriptor 4's link target to $1, and exits 3 if descriptor 5 is open or 4
    // if kWatchedFd is. After descriptors 0 to 3, the one inherited file is thus expected on 4 and
    // nothing beyond it.
    auto child =
        Start("read line\n"
              "printf 'err:%s\\n' \"$line\" >&2\n"
              "printf 'report:%s\\n' \"$line\" >&3\n"
              "readlink /proc/$$/fd/4 > \"$1\"\n"
              "[ -e /proc/$$/fd/5 ] && exit 3\n"
              "[ -e /proc/$$/fd/" +
                  std::to_string(kWatchedFd) + " ] && exit 4\nexit 0\n",
              true, {.input = true, .errors = true, .report = true, .inherited = {lock.Get()}});
    ASSERT_TRUE(child->Write("hello\n"));
    EXPECT_EQ(ReadAll(child->ErrorFd()), "err:hello\n");
    EXPECT_EQ(ReadAll(child->ReportFd()), "report:hello\n");
    const ExitStatus status = AwaitEnd(*child);
    // The code is printed on failure to tell which check failed, 3 or 4.
    EXPECT_TRUE(status.Succeeded()) << status.code;
    // final_ holds the readlink output, the lock's path and a newline, and it is present because
    // the exit was 0 and the file was placed.
    EXPECT_EQ(test::ReadFile(final_), locked + "\n");
}

TEST_F(Supervised, AProgramThatCannotStartIsReportedAndLeavesNothing) {
    const std::string garbage = dir_ / "garbage";
    test::WriteFile(garbage, "neither ELF nor script\n", std::filesystem::perms::owner_all);
    try {
        // Starting with a WrittenFile must fail with the same text as a start without one.
        ChildProcess child(garbage, {}, {}, WrittenFile{written_, final_, true});
        ADD_FAILURE() << "started";
    } catch (const EEncoderError& e) {
        EXPECT_EQ(e.what(), test::NotStartedText(garbage, test::kNotAProgram));
    }
    // written_, created empty by SetUp, is removed on the failed start, and final_ never appears.
    EXPECT_FALSE(std::filesystem::exists(written_));
    EXPECT_FALSE(std::filesystem::exists(final_));
    ExpectNoChildLeft();
}

} // namespace
} // namespace vorlane::convert
