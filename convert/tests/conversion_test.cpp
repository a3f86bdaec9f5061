#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>

#include "convert/child_process.h"
#include "convert/encoder.h"
#include "convert/tests/media_fixture.h"
#include "convert/tests/scratch.h"

namespace vorlane::convert {
namespace {

using testing::ScratchDir;

TEST(RealConversion, EachPresetGivesItsVideoCodecWithTheSoundCopied) {
    ScratchDir dir;
    const std::string source = dir / "clip.flv";
    ASSERT_TRUE(test_media::MakeTestFlv(source, 2));
    const test_media::StreamCodecs input = test_media::ProbeStreams(source);
    ASSERT_EQ(input.Video, "flv1");
    ASSERT_EQ(input.Audio, "mp3");

    const std::string encoder = FindOnPath("ffmpeg");
    ASSERT_FALSE(encoder.empty());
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
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        ConversionRequest request{source, out, expected[i].BaseName, {}};
        request.Checked[i] = true;
        ASSERT_EQ(EncoderArguments(request).back(), expected[i].Output);
        encoders.push_back(
            std::make_unique<ChildProcess>(encoder, EncoderArguments(request), ChildStreams{}));
    }
    for (const auto& child : encoders) {
        pollfd end{child->EndFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&end, 1, 60'000), 1);
        ASSERT_TRUE(child->Reap().has_value());
    }
    for (const Expectation& e : expected) {
        SCOPED_TRACE(e.Output);
        ASSERT_TRUE(test_media::WaitForEncoder(e.Output, std::chrono::seconds(60)));
        const test_media::StreamCodecs got = test_media::ProbeStreams(e.Output);
        EXPECT_EQ(got.Video, e.Video);
        EXPECT_EQ(got.Audio, "mp3");
    }
}

} // namespace
} // namespace vorlane::convert
