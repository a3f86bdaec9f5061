// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A TStream over a string, for tests.

#include <algorithm>
#include <string>

#include "download/http/stream.h"

namespace vorlane::test {

class MemoryStream : public http::TStream {
public:
    // Writes at the current position, overwriting in place and growing the string where needed;
    // after SetPosition past the end, the gap is filled with zero bytes by the resize: with data
    // "abc" and position 5, writing "xy" leaves 7 bytes, of which bytes 3 and 4 are zero.
    void Write(const char* data, std::size_t size) override {
        if (data_.size() < position_ + size)
            data_.resize(position_ + size);
        std::copy(data, data + size, data_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += size;
        ++writes;
    }
    std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
    void SetPosition(std::int64_t p) override { position_ = static_cast<std::size_t>(p); }
    // Truncating pulls the position back to the new end, so the next Write appends there.
    void SetSize(std::int64_t size) override {
        data_.resize(static_cast<std::size_t>(size));
        position_ = std::min(position_, data_.size());
    }
    const std::string& Data() const { return data_; }

    // Counts the Write calls.
    int writes = 0;

private:
    std::string data_;
    std::size_t position_ = 0;
};

} // namespace vorlane::test
