// SPDX-License-Identifier: GPL-3.0-or-later
// What an FLV tells of itself, against the real ffprobe on files made by the
// real ffmpeg: the reader either declines or gives exactly ffprobe's answer.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "convert/program_finder.h"
#include "convert/flv_facts.h"
#include "convert/tests/media_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

namespace fs = std::filesystem;

// The ffprobe found from the ffmpeg on PATH, or an empty string when there is none, which the
// tests check first.
std::string Prober() {
    return FindProber(FindOnPath("ffmpeg"));
}

// A test picture, and a tone unless sound is empty, into an FLV file.
struct Kind {
    // The defaults give a 25 fps picture of 160x120 with no sound, a 22050 Hz rate if a sound is
    // given, and certain true.
    Kind(const char* name, std::string video, std::string rate = "25", std::string size = "160x120",
         std::string sound = "", int sampleRate = 22050, bool certain = true,
         std::vector<std::string> more = {})
        : name(name), video(std::move(video)), rate(std::move(rate)), size(std::move(size)),
          sound(std::move(sound)), sampleRate(sampleRate), certain(certain), more(std::move(more)) {
    }

    const char* name;
    std::string video; // encoder; empty: no picture
    std::string rate, size;
    std::string sound; // encoder; empty: no sound
    int sampleRate;
    bool certain;                  // the file tells all
    std::vector<std::string> more; // further options of ffmpeg
};

// Runs one ffmpeg: lavfi testsrc makes the picture and sine makes the tone, each lasting seconds,
// with mono sound, then more, then FLV output to path. It returns true only when ffmpeg exits with
// 0.
bool Make(const std::string& path, const Kind& kind, int seconds = 2) {
    const std::string d = std::to_string(seconds);
    // -y lets each kind overwrite the single file the test loop reuses.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-v", "error"};
    if (!kind.video.empty())
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "testsrc=size=" + kind.size + ":rate=" + kind.rate + ":duration=" + d});
    if (!kind.sound.empty())
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "sine=sample_rate=" + std::to_string(kind.sampleRate) + ":duration=" + d});
    if (!kind.video.empty())
        argv.insert(argv.end(), {"-c:v", kind.video});
    // yuv420p is set for libx264 and flv. The options in more come later on the line, which is
    // where the 4:4:4 kind puts its own -pix_fmt.
    if (kind.video == "libx264" || kind.video == "flv")
        argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
    if (!kind.sound.empty())
        argv.insert(argv.end(), {"-c:a", kind.sound, "-ac", "1"});
    argv.insert(argv.end(), kind.more.begin(), kind.more.end());
    argv.insert(argv.end(), {"-f", "flv", path});
    return test_media::RunAndWait(argv) == 0;
}

// Turns every compared field into one line for failure messages.
std::string Describe(const SourceInfo& info) {
    return "answered " + std::to_string(info.answered) + ", sound " +
           std::to_string(info.hasSound) + " " + info.soundCodec + ", rate " +
           std::to_string(info.videoRate.num) + "/" + std::to_string(info.videoRate.den) + ", " +
           std::to_string(info.width) + "x" + std::to_string(info.height) + ", " +
           (info.durationSeconds ? std::to_string(*info.durationSeconds) : "no duration");
}

// The reader's answer for path is ffprobe's, or none; certain: there must be one.
void ExpectSameOrDeclined(const std::string& path, bool certain) {
    const std::optional<SourceInfo> facts = ReadSourceFacts(path);
    const SourceInfo probed = test_media::ProbeSource(Prober(), path);
    if (!probed.answered) {
        // The streamed text is built only when the check fails, which is when facts holds a value,
        // so the dereference never meets an empty optional.
        EXPECT_FALSE(facts) << Describe(*facts);
        // A kind that ffprobe cannot read must not be marked certain.
        EXPECT_FALSE(certain) << "ffprobe could not read it";
        return;
    }
    // When the reader answers, every field must equal ffprobe's.
    if (facts) {
        EXPECT_EQ(*facts, probed) << "read: " << Describe(*facts)
                                  << "\nffprobe: " << Describe(probed);
    }
    // The reader must answer exactly for the certain kinds, so an answer for an uncertain kind
    // fails here even if it matches ffprobe.
    EXPECT_EQ(facts.has_value(), certain) << "ffprobe: " << Describe(probed);
}

