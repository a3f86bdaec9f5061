// The encoder's start: a direct child without a shell, its end a descriptor.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/child_process.h"
#include "convert/encoder.h"
#include "convert/tests/encoder_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;
using test::kWatchedFd;
using test::ScratchDir;

// Waits for the child's end through its descriptor, as the window's loop does.
ExitStatus AwaitEnd(ChildProcess& child) {
    pollfd p{child.EndFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20'000), 1) << "the end descriptor never became readable";
    const std::optional<ExitStatus> status = child.Reap();
    EXPECT_TRUE(status.has_value());
    return status.value_or(ExitStatus{});
}

void ExpectNoChildLeft() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

std::string ReadAll(int fd) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10'000) == 1 && ReadAvailable(fd, out)) {
    }
    return out;
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        records_ = dir_.Folder("records");
        // Without CLOEXEC on purpose: the start itself must keep it from the child.
        const int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, kWatchedFd), kWatchedFd);
        ::close(fd);
    }
    void TearDown() override { ::close(kWatchedFd); }

    ScratchDir dir_;
    std::string records_;
};

TEST_F(Launch, EachArgumentArrivesIntactAndNoShellRuns) {
    const std::string program = dir_ / "ffmpeg";
    test::WriteRecordingStandIn(program, records_, "ffmpeg");
    const std::string marker = dir_ / "shell-ran";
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
    EXPECT_EQ(got[0].Arguments, args);
    EXPECT_FALSE(got[0].InheritedWatchedFd);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Launch, PipesReachTheChildOnTheirDescriptors) {
    const std::string program = dir_ / "echoes";
    test::WriteScript(program, "read line\n"
                               "printf 'out:%s\\n' \"$line\"\n"
                               "printf 'err:%s\\n' \"$line\" >&2\n"
                               "printf 'report:%s\\n' \"$line\" >&3\n"
                               "exit 7\n");
    ChildProcess child(program, {},
                       {.Input = true, .Output = true, .Errors = true, .Report = true});
    ASSERT_TRUE(child.Write("hello\n"));
    EXPECT_EQ(ReadAll(child.OutputFd()), "out:hello\n");
    EXPECT_EQ(ReadAll(child.ErrorFd()), "err:hello\n");
    EXPECT_EQ(ReadAll(child.ReportFd()), "report:hello\n");
    const ExitStatus status = AwaitEnd(child);
    EXPECT_TRUE(status.Exited);
    EXPECT_EQ(status.Code, 7);
    ExpectNoChildLeft();
}

TEST_F(Launch, ReturnsWhileTheChildRunsAndASignalEndsIt) {
    const std::string program = dir_ / "sleeper";
    test::WriteScript(program, "exec sleep 30\n");
    const auto before = std::chrono::steady_clock::now();
    ChildProcess child(program, {}, {});
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(child.Reap().has_value());
    ASSERT_TRUE(child.Signal(SIGTERM));
    const ExitStatus status = AwaitEnd(child);
    EXPECT_FALSE(status.Exited);
    EXPECT_EQ(status.Signal, SIGTERM);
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
        ChildProcess child(program, {}, {.Errors = true, .Report = true});
        pid = child.Pid();
    } // our read ends close here, as when the program ends
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "killed by " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_TRUE(std::filesystem::exists(done));
}

// The message of the failure that the start raises, or "" when it started.
std::string StartFailure(const std::string& program) {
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
    WriteFile(garbage, "neither ELF nor script\n", std::filesystem::perms::owner_all);
    WriteFile(noExecBit, "#!/bin/sh\nexit 0\n");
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
        ExpectNoChildLeft();
    }
}

} // namespace
} // namespace vorlane::convert
