// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <string>
#include <vector>

#include "convert/child_process.h"
#include "convert/encoder.h"
#include "convert/program_finder.h"
#include "convert/tests/media_fixture.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

using test::ScratchDir;

double AsSeconds(FrameRate rate) {
    return static_cast<double>(rate.num) / static_cast<double>(rate.den);
}

// Makes a two-second FLV with flv1 picture and mp3 sound, then starts one ffmpeg per preset, all
// at the same time. It waits for each child to end and checks that every output has its preset's
// video codec and still carries mp3 sound.
TEST(RealConversion, EachPresetGivesItsVideoCodecWithTheSoundCopied) {
    ScratchDir dir;
    const std::string source = dir / "clip.flv";
    ASSERT_TRUE(test_media::MakeTestFlv(source, 2));
    const test_media::StreamCodecs input = test_media::ProbeStreams(source);
    ASSERT_EQ(input.video, "flv1");
    ASSERT_EQ(input.audio, "mp3");

    const std::string encoder = FindOnPath("ffmpeg");
    ASSERT_FALSE(encoder.empty());
    // Each expected output below is this folder with the file name joined on directly, so the
    // match holds only if Folder's result ends with a separator.
    const std::string out = dir.Folder("out");
    struct Expectation {
        const char* BaseName;
        std::string Output;
        const char* Video;
    };
    // Distinct base names, as both MPEG presets write ".mpg".
    const Expectation expected[] = {
        {"one", out + "one.mpg", "mpeg1video"},
        {"two", out + "two.mpg", "mpeg2video"},
        {"three", out + "three.avi", "rawvideo"},
    };
    std::vector<std::unique_ptr<ChildProcess>> encoders;
    // The expected array is indexed by preset position, so its rows follow the order of
    // kEncoderPresets. Each request checks only preset i, and the last argument EncoderArguments
    // gives is that preset's output file.
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        ConversionRequest request{source, out, expected[i].BaseName, {}};
        request.checked[i] = true;
        ASSERT_EQ(EncoderArguments(request).back(), expected[i].Output);
        // Every child is started before any is waited for, so all the encoders read the one source
        // at the same time.
        encoders.push_back(
            std::make_unique<ChildProcess>(encoder, EncoderArguments(request), ChildStreams{}));
    }
    for (const auto& child : encoders) {
        pollfd end{child->EndFd(), POLLIN, 0};
        // The child counts as ended once its end descriptor turns readable within 60 000 ms. A
        // timeout (0) or an error (-1) fails the test before Reap is reached.
        ASSERT_EQ(::poll(&end, 1, 60'000), 1);
        ASSERT_TRUE(child->Reap().has_value());
    }
    for (const Expectation& e : expected) {
        SCOPED_TRACE(e.Output);
        // Each output gets up to 60 seconds in WaitForEncoder before ffprobe reads its streams.
        ASSERT_TRUE(test_media::WaitForEncoder(e.Output, std::chrono::seconds(60)));
        const test_media::StreamCodecs got = test_media::ProbeStreams(e.Output);
        EXPECT_EQ(got.video, e.Video);
        EXPECT_EQ(got.audio, "mp3");
    }
}

// Each kind of source that FLV files carry, at the rates common on the web.
struct SourceRow {
    const char* Name;
    test_media::SourceRecipe Recipe;
    const char* Sound;     // ffprobe's name of the source's sound; empty: none
    const char* MpegSound; // what the two MPEG presets give
    const char* AviSound;  // what the AVI preset gives
};

// gtest calls PrintTo to show a parameter, so a failing row is shown by its Name.
void PrintTo(const SourceRow& row, std::ostream* os) {
    *os << row.Name;
}

// Only the codecs and the two rates are set here. Every other recipe field, such as picture, size
// and seconds, keeps SourceRecipe's default.
test_media::SourceRecipe Kind(const char* video, const char* sound, int sampleRate, int rate) {
    test_media::SourceRecipe recipe;
    recipe.videoEncoder = video;
    recipe.soundEncoder = sound;
    recipe.sampleRate = sampleRate;
    recipe.frameRate = rate;
    return recipe;
}

// By these rows, the MPEG presets keep only mp3 and give mp2 for every other sound. The AVI preset
// keeps mp3, aac, speex and pcm_s16le, and gives pcm_s16le for nellymoser and adpcm_swf. Soundless
// rows expect empty names in every column.
const SourceRow kSources[] = {
    {"Flv1Mp3At25", Kind("flv", "libmp3lame", 22050, 25), "mp3", "mp3", "mp3"},
    {"Flv1AacAt15", Kind("flv", "aac", 44100, 15), "aac", "mp2", "aac"},
    {"Flv1NellymoserAt12", Kind("flv", "nellymoser", 8000, 12), "nellymoser", "mp2", "pcm_s16le"},
    {"Flv1FlashAdpcmAt25", Kind("flv", "adpcm_swf", 11025, 25), "adpcm_swf", "mp2", "pcm_s16le"},
    {"Flv1SpeexAt15", Kind("flv", "libspeex", 16000, 15), "speex", "mp2", "speex"},
    {"Flv1PcmAt12", Kind("flv", "pcm_s16le", 22050, 12), "pcm_s16le", "mp2", "pcm_s16le"},
    {"Flv1NoSoundAt15", Kind("flv", "", 0, 15), "", "", ""},
    {"H264AacAt25", Kind("libx264", "aac", 44100, 25), "aac", "mp2", "aac"},
    {"H264Mp3At12", Kind("libx264", "libmp3lame", 44100, 12), "mp3", "mp3", "mp3"},
    {"H264NellymoserAt15", Kind("libx264", "nellymoser", 22050, 15), "nellymoser", "mp2",
     "pcm_s16le"},
    {"H264NoSoundAt12", Kind("libx264", "", 0, 12), "", "", ""},
};

// Indexed like kEncoderPresets: the two MPEG presets, then the AVI one.
constexpr const char* kPresetVideo[] = {"mpeg1video", "mpeg2video", "rawvideo"};

// The encoder with the argument list of the conversion, run to its end.
int Convert(const std::vector<std::string>& arguments) {
    // The quiet options go before the conversion's own arguments, and -nostdin keeps ffmpeg off
    // the test's standard input. The result is the exit status, which the callers expect to be 0.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test_media::RunAndWait(argv);
}

// Length, sound and sync of an output against its source.
void ExpectSameTimeline(const test_media::DecodedMedia& got,
                        const test_media::DecodedMedia& source) {
    EXPECT_NEAR(got.video.seconds, source.video.seconds, 0.1) << "video length";
    // With a soundless source, only the video length is compared.
    if (source.sound.codec.empty())
        return;
    EXPECT_NEAR(got.sound.seconds, source.sound.seconds, 0.1) << "sound length";
    // Sync is the sound's start minus the picture's start. If the source's offset is -0.04 s, the
    // output passes anywhere from -0.14 to 0.06 s.
    EXPECT_NEAR(got.sound.start - got.video.start, source.sound.start - source.video.start, 0.1)
        << "sound against picture";
}

class EverySource : public ::testing::TestWithParam<SourceRow> {};

TEST_P(EverySource, EachPresetGivesItsCodecsTheSoundAndTheLength) {
    const SourceRow& row = GetParam();
    // The test is skipped, not failed, when this ffmpeg cannot make the source. An empty sound
    // encoder, as in the soundless rows, needs nothing.
    for (const std::string& encoder : {row.Recipe.videoEncoder, row.Recipe.soundEncoder})
        if (!encoder.empty() && !test_media::HasEncoder(encoder))
            GTEST_SKIP() << "this ffmpeg has no encoder " << encoder << " to make the source";
    ScratchDir dir;
    const std::string source = dir / "clip.flv";
    ASSERT_TRUE(test_media::MakeSource(source, row.Recipe));
    const test_media::DecodedMedia made = test_media::Decode(source);
    // row.Sound is ffprobe's codec name, which can differ from the encoder's: libspeex gives
    // speex.
    ASSERT_EQ(made.sound.codec, row.Sound);

    const std::string prober = FindProber(FindOnPath("ffmpeg"));
    ASSERT_FALSE(prober.empty());
    const SourceInfo info = test_media::ProbeSource(prober, source);
    ASSERT_TRUE(info.answered);
    // hasSound must hold exactly when the row names a sound. The probed rate must be the recipe's
    // whole-number rate over 1, and the length must be within 0.2 s of the recipe's default
    // seconds.
    EXPECT_EQ(info.hasSound, *row.Sound != '\0');
    EXPECT_EQ(info.soundCodec, row.Sound);
    EXPECT_EQ(info.videoRate, (FrameRate{row.Recipe.frameRate, 1}));
    ASSERT_TRUE(info.durationSeconds.has_value());
    EXPECT_NEAR(*info.durationSeconds, row.Recipe.seconds, 0.2);

    const std::string out = dir.Folder("out");
    const std::string names[] = {"one", "two", "three"};
    // Each preset writes under its own base name into one folder. ParameterText is printed only
    // when the encoder's exit status is not 0.
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        SCOPED_TRACE(kEncoderPresets[i].caption);
        ConversionRequest request{source, out, names[i], {}};
        request.checked[i] = true;
        ASSERT_EQ(Convert(EncoderArguments(request, info)), 0) << ParameterText(request, info);
        const test_media::DecodedMedia got = test_media::Decode(OutputPath(request));
        EXPECT_EQ(got.video.codec, kPresetVideo[i]);
        // Indices 0 and 1 are the MPEG presets; index 2 is the AVI preset.
        EXPECT_EQ(got.sound.codec, i < 2 ? row.MpegSound : row.AviSound);
        ExpectSameTimeline(got, made);
        // Every source frame is there, shown as often as the rate asks.
        const double repeats = AsSeconds(got.video.rate) / AsSeconds(made.video.rate);
        EXPECT_GE(static_cast<double>(got.video.frames),
                  static_cast<double>(made.video.frames) * repeats - repeats);
        // A preset that lists rates must give one of them; an empty list sets no bound.
        if (!kEncoderPresets[i].rates.empty()) {
            EXPECT_NE(std::ranges::find(kEncoderPresets[i].rates, got.video.rate),
                      kEncoderPresets[i].rates.end())
                << got.video.rate.num << "/" << got.video.rate.den;
        }
    }
}

