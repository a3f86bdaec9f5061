// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/flv_facts.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "posix/unique_fd.h"

namespace vorlane::convert {

namespace {

// Fewer frames than this do not show a rate for certain.
constexpr std::size_t kMinFrames = 10;
// Metadata nested deeper than this is not a file of any real muxer.
constexpr int kMaxDepth = 16;

enum TagType : std::uint8_t { kAudioTag = 8, kVideoTag = 9, kScriptTag = 18 };
enum VideoCodec : int { kSorenson = 2, kScreen = 3, kAvc = 7, kScreen2 = 6 };

// Big-endian reads over a span that fail, once and for good, past its end.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    bool Ok() const { return ok_; }
    std::size_t Left() const { return ok_ ? data_.size() - at_ : 0; }
    std::string_view Rest() const { return ok_ ? data_.substr(at_) : std::string_view{}; }

    std::uint64_t Read(std::size_t count) {
        if (!Take(count))
            return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value << 8 | static_cast<std::uint8_t>(data_[at_ - count + i]);
        return value;
    }
    std::string_view Text(std::size_t count) {
        return Take(count) ? data_.substr(at_ - count, count) : std::string_view{};
    }
    double Double() { return std::bit_cast<double>(Read(8)); }
    void Skip(std::size_t count) { Take(count); }

private:
    bool Take(std::size_t count) {
        if (!ok_ || count > data_.size() - at_)
            return ok_ = false;
        at_ += count;
        return true;
    }

    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Bits, most significant first, with the Exp-Golomb codes of H.264.
class Bits {
public:
    explicit Bits(std::string_view data) : data_(data) {}