TEST(FlvFacts, EveryKindGivesFfprobesAnswerOrNone) {
    ASSERT_FALSE(Prober().empty()) << "needs ffprobe";
    // Sound-only kinds pass an empty rate and size, which go unused because Make adds testsrc only
    // for a video encoder. Their sampleRate is read, so it must be given.
    const Kind kinds[] = {
        {"flv1 12", "flv", "12"},
        {"flv1 15 mp3", "flv", "15", "160x120", "libmp3lame"},
        {"flv1 23.976", "flv", "24000/1001"},
        {"flv1 24", "flv", "24"},
        {"flv1 25 mp3 44.1", "flv", "25", "176x100", "libmp3lame", 44100},
        {"flv1 29.97", "flv", "30000/1001", "640x360"},
        {"flv1 30", "flv", "30"},
        {"flv1 50", "flv", "50"},
        {"flv1 59.94", "flv", "60000/1001"},
        {"flv1 60 aac", "flv", "60", "160x120", "aac", 44100},
        {"flv1 17", "flv", "17"},
        {"flv1 7.5", "flv", "7.5"},
        // Rates that the list of named rates leaves to ffprobe.
        {"flv1 8.333", "flv", "25/3", "160x120", "", 22050, false},
        {"flv1 100", "flv", "100", "160x120", "", 22050, false},
        {"h264 12 aac", "libx264", "12", "160x120", "aac", 44100},
        {"h264 23.976", "libx264", "24000/1001"},
        {"h264 25 cropped", "libx264", "25", "162x98"},
        {"h264 29.97 mp3", "libx264", "30000/1001", "320x240", "libmp3lame", 44100},
        {"h264 60", "libx264", "60"},
        {"h264 high 4:4:4", "libx264", "25", "160x120", "", 0, true, {"-pix_fmt", "yuv444p"}},
        {"flashsv", "flashsv", "15", "160x120", "adpcm_swf"},
        {"flashsv2", "flashsv2", "15"},
        {"mp3 alone", "", "", "", "libmp3lame", 44100},
        {"aac alone", "", "", "", "aac", 44100},
        {"nellymoser 8k", "", "", "", "nellymoser", 8000},
        {"nellymoser 16k", "", "", "", "nellymoser", 16000},
        {"nellymoser 22k", "", "", "", "nellymoser", 22050},
        {"pcm_s16le", "", "", "", "pcm_s16le", 22050},
        {"pcm_u8", "", "", "", "pcm_u8", 11025},
        {"adpcm_swf", "", "", "", "adpcm_swf", 22050},
        {"pcm_alaw", "", "", "", "pcm_alaw", 8000},
        {"pcm_mulaw", "", "", "", "pcm_mulaw", 8000},
        {"speex", "", "", "", "libspeex", 16000},
        // Without metadata the length is not told.
        {"no metadata",
         "flv",
         "25",
         "160x120",
         "libmp3lame",
         22050,
         false,
         {"-flvflags", "no_metadata"}},
    };
    test::ScratchDir dir;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir / "kind.flv";
        // A missing encoder counts as a failure here, not a skip, and the loop goes on to the next
        // kind.
        if ((!kind.video.empty() && !test_media::HasEncoder(kind.video)) ||
            (!kind.sound.empty() && !test_media::HasEncoder(kind.sound))) {
            ADD_FAILURE() << "this ffmpeg has no encoder for it";
            continue;
        }
        ASSERT_TRUE(Make(path, kind));
        ExpectSameOrDeclined(path, kind.certain);
    }
}

// The place of a number of onMetaData: its key, then its type byte, then 8 bytes.
std::size_t NumberAt(const std::string& file, const std::string& key) {
    // The pattern is a two-byte key length with a zero high byte, the key, then the zero type
    // byte, so only keys shorter than 256 bytes are found. For "width" the pattern is 00 05
    // "width" 00, and the place returned is that of the 8 value bytes that follow; npos means the
    // key is absent.
    const std::string pattern = std::string{'\0', static_cast<char>(key.size())} + key + '\0';
    const std::size_t at = file.find(pattern);
    return at == std::string::npos ? at : at + pattern.size();
}

void SetNumber(std::string& file, const std::string& key, double value) {
    const std::size_t at = NumberAt(file, key);
    ASSERT_NE(at, std::string::npos) << key;
    // The double's bits are written high byte first: i = 0 writes bits >> 56.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
}