// Each instance is named after its row's Name.
INSTANTIATE_TEST_SUITE_P(Kinds, EverySource, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.Name); });

// With an empty SourceInfo, an H.264/AAC source must still convert, giving mp2 for both MPEG
// presets and pcm_s16le for AVI. In the probed test, the AVI preset keeps aac for the same kind of
// source.
TEST(RealConversion, WithoutTheProbeEveryPresetStillGivesAGoodFile) {
    ScratchDir dir;
    const std::string source = dir / "clip.flv";
    ASSERT_TRUE(test_media::MakeSource(source, Kind("libx264", "aac", 44100, 25)));
    const test_media::DecodedMedia made = test_media::Decode(source);
    const std::string out = dir.Folder("out");
    const char* sound[] = {"mp2", "mp2", "pcm_s16le"};
    const std::string names[] = {"one", "two", "three"};
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        SCOPED_TRACE(kEncoderPresets[i].caption);
        ConversionRequest request{source, out, names[i], {}};
        request.checked[i] = true;
        ASSERT_EQ(Convert(EncoderArguments(request, SourceInfo{})), 0);
        const test_media::DecodedMedia got = test_media::Decode(OutputPath(request));
        EXPECT_EQ(got.video.codec, kPresetVideo[i]);
        EXPECT_EQ(got.sound.codec, sound[i]);
        ExpectSameTimeline(got, made);
    }
}

