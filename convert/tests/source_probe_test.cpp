// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/encoder.h"
#include "convert/program_finder.h"
#include "convert/source_probe.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

// Reports as Debian's ffprobe 5.1 wrote them for ProbeArguments.
constexpr std::string_view kSoundFirst = "[STREAM]\n"
                                         "codec_name=aac\n"
                                         "codec_type=audio\n"
                                         "r_frame_rate=0/0\n"
                                         "avg_frame_rate=0/0\n"
                                         "[/STREAM]\n"
                                         "[STREAM]\n"
                                         "codec_name=flv1\n"
                                         "codec_type=video\n"
                                         "r_frame_rate=15/1\n"
                                         "avg_frame_rate=15/1\n"
                                         "[/STREAM]\n"
                                         "[FORMAT]\n"
                                         "duration=1.046000\n"
                                         "[/FORMAT]\n";

// An MPEG-2 stream: side data nests a section inside the stream's.
constexpr std::string_view kNestedNoSound = "[STREAM]\n"
                                            "codec_name=mpeg2video\n"
                                            "codec_type=video\n"
                                            "r_frame_rate=30000/1001\n"
                                            "avg_frame_rate=30000/1001\n"
                                            "[SIDE_DATA]\n"
                                            "codec_type=audio\n"
                                            "[/SIDE_DATA]\n"
                                            "[/STREAM]\n"
                                            "[FORMAT]\n"
                                            "duration=N/A\n"
                                            "[/FORMAT]\n";

// Checks that streams are used whatever their order: here the audio section comes first yet still
// fills the sound fields, and the later video section gives 15/1. The second sample checks that a
// duration of N/A leaves durationSeconds empty while the report still counts as answered.
TEST(ParseProbeOutput, ReadsStreamsInAnyOrderAndTheDuration) {
    const SourceInfo info = ParseProbeOutput(kSoundFirst);
    EXPECT_TRUE(info.answered);
    EXPECT_TRUE(info.hasSound);
    EXPECT_EQ(info.soundCodec, "aac");
    EXPECT_EQ(info.videoRate, (FrameRate{15, 1}));
    ASSERT_TRUE(info.durationSeconds.has_value());
    EXPECT_DOUBLE_EQ(*info.durationSeconds, 1.046);

    const SourceInfo nested = ParseProbeOutput(kNestedNoSound);
    EXPECT_TRUE(nested.answered);
    EXPECT_FALSE(nested.hasSound) << "a key inside side data is not the stream's";
    EXPECT_EQ(nested.videoRate, (FrameRate{30000, 1001}));
    EXPECT_FALSE(nested.durationSeconds.has_value());
}

// Two audio and two video streams, all with CRLF line ends: only the first stream of each kind
// should be used, so mp3 is taken over pcm_s16le and the second video stream's 25/1 is ignored.
TEST(ParseProbeOutput, FirstStreamOfEachKindCountsAndCrLfIsALineEnd) {
    std::string text = "[STREAM]\r\ncodec_name=mp3\r\ncodec_type=audio\r\n[/STREAM]\r\n"
                       "[STREAM]\r\ncodec_name=pcm_s16le\r\ncodec_type=audio\r\n[/STREAM]\r\n"
                       "[STREAM]\r\ncodec_type=video\r\nr_frame_rate=1000/1\r\n"
                       "avg_frame_rate=2997/100\r\n[/STREAM]\r\n"
                       "[STREAM]\r\ncodec_type=video\r\nr_frame_rate=25/1\r\n[/STREAM]\r\n"
                       "[FORMAT]\r\nduration=62.5\r\n[/FORMAT]\r\n";
    const SourceInfo info = ParseProbeOutput(text);
    EXPECT_TRUE(info.answered);
    EXPECT_EQ(info.soundCodec, "mp3");
    // A millisecond time base gives a base rate of 1000: ffmpeg takes the average then.
    EXPECT_EQ(info.videoRate, (FrameRate{2997, 100}));
    // value_or(0) turns a missing duration into a plain failed comparison instead of a thrown
    // exception.
    EXPECT_DOUBLE_EQ(info.durationSeconds.value_or(0), 62.5);
}