    bool Ok() const { return ok_; }
    std::uint32_t Read(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= data_.size() * 8) {
                ok_ = false;
                return 0;
            }
            const auto byte = static_cast<std::uint8_t>(data_[at_ / 8]);
            value = value << 1 | ((byte >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }
    std::uint32_t Unsigned() {
        int zeros = 0;
        while (ok_ && Read(1) == 0)
            if (++zeros > 31)
                ok_ = false;
        return ok_ ? (1u << zeros) - 1 + Read(zeros) : 0;
    }
    std::int32_t Signed() {
        const std::uint32_t code = Unsigned();
        return code % 2 == 1 ? static_cast<std::int32_t>(code / 2 + 1)
                             : -static_cast<std::int32_t>(code / 2);
    }

private:
    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct Picture {
    int width = 0, height = 0;
    friend bool operator==(const Picture&, const Picture&) = default;
};

// Sorenson H.263: the picture start code, a version, a time reference, then the size.
std::optional<Picture> SorensonPicture(std::string_view frame) {
    Bits bits(frame);
    if (bits.Read(17) != 1 || bits.Read(5) > 1)
        return std::nullopt;
    bits.Read(8);
    static constexpr Picture kSizes[] = {{0, 0},    {0, 0},     {352, 288}, {176, 144},
                                         {128, 96}, {320, 240}, {160, 120}};
    const std::uint32_t code = bits.Read(3);
    Picture picture;
    if (code == 0 || code == 1) {
        const int width = code == 0 ? 8 : 16;
        picture.width = static_cast<int>(bits.Read(width));
        picture.height = static_cast<int>(bits.Read(width));
    } else if (code < std::size(kSizes)) {
        picture = kSizes[code];
    }
    if (!bits.Ok() || picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    return picture;
}

// Screen video (both versions): block and image sizes in the first four bytes.
std::optional<Picture> ScreenPicture(std::string_view frame) {
    Bits bits(frame);
    bits.Read(4);
    const auto width = static_cast<int>(bits.Read(12));
    bits.Read(4);
    const auto height = static_cast<int>(bits.Read(12));
    if (!bits.Ok() || width <= 0 || height <= 0)
        return std::nullopt;
    return Picture{width, height};
}

// An H.264 NAL unit's payload without its emulation prevention bytes.
std::string Unescaped(std::string_view nal) {
    std::string out;
    int zeros = 0;
    for (const char c : nal) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        out.push_back(c);
    }
    return out;
}

void SkipScalingList(Bits& bits, int size) {
    std::int32_t last = 8, next = 8;
    for (int j = 0; j < size && bits.Ok(); ++j) {
        if (next != 0)
            next = (last + bits.Signed() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// The cropped picture of an H.264 sequence parameter set.
std::optional<Picture> SequencePicture(std::string_view nal) {
    if (nal.empty() || (static_cast<std::uint8_t>(nal[0]) & 0x1f) != 7)
        return std::nullopt;
    const std::string rbsp = Unescaped(nal.substr(1));
    Bits bits(rbsp);
    const std::uint32_t profile = bits.Read(8);
    bits.Read(16); // constraints and level
    bits.Unsigned();
    std::uint32_t chroma = 1;
    bool separatePlanes = false;
    static constexpr std::uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                                      118, 128, 138, 139, 134, 135};
    if (std::ranges::find(kHighProfiles, profile) != std::end(kHighProfiles)) {
        chroma = bits.Unsigned();
        if (chroma > 3)
            return std::nullopt;
        if (chroma == 3)
            separatePlanes = bits.Read(1) == 1;
        bits.Unsigned(); // luma depth
        bits.Unsigned(); // chroma depth
        bits.Read(1);
        if (bits.Read(1) == 1)
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (bits.Read(1) == 1)
                    SkipScalingList(bits, i < 6 ? 16 : 64);
    }
    bits.Unsigned(); // frame number's size
    const std::uint32_t orderType = bits.Unsigned();
    if (orderType == 0) {
        bits.Unsigned();
    } else if (orderType == 1) {
        bits.Read(1);
        bits.Signed();
        bits.Signed();
        const std::uint32_t cycle = bits.Unsigned();
        if (cycle > 255)
            return std::nullopt;
        for (std::uint32_t i = 0; i < cycle; ++i)
            bits.Signed();
    } else if (orderType != 2) {
        return std::nullopt;
    }
    bits.Unsigned(); // reference frames
    bits.Read(1);
    const std::uint32_t widthMbs = bits.Unsigned() + 1;
    const std::uint32_t heightUnits = bits.Unsigned() + 1;
    const std::uint32_t framesOnly = bits.Read(1);
    if (framesOnly == 0)
        bits.Read(1);
    bits.Read(1);
    std::uint32_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (bits.Read(1) == 1)
        for (std::uint32_t& side : crop)
            side = bits.Unsigned();
    if (!bits.Ok() || widthMbs > 1024 || heightUnits > 1024)
        return std::nullopt;
    const std::uint32_t planes = separatePlanes ? 0 : chroma;
    const std::uint32_t cropX = planes == 0 ? 1 : (planes == 3 ? 1 : 2);
    const std::uint32_t cropY = (planes == 1 ? 2 : 1) * (2 - framesOnly);
    const std::int64_t width =
        std::int64_t{widthMbs} * 16 - std::int64_t{cropX} * (crop[0] + crop[1]);
    const std::int64_t height = std::int64_t{heightUnits} * 16 * (2 - framesOnly) -
                                std::int64_t{cropY} * (crop[2] + crop[3]);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Picture{static_cast<int>(width), static_cast<int>(height)};
}

// The first sequence parameter set of an AVCDecoderConfigurationRecord.
std::optional<Picture> AvcPicture(std::string_view record) {
    Bytes in(record);
    if (in.Read(1) != 1)
        return std::nullopt;
    in.Skip(4);
    if ((in.Read(1) & 0x1f) == 0)
        return std::nullopt;
    const std::string_view sps = in.Text(in.Read(2));
    return in.Ok() ? SequencePicture(sps) : std::nullopt;
}

// ffprobe's names for FLV's SoundFormat; a format not listed, or a PCM of a
// size not listed, is not told. The 16-bit PCM of format 0 is the writer's
// own byte order, so it is left out.
enum class Samples { kAny, k8, k16 };
struct SoundName {
    int format;
    Samples samples;
    std::string_view codec;
};
constexpr SoundName kSoundNames[] = {
    {0, Samples::k8, "pcm_u8"},       {1, Samples::kAny, "adpcm_swf"},
    {2, Samples::kAny, "mp3"},        {3, Samples::k8, "pcm_u8"},
    {3, Samples::k16, "pcm_s16le"},   {4, Samples::kAny, "nellymoser"},
    {5, Samples::kAny, "nellymoser"}, {6, Samples::kAny, "nellymoser"},
    {7, Samples::kAny, "pcm_alaw"},   {8, Samples::kAny, "pcm_mulaw"},
    {10, Samples::kAny, "aac"},       {11, Samples::kAny, "speex"},
};

std::optional<std::string> SoundCodec(int format, bool sixteen) {
    for (const SoundName& name : kSoundNames)
        if (name.format == format &&
            (name.samples == Samples::kAny || (name.samples == Samples::k16) == sixteen))
            return std::string(name.codec);
    return std::nullopt;
}

// Nellymoser at 8 and 16 kHz has formats of its own, which metadata calls 6.
int SoundFamily(int format) {
    return format == 4 || format == 5 ? 6 : format;
}

std::optional<std::string> VideoCodecName(int codec) {
    switch (codec) {
    case kSorenson:
        return "flv1";
    case kScreen:
        return "flashsv";
    case kScreen2:
        return "flashsv2";
    case kAvc:
        return "h264";
    default:
        return std::nullopt;
    }
}

// The keys of onMetaData that the answer rests on.
struct Metadata {
    std::optional<double> duration, width, height, framerate, videoCodec, soundCodec;
    bool repeated = false;

    void Set(std::string_view key, double value) {
        static constexpr struct {
            std::string_view key;
            std::optional<double> Metadata::*field;
        } kKeys[] = {
            {"duration", &Metadata::duration},       {"width", &Metadata::width},
            {"height", &Metadata::height},           {"framerate", &Metadata::framerate},
            {"videocodecid", &Metadata::videoCodec}, {"audiocodecid", &Metadata::soundCodec},
        };
        for (const auto& k : kKeys)
            if (k.key == key) {
                repeated |= (this->*k.field).has_value();
                this->*k.field = value;
            }
    }
};

bool SkipValue(Bytes& in, int depth);

// Pairs of a key and a value up to the empty key and the end marker.
bool ReadPairs(Bytes& in, int depth, Metadata* keys) {
    while (in.Ok()) {
        const std::string_view key = in.Text(in.Read(2));
        if (key.empty()) {
            return in.Read(1) == 9 && in.Ok();
        }
        if (keys != nullptr && in.Left() >= 9 && in.Rest().front() == 0) {
            in.Skip(1);
            keys->Set(key, in.Double());
        } else if (!SkipValue(in, depth + 1)) {
            return false;
        }
    }
    return false;
}

bool SkipValue(Bytes& in, int depth) {
    if (depth > kMaxDepth)
        return false;
    switch (in.Read(1)) {
    case 0: // number
        in.Skip(8);
        break;
    case 1: // boolean
        in.Skip(1);
        break;
    case 2: // string
        in.Skip(in.Read(2));
        break;
    case 3: // object
        return ReadPairs(in, depth, nullptr);
    case 5: // null
    case 6: // undefined
        break;
    case 7: // reference
        in.Skip(2);
        break;
    case 8: // ECMA array: a count that readers ignore, then pairs as in an object
        in.Skip(4);
        return ReadPairs(in, depth, nullptr);
    case 10: { // strict array
        const std::uint64_t count = in.Read(4);
        for (std::uint64_t i = 0; i < count; ++i)
            if (!SkipValue(in, depth + 1))
                return false;
        break;
    }
    case 11: // date: a number and a time zone
        in.Skip(10);
        break;
    case 12: // long string
        in.Skip(in.Read(4));
        break;
    default:
        return false;
    }
    return in.Ok();
}

// The onMetaData of a script tag; false for another script or one that does not parse.
bool ReadMetadata(std::string_view body, Metadata& keys) {
    Bytes in(body);
    if (in.Read(1) != 2 || in.Text(in.Read(2)) != "onMetaData")
        return false;
    const std::uint64_t type = in.Read(1);
    if (type == 8)
        in.Skip(4);
    else if (type != 3)
        return false;
    return ReadPairs(in, 0, &keys) && !keys.repeated;
}

// Frame rates that metadata may name; a rate is taken only from this list.
std::optional<FrameRate> NamedRate(double framerate) {
    if (!(framerate > 0 && framerate <= 61))
        return std::nullopt;
    static constexpr FrameRate kNtsc[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
    const auto near = [framerate](FrameRate rate) {
        const double value = static_cast<double>(rate.num) / static_cast<double>(rate.den);
        return std::abs(framerate - value) <= 1e-6 * value;
    };
    for (const FrameRate rate : kNtsc)
        if (near(rate))
            return rate;
    // Whole rates up to 60, and halves below 30.
    const double halves = std::round(framerate * 2);
    const auto twice = static_cast<std::int64_t>(halves);
    if (twice < 1 || twice > 120 || (twice % 2 == 1 && twice > 60))
        return std::nullopt;
    const FrameRate rate = twice % 2 == 0 ? FrameRate{twice / 2, 1} : FrameRate{twice, 2};
    return near(rate) ? std::optional(rate) : std::nullopt;
}

// Frames at rate from their first: each within a millisecond of its place.
bool Steady(const std::vector<std::int64_t>& times, FrameRate rate) {
    for (std::size_t i = 1; i < times.size(); ++i) {
        const std::int64_t offset =
            (times[i] - times[0]) * rate.num - static_cast<std::int64_t>(i) * 1000 * rate.den;
        if (offset <= -rate.num || offset >= rate.num)
            return false;
    }
    return true;
}

// The container's duration as ffprobe prints it: whole microseconds, then six decimals.
std::optional<double> ReportedSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e9)
        return std::nullopt;
    const auto micro = static_cast<std::int64_t>(seconds * 1000000);
    char text[64];
    const int size =
        std::snprintf(text, sizeof text, "%f", static_cast<double>(micro) * (1.0 / 1000000));
    double value = 0;
    if (size <= 0 || std::from_chars(text, text + size, value).ec != std::errc() || value <= 0)
        return std::nullopt;
    return value;
}

// What the tags of the window show.
struct Tags {
    std::optional<int> videoCodec, soundFormat;
    bool soundSixteen = false;
    std::optional<Picture> picture;
    std::vector<std::int64_t> frameTimes;
    bool metadataSeen = false;
};

// One video tag; false where the stream is not one that can be told for certain.
bool AddVideo(Tags& tags, std::string_view body, std::int64_t time) {
    if (body.empty())
        return false;
    const auto first = static_cast<std::uint8_t>(body[0]);
    const int codec = first & 0x0f;
    if ((first >> 4) == 5 || (tags.videoCodec && *tags.videoCodec != codec))
        return false;
    tags.videoCodec = codec;
    std::optional<Picture> picture;
    if (codec == kAvc) {
        if (body.size() < 5)
            return false;
        const int packet = static_cast<std::uint8_t>(body[1]);
        if (packet == 2)
            return true; // end of sequence
        if (packet == 1) {
            tags.frameTimes.push_back(time);
            return tags.picture.has_value(); // frames come after their parameters
        }
        if (packet != 0)
            return false;
        picture = AvcPicture(body.substr(5));
    } else {
        tags.frameTimes.push_back(time);
        picture =
            codec == kSorenson ? SorensonPicture(body.substr(1)) : ScreenPicture(body.substr(1));
    }
    if (!picture || (tags.picture && *tags.picture != *picture))
        return false;
    tags.picture = picture;
    return true;
}

bool AddSound(Tags& tags, std::string_view body) {
    if (body.empty())
        return false;
    const auto first = static_cast<std::uint8_t>(body[0]);
    const int format = first >> 4;
    const bool sixteen = (first & 0x02) != 0;
    if (tags.soundFormat && (*tags.soundFormat != format || tags.soundSixteen != sixteen))
        return false;
    tags.soundFormat = format;
    tags.soundSixteen = sixteen;
    return true;
}

// A codec id of the metadata agrees with the tags: both absent, or the same.
bool Agrees(std::optional<double> told, std::optional<int> seen) {
    if (!told)
        return true;
    return seen && *told == static_cast<double>(*seen);
}

} // namespace

std::optional<SourceInfo> ReadFlvFacts(std::string_view head) {
    Bytes in(head);
    if (in.Text(3) != "FLV" || in.Read(1) != 1)
        return std::nullopt;
    const std::uint64_t flags = in.Read(1);
    const bool flaggedSound = (flags & 0x04) != 0, flaggedVideo = (flags & 0x01) != 0;
    if (in.Read(4) != 9 || in.Read(4) != 0 || !in.Ok())
        return std::nullopt;

    Tags tags;
    Metadata keys;
    while (in.Left() >= 11) {
        const std::uint64_t type = in.Read(1);
        const std::uint64_t size = in.Read(3);
        const std::uint64_t low = in.Read(3);
        const auto time = static_cast<std::int64_t>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(low | in.Read(1) << 24)));
        in.Skip(3); // stream id
        if (size + 4 > in.Left())
            break; // the window, or a cut file, ends in this tag
        const std::string_view body = in.Text(size);
        if (in.Read(4) != size + 11)
            return std::nullopt;
        bool ok = false;
        if (type == kScriptTag)
            ok = !tags.metadataSeen && ReadMetadata(body, keys);
        else if (type == kVideoTag)
            ok = AddVideo(tags, body, time);
        else if (type == kAudioTag)
            ok = AddSound(tags, body);
        if (!ok)
            return std::nullopt;
        tags.metadataSeen |= type == kScriptTag;
    }

