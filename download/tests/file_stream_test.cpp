// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/file_stream.h"

#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::download {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"vorlane-fs"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(FileStreamTest, ExistingFileIsEmptiedOnlyByTheFirstByte) {
    const auto path = dir_ / "clip.flv";
    const std::string old = "old content that must go";
    test::WriteFile(path, old);
    {
        TFileStream stream(path.string());
        // What a transfer that brings nothing does to its stream.
        stream.SetPosition(0);
        stream.SetSize(0);
        stream.Write("", 0);
        EXPECT_EQ(test::ReadFile(path), old) << "no byte came: the file is as it was";
        EXPECT_EQ(stream.Written(), 0);
        stream.Write("abcdef", 6);
        EXPECT_EQ(stream.Position(), 6);
        EXPECT_EQ(stream.Written(), 6);
        stream.SetPosition(0);
        stream.SetSize(0);
        EXPECT_EQ(fs::file_size(path), 0u) << "once taken over, a cut is a cut";
        stream.Write("xyz", 3);
        stream.Write(std::string(3, '\0').data(), 3);
    }
    EXPECT_EQ(test::ReadFile(path), std::string("xyz\0\0\0", 6));

    // A stream that is only given a length is taken over too.
    test::WriteFile(path, old);
    {
        TFileStream stream(path.string());
        stream.SetSize(4);
        EXPECT_EQ(stream.Written(), 4);
    }
    EXPECT_EQ(test::ReadFile(path), std::string(4, '\0'));
}

TEST_F(FileStreamTest, NewFileIsCreatedAtOnce) {
    const auto path = dir_ / "new.flv";
    TFileStream stream(path.string());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(FileStreamTest, LockedWhileOpenFreeAfterwards) {
    const auto path = dir_ / "clip.flv";
    {
        TFileStream first(path.string());
        first.Write("kept", 4);
        EXPECT_THROW(TFileStream second(path.string()), EFCreateError);
        EXPECT_EQ(test::ReadFile(path), "kept")
            << "a failed second opening must not empty the file";
        const int other = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << "other programs see the file taken";
        ::close(other);
    }
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
    ::close(other);
}

TEST_F(FileStreamTest, FileLockedByAnotherHolderIsLeftAsItWas) {
    const auto path = dir_ / "busy.flv";
    test::WriteFile(path, "someone else's bytes");
    const int holder = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_THROW(TFileStream stream(path.string()), EFCreateError);
    ::close(holder);
    EXPECT_EQ(test::ReadFile(path), "someone else's bytes");
}

TEST_F(FileStreamTest, UnopenablePathsRaiseCreateError) {
    EXPECT_THROW(TFileStream((dir_ / "missing" / "clip.flv").string()), EFCreateError);
    EXPECT_THROW(TFileStream(dir_.string()), EFCreateError);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// What is no regular file is refused at once, without waiting for a pipe's
// other end or writing to a device, and says what it is.
TEST_F(FileStreamTest, WhatIsNoRegularFileIsRefusedAndNamed) {
    const auto fifo = dir_ / "pipe.flv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    fs::create_symlink(fifo, dir_ / "link-to-pipe.flv");
    const std::pair<fs::path, unsigned> cases[] = {
        {fifo, S_IFIFO}, {dir_ / "link-to-pipe.flv", S_IFIFO}, {"/dev/null", S_IFCHR}};
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path.string());
        try {
            TFileStream stream(path.string());
            ADD_FAILURE() << "opened";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.FileType, type);
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace
} // namespace vorlane::download
