// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A TStream that keeps nothing of a body but its length and its last bytes:
// bodies of gigabytes without the memory or the disk for them.

#include <algorithm>
#include <cstdint>
#include <string>

#include "download/http/stream.h"

namespace vorlane::test {

class DiscardStream : public http::TStream {
public:
    static constexpr std::size_t kTail = 64;

    void Write(const char* data, std::size_t size) override {
        position_ += static_cast<std::int64_t>(size);
        size_ = std::max(size_, position_);
        tail_.append(data + size - std::min(size, kTail), std::min(size, kTail));
        if (tail_.size() > kTail)
            tail_.erase(0, tail_.size() - kTail);
    }
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t p) override { position_ = p; }
    void SetSize(std::int64_t size) override {
        size_ = size;
        position_ = std::min(position_, size_);
    }

    std::int64_t Size() const { return size_; }
    // The last bytes written, at most kTail of them.
    const std::string& Tail() const { return tail_; }

private:
    std::int64_t position_ = 0, size_ = 0;
    std::string tail_;
};

} // namespace vorlane::test