    // The header, the metadata and the tags must tell the same streams.
    const bool video = tags.videoCodec.has_value(), sound = tags.soundFormat.has_value();
    if (!tags.metadataSeen || !keys.duration || flaggedVideo != video || flaggedSound != sound ||
        (!video && !sound) || !Agrees(keys.videoCodec, tags.videoCodec) ||
        !Agrees(keys.soundCodec,
                sound ? std::optional(SoundFamily(*tags.soundFormat)) : std::nullopt))
        return std::nullopt;

    SourceInfo info;
    info.answered = true;
    info.durationSeconds = ReportedSeconds(*keys.duration);
    if (!info.durationSeconds)
        return std::nullopt;
    if (sound) {
        const std::optional<std::string> codec = SoundCodec(*tags.soundFormat, tags.soundSixteen);
        if (!codec)
            return std::nullopt;
        info.hasSound = true;
        info.soundCodec = *codec;
    }
    if (video) {
        if (!VideoCodecName(*tags.videoCodec) || !tags.picture || !keys.framerate ||
            tags.frameTimes.size() < kMinFrames)
            return std::nullopt;
        if ((keys.width && *keys.width != tags.picture->width) ||
            (keys.height && *keys.height != tags.picture->height))
            return std::nullopt;
        const std::optional<FrameRate> rate = NamedRate(*keys.framerate);
        if (!rate || !Steady(tags.frameTimes, *rate))
            return std::nullopt;
        info.videoRate = *rate;
        info.width = tags.picture->width;
        info.height = tags.picture->height;
    }
    return info;
}

std::optional<SourceInfo> ReadSourceFacts(const std::string& path) {
    // Not blocking on a named pipe: only a regular file is read.
    const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Not zeroed: only what is read is looked at.
    const auto head = std::make_unique_for_overwrite<char[]>(kFactsWindow);
    std::size_t got = 0;
    while (got < kFactsWindow) {
        const ssize_t n = ::read(fd.Get(), head.get() + got, kFactsWindow - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return ReadFlvFacts({head.get(), got});
}

} // namespace vorlane::convert