// Every text in the list must give no answer and leave sound and rate unset: empty or blank text,
// an error message, output cut short, a closing tag that does not match the open section, and a
// section never closed.
TEST(ParseProbeOutput, BrokenEmptyOrCutShortIsNoAnswer) {
    // The cut cases are built from the good sample, so they differ from an answered report only in
    // where they stop; size() - 4 drops "AT]\n" and leaves the last line as "[/FORM" with no line
    // end.
    const std::string whole(kSoundFirst);
    const std::string cases[] = {
        "",
        "\n\n",
        "/etc/passwd: Invalid data found when processing input\n",
        whole.substr(0, whole.find("[FORMAT]")),                        // cut before the format
        whole.substr(0, whole.size() - 4),                              // cut inside the last line
        "[STREAM]\ncodec_type=audio\n[/FORMAT]\n[FORMAT]\n[/FORMAT]\n", // sections crossed
        "[FORMAT]\nduration=1\n[/FORMAT]\n[STREAM]\n",                  // a section left open
    };
    for (const std::string& text : cases) {
        // SCOPED_TRACE prints the input text with any failure, so the failing case can be found in
        // the list.
        SCOPED_TRACE(text);
        const SourceInfo info = ParseProbeOutput(text);
        EXPECT_FALSE(info.answered);
        EXPECT_FALSE(info.hasSound);
        EXPECT_FALSE(info.videoRate.Known());
    }
    // A file with nothing in it that ffprobe still reads: answered, nothing known.
    const SourceInfo bare = ParseProbeOutput("[FORMAT]\nduration=garbage\n[/FORMAT]\n");
    EXPECT_TRUE(bare.answered);
    EXPECT_FALSE(bare.hasSound);
    EXPECT_FALSE(bare.durationSeconds.has_value());
}

// Valid rates come back reduced, e.g. "60/2" divided by the common factor 2 gives 30/1. A zero or
// missing denominator, a sign, extra text before or after, a bare slash or an eleven-digit
// numerator must all give an empty FrameRate{}.
TEST(ParseFrameRate, ReducedOrUnknown) {
    const struct {
        const char* Text;
        FrameRate Rate;
    } cases[] = {
        {"30000/1001", {30000, 1001}},
        {"60/2", {30, 1}},
        {"25/1", {25, 1}},
        {"0/0", {}},
        {"N/A", {}},
        {"30", {}},
        {"-30/1", {}},
        {"30/0", {}},
        {"30/1x", {}},
        {" 30/1", {}},
        {"/", {}},
        {"99999999999/1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseFrameRate(c.Text), c.Rate);
    }
}

// A source that begins with '-' gets "./" put in front, so the prober cannot take it as an option.
// A path that starts with '/', a dash after a slash, an empty name and shell characters all pass
// through unchanged.
TEST(ProbeArguments, SourceIsTheLastArgumentAndNeverAnOption) {
    const struct {
        std::string Source, Argument;
    } cases[] = {
        {"/v/clip.flv", "/v/clip.flv"},
        {"clip.flv", "clip.flv"},
        {"-clip.flv", "./-clip.flv"},
        {"-", "./-"},
        {"--", "./--"},
        {"", ""},
        {"/v/-clip.flv", "/v/-clip.flv"},
        {"a b \"c\" $(x).flv", "a b \"c\" $(x).flv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        const std::vector<std::string> args = ProbeArguments(c.Source);
        // Seven arguments in all: the source is last, after six fixed options.
        ASSERT_EQ(args.size(), 7u);
        // Everything before it is the same fixed set of options.
        std::vector<std::string> expected = ProbeArguments("x");
        expected.back() = c.Argument;
        EXPECT_EQ(args, expected);
    }
}

using test::ScopedPath;
using test::ScratchDir;
using test::WriteFile;
using test::WriteScript;

// Lookup order: an ffprobe in the encoder's own folder wins, then one found on the search path,
// and otherwise the result is an empty string. The ffprobe in lone is not executable, so it is
// passed over in favour of the one in bin.
TEST(FindProber, BesideTheEncoderThenPathThenNone) {
    ScratchDir dir;
    const std::string app = dir.Folder("app");
    const std::string bin = dir.Folder("bin");
    const std::string lone = dir.Folder("lone");
    WriteScript(app + "ffmpeg", "exit 0\n");
    WriteScript(app + "ffprobe", "exit 0\n");
    WriteScript(lone + "ffmpeg", "exit 0\n");
    WriteFile(lone + "ffprobe", "not executable\n");
    WriteScript(bin + "ffprobe", "exit 0\n");
    {
        ScopedPath path(bin);
        EXPECT_EQ(FindProber(app + "ffmpeg"), app + "ffprobe");
        EXPECT_EQ(FindProber(lone + "ffmpeg"), bin + "ffprobe");
        // An empty encoder path skips the folder check and goes straight to the search path.
        EXPECT_EQ(FindProber(""), bin + "ffprobe");
    }
    // The search path now holds only a folder with nothing written to it, and lone's ffprobe still
    // cannot run, so nothing is found.
    ScopedPath path(dir.Folder("empty"));
    EXPECT_EQ(FindProber(lone + "ffmpeg"), "");
}

} // namespace
} // namespace vorlane::convert