TEST(FlvFacts, CutOrLyingFilesGiveFfprobesAnswerOrNone) {
    ASSERT_FALSE(Prober().empty()) << "needs ffprobe";
    test::ScratchDir dir;
    const std::string made = dir / "made.flv";
    // A 6-second flv1 file with mp3 sound is the base that every case copies.
    ASSERT_TRUE(Make(made, {"flv1 25 mp3", "flv", "25", "160x120", "libmp3lame"}, 6));
    const std::string whole = test::ReadFile(made);
    // Cutting at NumberAt(f, "width") ends the file just before width's value. For "no length",
    // NumberAt − 1 is the type byte and − 2 is the key's last letter, so "duration" becomes
    // "duratioX".
    const struct {
        const char* name;
        void (*change)(std::string&);
        bool certain;
    } cases[] = {
        {"cut at half", [](std::string& f) { f.resize(f.size() / 2); }, true},
        {"cut inside the metadata", [](std::string& f) { f.resize(NumberAt(f, "width")); }, false},
        {"a longer length told", [](std::string& f) { SetNumber(f, "duration", 60.5); }, true},
        {"a shorter length told", [](std::string& f) { SetNumber(f, "duration", 1.25); }, true},
        {"a rate the frames do not bear out", [](std::string& f) { SetNumber(f, "framerate", 30); },
         false},
        {"a rate that is none of the named ones",
         [](std::string& f) { SetNumber(f, "framerate", 25.02); }, false},
        {"a width that the picture is not", [](std::string& f) { SetNumber(f, "width", 320); },
         false},
        {"another sound codec told", [](std::string& f) { SetNumber(f, "audiocodecid", 10); },
         false},
        {"no sound in the header's flags",
         [](std::string& f) { f[4] = static_cast<char>(f[4] & ~0x04); }, false},
        {"no length", [](std::string& f) { f[NumberAt(f, "duration") - 2] = 'X'; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy of the whole file and writes it over the same path.
        std::string file = whole;
        c.change(file);
        const std::string path = dir / "changed.flv";
        test::WriteFile(path, file);
        ExpectSameOrDeclined(path, c.certain);
    }
}

// An AVI file, a missing file, a folder, an empty file and a named pipe must each give no facts.
TEST(FlvFacts, AnythingElseIsDeclined) {
    test::ScratchDir dir;
    ASSERT_TRUE(test_media::MakeSource(dir / "clip.avi", test_media::SourceRecipe{}));
    EXPECT_FALSE(ReadSourceFacts(dir / "clip.avi"));
    EXPECT_FALSE(ReadSourceFacts(dir / "missing.flv"));
    EXPECT_FALSE(ReadSourceFacts(dir.Folder("folder.flv")));
    test::WriteFile(dir / "empty.flv", "");
    EXPECT_FALSE(ReadSourceFacts(dir / "empty.flv"));
    // A named pipe with no writer is not waited for.
    ASSERT_EQ(::mkfifo((dir / "pipe.flv").c_str(), 0600), 0);
    EXPECT_FALSE(ReadSourceFacts(dir / "pipe.flv"));
}

// Big-endian bytes, for hand-made tags.
std::string Be(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A tag is a type byte, a three-byte body size, the low 24 bits of time, then its top 8 bits,
// three zero bytes and the body. It ends with a four-byte size of body + 11, the 1 + 3 + 3 + 1 + 3
// bytes ahead of the body.
std::string Tag(int type, const std::string& body, std::uint32_t time = 0) {
    return Be(static_cast<std::uint64_t>(type), 1) + Be(body.size(), 3) + Be(time & 0xffffff, 3) +
           Be(time >> 24, 1) + Be(0, 3) + body + Be(body.size() + 11, 4);
}

// Five bytes, then a four-byte 9, then four zero bytes ahead of the first tag.
const std::string kHeader = std::string("FLV\x01\x01", 5) + Be(9, 4) + Be(0, 4);

// The name onMetaData with its two-byte length of 10, a four-byte count of 1, then the pairs,
// closed by an empty two-byte key and one last byte.
std::string Metadata(const std::string& pairs) {
    return Tag(18,
               "\x02" + Be(10, 2) + "onMetaData" + "\x08" + Be(1, 4) + pairs + Be(0, 2) + "\x09");
}

// One pair: a two-byte key length, the key, the zero type byte that NumberAt looks for, then the
// double in big-endian order.
std::string Number(const std::string& key, double value) {
    return Be(key.size(), 2) + key + '\0' + Be(std::bit_cast<std::uint64_t>(value), 8);
}

// Sorenson frames of 160x120 at 25 fps.
std::string Frames(int count) {
    // Each body is 6 head bytes plus 8 zero bytes, 14 in all, so Tag appends a size of 25.
    // Timestamps step by 40 ms: 0, 40, …, 40 × (count − 1).
    std::string out;
    for (int i = 0; i < count; ++i)
        out += Tag(9, std::string("\x12\x00\x00\x80\x03\x00", 6) + std::string(8, '\0'),
                   static_cast<std::uint32_t>(40 * i));
    return out;
}

TEST(FlvFacts, MalformedInputIsDeclinedWithoutHarm) {
    const std::string metadata = Metadata(Number("duration", 1) + Number("framerate", 25) +
                                          Number("width", 160) + Number("height", 120));
    const std::string good = kHeader + metadata + Frames(12);
    // The hand-made file is one the reader takes, so each fault below is what declines.
    const std::optional<SourceInfo> facts = ReadFlvFacts(good);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->videoRate, (FrameRate{25, 1}));
    EXPECT_EQ(facts->width, 160);
    EXPECT_EQ(facts->height, 120);
    EXPECT_FALSE(facts->hasSound);

    // 100000 levels, each a one-letter key "k" followed by a byte that opens another level; none
    // is ever closed.
    const std::string nested = [] {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += Be(1, 2) + "k" + "\x03";
        return deep;
    }();
    const std::string cases[] = {
        "",
        "FLV",
        kHeader,
        kHeader + Frames(12),                                  // no metadata
        kHeader + Metadata(Number("duration", 1)) + Frames(9), // too few frames
        // A tag that claims more than any file holds.
        kHeader + "\x12\xff\xff\xff" + std::string(7, '\0') + good.substr(kHeader.size()),
        // Metadata nested without end, and an array that claims four billion values.
        kHeader + Tag(18, "\x02" + Be(10, 2) + "onMetaData\x08" + Be(1, 4) + nested) + Frames(12),
        kHeader + Tag(18, "\x02" + Be(10, 2) + "onMetaData\x0a" + Be(0xffffffff, 4)) + Frames(12),
        // A string whose length runs past the tag.
        kHeader + Tag(18, "\x02" + Be(60000, 2) + "onMetaData") + Frames(12),
        // Metadata told twice.
        kHeader + Metadata(Number("duration", 1) + Number("framerate", 25)) +
            Metadata(Number("duration", 2) + Number("framerate", 25)) + Frames(12),
        // A wrong size after a tag.
        good.substr(0, good.size() - 1) + "\x07",
        // Frames of another size half way.
        good + Tag(9, std::string("\x12\x00\x00\x80\x02\x80", 6) + std::string(8, '\0'), 480),
        // Frames out of step.
        good + Tag(9, std::string("\x12\x00\x00\x80\x03\x00", 6) + std::string(8, '\0'), 999),
        // An H.264 frame before its parameters.
        kHeader + Metadata(Number("duration", 1) + Number("framerate", 25)) +
            Tag(9, std::string("\x17\x01\x00\x00\x00", 5) + "x"),
    };
    // Numbers behind some cases: the oversized tag claims ff ff ff, that is 16 777 215 bytes. The
    // last frame's trailing size is 25, so ending with 7 disagrees with it. The added frame at 480
    // ms is the next 40 ms step after 440, so only its content differs from the others, while 999
    // ms breaks the step.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(ReadFlvFacts(cases[i])) << "case " << i;
    // Every prefix: none before the metadata and ten frames, then the same answer.
    const std::size_t enough = kHeader.size() + metadata.size() + Frames(10).size();
    for (std::size_t size = 0; size < good.size(); ++size) {
        const std::optional<SourceInfo> read = ReadFlvFacts(good.substr(0, size));
        EXPECT_EQ(read.has_value(), size >= enough) << size;
        if (read) {
            EXPECT_EQ(*read, *facts) << size;
        }
    }
    // Every byte damaged in turn: none, or the same picture and rate.
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string damaged = good;
        // Each byte is inverted in turn. Declining is allowed, but any answer must keep 25/1,
        // 160x120 and no sound.
        damaged[at] = static_cast<char>(~damaged[at]);
        if (const std::optional<SourceInfo> read = ReadFlvFacts(damaged)) {
            EXPECT_EQ(read->videoRate, facts->videoRate) << at;
            // Width and height are checked in one number: 160 × 1000 + 120 = 160 120.
            EXPECT_EQ(read->width * 1000 + read->height, 160'120) << at;
            EXPECT_FALSE(read->hasSound) << at;
        }
    }
}

} // namespace
} // namespace vorlane::convert
