// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The streams a body is written to, so that one test runs on each receive
// path: memory (the copying path), a file (through the pipe, with no copy in
// user space) and a file that takes no pipe (the copying path into a file).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download/file_stream.h"
#include "download/http/tests/memory_stream.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace vorlane::test {

enum class StreamKind { Memory, File, FileCopying };

inline std::string KindName(const ::testing::TestParamInfo<StreamKind>& info) {
    switch (info.param) {
    case StreamKind::Memory:
        return "Memory";
    case StreamKind::File:
        return "File";
    case StreamKind::FileCopying:
        return "FileCopying";
    }
    return "Unknown";
}

inline const auto kEveryStreamKind =
    ::testing::Values(StreamKind::Memory, StreamKind::File, StreamKind::FileCopying);

class BodyStream : public http::TStream {
public:
    explicit BodyStream(StreamKind kind) : kind_(kind) {
        if (kind_ == StreamKind::Memory)
            return;
        folder_ = std::make_unique<ScratchDir>("vorlane-body");
        path_ = *folder_ / "body";
        file_ = std::make_unique<download::TFileStream>(path_);
    }
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    void Write(const char* data, std::size_t size) override {
        ++writes;
        file_ ? file_->Write(data, size) : memory_.Write(data, size);
    }
    std::int64_t Position() const override {
        return file_ ? file_->Position() : memory_.Position();
    }
    void SetPosition(std::int64_t p) override {
        file_ ? file_->SetPosition(p) : memory_.SetPosition(p);
    }
    void SetSize(std::int64_t size) override {
        file_ ? file_->SetSize(size) : memory_.SetSize(size);
    }
    bool AcceptsPipe() const override { return kind_ == StreamKind::File; }
    std::size_t WriteFromPipe(int pipe, std::size_t size) override {
        ++writes;
        ++piped;
        return file_->WriteFromPipe(pipe, size);
    }

    // What the stream holds, read back from the file for the file kinds.
    std::string Data() const { return file_ ? ReadFile(path_) : memory_.Data(); }

    int writes = 0; // every Write and WriteFromPipe
    int piped = 0;  // the WriteFromPipe calls alone

private:
    StreamKind kind_;
    MemoryStream memory_;
    // Declared before the file, so that the file is closed before its folder goes.
    std::unique_ptr<ScratchDir> folder_;
    std::string path_;
    std::unique_ptr<download::TFileStream> file_;
};

} // namespace vorlane::test