// A text file named .flv, a file that does not exist and an empty path all give answered false.
TEST(RealConversion, ProbeOfWhatIsNoMediaIsNoAnswer) {
    ScratchDir dir;
    const std::string prober = FindProber(FindOnPath("ffmpeg"));
    ASSERT_FALSE(prober.empty());
    test::WriteFile(dir / "text.flv", "this is no video\n");
    EXPECT_FALSE(test_media::ProbeSource(prober, dir / "text.flv").answered);
    EXPECT_FALSE(test_media::ProbeSource(prober, dir / "missing.flv").answered);
    EXPECT_FALSE(test_media::ProbeSource(prober, "").answered);
}

TEST(RealConversion, Mpeg1OfABusyPictureIsNear600Kbits) {
    ScratchDir dir;
    const std::string source = dir / "busy.flv";
    test_media::SourceRecipe recipe;
    recipe.picture = "testsrc2";
    recipe.size = "320x240";
    recipe.seconds = 8;
    ASSERT_TRUE(test_media::MakeSource(source, recipe));
    const SourceInfo info = test_media::ProbeSource(FindProber(FindOnPath("ffmpeg")), source);
    // Only the first preset, MPEG-1, is checked. The window of 510 to 810 kbit/s is judged on an
    // 8-second testsrc2 at 320x240.
    ConversionRequest request{source, dir.Folder("out"), "busy", {true, false, false}};
    ASSERT_EQ(Convert(EncoderArguments(request, info)), 0);
    const test_media::DecodedMedia got = test_media::Decode(OutputPath(request));
    ASSERT_EQ(got.video.codec, "mpeg1video");
    // ffmpeg's one-pass rate control runs some 20 % over on a clip this short;
    // "-b 600" gave about 170.
    EXPECT_GT(got.video.kbitPerSecond, 510) << got.video.kbitPerSecond;
    EXPECT_LT(got.video.kbitPerSecond, 810);
}

} // namespace
} // namespace vorlane::convert
