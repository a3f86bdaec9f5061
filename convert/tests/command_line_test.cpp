// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/encoder.h"
#include "convert/program_finder.h"
#include "convert/tests/encoder_texts.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;

// One row of the plain cases: the request, the text expected from ParameterText and the list
// expected from EncoderArguments. Name also names the generated test.
struct CommandCase {
    const char* Name;
    ConversionRequest Request;
    std::string Text;
    Args Arguments;
};

// Lets googletest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.Name;
}

// The preset's words as the one-argument EncoderArguments gives them, with the sound copied. The
// fitted cases reuse these lists where the probe allows a copy.
const Args kMpeg1{"-vcodec", "mpeg1video", "-acodec", "copy", "-b:v", "600k"};
const Args kMpeg2{"-vcodec", "mpeg2video", "-acodec", "copy", "-b:v", "600k"};
const Args kAvi{"-vcodec", "rawvideo", "-acodec", "copy", "-b:v", "600k"};

// Expected argument list: -i and the source as two words, then the preset's words, then the output
// as the last word. With kMpeg2 it has nine words.
Args Join(const std::string& source, const Args& preset, const std::string& output) {
    Args all{"-i", source};
    all.insert(all.end(), preset.begin(), preset.end());
    all.push_back(output);
    return all;
}

// kMpeg2 joined by single spaces, as it appears inside the parameter text.
const std::string kM2 = "-vcodec mpeg2video -acodec copy -b:v 600k";

// Each request holds the source, the destination folder, the base name and the boxes for MPEG 1,
// MPEG 2 and AVI. The output is folder + base name + extension with no slash added or removed, so
// "/out" and "clip" give "/outclip.mpg". When several boxes are checked, the last one wins. Paths
// are quoted, never escaped. An output beginning with "-" gets "./", while a source beginning with
// "-" stays as it is, since it follows -i.
const CommandCase kCases[] = {
    {"WindowsPathsGiveThe75Characters",
     {"C:\\v\\clip.flv", "D:\\out\\", "clip", {false, true, false}},
     "-i \"C:\\v\\clip.flv\" " + kM2 + " \"D:\\out\\clip.mpg\"",
     Join("C:\\v\\clip.flv", kMpeg2, "D:\\out\\clip.mpg")},
    {"PosixPathsMpeg2",
     {"/v/clip.flv", "/out/", "clip", {false, true, false}},
     "-i \"/v/clip.flv\" " + kM2 + " \"/out/clip.mpg\"",
     Join("/v/clip.flv", kMpeg2, "/out/clip.mpg")},
    {"Mpeg1",
     {"/v/clip.flv", "/out/", "clip", {true, false, false}},
     "-i \"/v/clip.flv\" -vcodec mpeg1video -acodec copy -b:v 600k \"/out/clip.mpg\"",
     Join("/v/clip.flv", kMpeg1, "/out/clip.mpg")},
    {"Avi",
     {"/v/clip.flv", "/out/", "clip", {false, false, true}},
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b:v 600k \"/out/clip.avi\"",
     Join("/v/clip.flv", kAvi, "/out/clip.avi")},
    {"EmptyBaseNameLeavesOnlyTheExtension",
     {"/v/typed.flv", "/out/", "", {false, true, false}},
     "-i \"/v/typed.flv\" " + kM2 + " \"/out/.mpg\"",
     Join("/v/typed.flv", kMpeg2, "/out/.mpg")},
    {"BaseNameOfAnEarlierChoiceIsKept",
     {"/other/typed.flv", "/out/", "clip", {false, true, false}},
     "-i \"/other/typed.flv\" " + kM2 + " \"/out/clip.mpg\"",
     Join("/other/typed.flv", kMpeg2, "/out/clip.mpg")},
    {"DestinationWithoutClosingSlashIsNotMended",
     {"/v/clip.flv", "/out", "clip", {false, true, false}},
     "-i \"/v/clip.flv\" " + kM2 + " \"/outclip.mpg\"",
     Join("/v/clip.flv", kMpeg2, "/outclip.mpg")},
    {"RootChoiceKeepsItsDoubleSlash",
     {"/v/clip.flv", "//", "clip", {false, true, false}},
     "-i \"/v/clip.flv\" " + kM2 + " \"//clip.mpg\"",
     Join("/v/clip.flv", kMpeg2, "//clip.mpg")},
    {"EverythingEmpty",
     {"", "", "", {false, true, false}},
     "-i \"\" " + kM2 + " \".mpg\"",
     Join("", kMpeg2, ".mpg")},
    {"DoubleQuotesInFieldsGoInUnchanged",
     {"/v/a\"b.flv", "/o\"ut/", "cl\"ip", {false, true, false}},
     "-i \"/v/a\"b.flv\" " + kM2 + " \"/o\"ut/cl\"ip.mpg\"",
     Join("/v/a\"b.flv", kMpeg2, "/o\"ut/cl\"ip.mpg")},
    {"NoneCheckedLeavesArgumentsAndExtensionEmpty",
     {"/v/clip.flv", "/out/", "clip", {false, false, false}},
     "-i \"/v/clip.flv\"  \"/out/clip\"",
     {"-i", "/v/clip.flv", "/out/clip"}},
    {"OneAndTwoCheckedTwoWins",
     {"/v/clip.flv", "/out/", "clip", {true, true, false}},
     "-i \"/v/clip.flv\" " + kM2 + " \"/out/clip.mpg\"",
     Join("/v/clip.flv", kMpeg2, "/out/clip.mpg")},
    {"OneAndThreeCheckedThreeWins",
     {"/v/clip.flv", "/out/", "clip", {true, false, true}},
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b:v 600k \"/out/clip.avi\"",
     Join("/v/clip.flv", kAvi, "/out/clip.avi")},
    {"OutputBeginningWithADashGetsDotSlash",
     {"/v/-clip.flv", "", "-clip", {false, true, false}},
     "-i \"/v/-clip.flv\" " + kM2 + " \"./-clip.mpg\"",
     Join("/v/-clip.flv", kMpeg2, "./-clip.mpg")},
    {"DestinationBeginningWithADashGetsDotSlash",
     {"/v/clip.flv", "-out/", "clip", {false, true, false}},
     "-i \"/v/clip.flv\" " + kM2 + " \"./-out/clip.mpg\"",
     Join("/v/clip.flv", kMpeg2, "./-out/clip.mpg")},
    {"SourceBeginningWithADashIsTheValueOfDashI",
     {"-clip.flv", "/out/", "clip", {false, true, false}},
     "-i \"-clip.flv\" " + kM2 + " \"/out/clip.mpg\"",
     Join("-clip.flv", kMpeg2, "/out/clip.mpg")},
    {"AllCheckedThreeWins",
     {"/v/clip.flv", "/out/", "clip", {true, true, true}},
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b:v 600k \"/out/clip.avi\"",
     Join("/v/clip.flv", kAvi, "/out/clip.avi")},
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ParameterTextAndArguments) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(ParameterText(c.Request), c.Text);
    EXPECT_EQ(EncoderArguments(c.Request), c.Arguments);
}

// Each case is named after its Name field, which must therefore stay a valid googletest name of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Traced: -i "C:\v\clip.flv" with its trailing space is 19 characters, the preset words 41, and
// the space plus "D:\out\clip.mpg" with its quotes 18, making 78.
TEST(CommandLine, WorkedExampleLengths) {
    // 75 characters with "-b 600"; the unit of "-b:v 600k" adds three.
    EXPECT_EQ(ParameterText({"C:\\v\\clip.flv", "D:\\out\\", "clip", {false, true, false}}).size(),
              78u);
    // The POSIX source and output are each two characters shorter: 17 + 41 + 16 = 74.
    EXPECT_EQ(ParameterText({"/v/clip.flv", "/out/", "clip", {false, true, false}}).size(), 74u);
}

// A probe that answered, with one audio stream of codec sound (none when sound is null) and the
// given video rate. Picture size and duration stay unknown.
SourceInfo Probed(const char* sound, FrameRate rate) {
    SourceInfo info;
    info.answered = true;
    info.hasSound = sound != nullptr;
    info.soundCodec = sound != nullptr ? sound : "";
    info.videoRate = rate;
    return info;
}

struct FitCase {
    const char* Name;
    int Preset; // 0 MPEG 1, 1 MPEG 2, 2 AVI
    SourceInfo Info;
    Args Piece4;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.Name;
}

const Args kM1Mp2{"-vcodec", "mpeg1video", "-acodec", "mp2", "-b:v", "600k"};

// Appends words such as -r after a preset's words. The list is taken by value, so the shared
// constants stay untouched.
Args With(Args words, std::initializer_list<const char*> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// These rows fix the fitting rules. MPEG 1 copies mp3 and encodes other sound to mp2. MPEG 2
// copies mp3 and ac3 but not nellymoser. AVI copies aac and speex but encodes adpcm_swf and
// nellymoser to pcm_s16le. An MPEG 1 rate outside its list is raised, and a multiple is preferred:
// 15 and 10 become 30, and 20 becomes 60 rather than the next rate up. 16 becomes 24000/1001, 120
// is lowered to 60, and MPEG 2 keeps 15.
const FitCase kFitCases[] = {
    {"Mpeg1Mp3At25IsCopied", 0, Probed("mp3", {25, 1}), kMpeg1},
    {"Mpeg1AacIsEncodedToMp2", 0, Probed("aac", {25, 1}), kM1Mp2},
    {"Mpeg1At15GetsTwiceIt", 0, Probed("aac", {15, 1}), With(kM1Mp2, {"-r", "30"})},
    {"Mpeg1At12GetsTwiceIt", 0, Probed("mp3", {12, 1}), With(kMpeg1, {"-r", "24"})},
    {"Mpeg1At10GetsThreeTimesIt", 0, Probed("mp3", {10, 1}), With(kMpeg1, {"-r", "30"})},
    {"Mpeg1At20PrefersAMultipleToTheNextRateUp", 0, Probed("mp3", {20, 1}),
     With(kMpeg1, {"-r", "60"})},
    {"Mpeg1At15000Over1001GetsNtscRate", 0, Probed("mp3", {15000, 1001}),
     With(kMpeg1, {"-r", "30000/1001"})},
    {"Mpeg1AtNtscRateKeepsIt", 0, Probed("mp3", {30000, 1001}), kMpeg1},
    {"Mpeg1At16GetsTheNextRateUp", 0, Probed("mp3", {16, 1}), With(kMpeg1, {"-r", "24000/1001"})},
    {"Mpeg1At29Point87GetsTheNextRateUp", 0, Probed("mp3", {2987, 100}),
     With(kMpeg1, {"-r", "30000/1001"})},
    {"Mpeg1At120GetsTheHighest", 0, Probed("mp3", {120, 1}), With(kMpeg1, {"-r", "60"})},
    {"Mpeg1RateUnknownIsLeftToTheEncoder", 0, Probed("mp3", {}), kMpeg1},
    {"Mpeg1NoSoundCopiesNothing", 0, Probed(nullptr, {25, 1}), kMpeg1},
    {"Mpeg1NoVideo", 0, Probed("aac", {}), kM1Mp2},
    {"Mpeg2At15KeepsItsRate", 1, Probed("mp3", {15, 1}), kMpeg2},
    {"Mpeg2NellymoserIsEncodedToMp2",
     1,
     Probed("nellymoser", {12, 1}),
     {"-vcodec", "mpeg2video", "-acodec", "mp2", "-b:v", "600k"}},
    {"Mpeg2Ac3IsCopied", 1, Probed("ac3", {25, 1}), kMpeg2},
    {"AviAacIsCopied", 2, Probed("aac", {15, 1}), kAvi},
    {"AviSpeexIsCopied", 2, Probed("speex", {12, 1}), kAvi},
    {"AviFlashAdpcmIsEncodedToPcm",
     2,
     Probed("adpcm_swf", {25, 1}),
     {"-vcodec", "rawvideo", "-acodec", "pcm_s16le", "-b:v", "600k"}},
    {"AviNellymoserIsEncodedToPcm",
     2,
     Probed("nellymoser", {25, 1}),
     {"-vcodec", "rawvideo", "-acodec", "pcm_s16le", "-b:v", "600k"}},
    // Not probed (no ffprobe, or it failed): sound that every source can give.
    {"NotProbedMpeg1EncodesAndKeepsTheRate", 0, SourceInfo{}, kM1Mp2},
    {"NotProbedMpeg2Encodes",
     1,
     SourceInfo{},
     {"-vcodec", "mpeg2video", "-acodec", "mp2", "-b:v", "600k"}},
    {"NotProbedAviEncodes",
     2,
     SourceInfo{},
     {"-vcodec", "rawvideo", "-acodec", "pcm_s16le", "-b:v", "600k"}},
};

class FittedCommandLine : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedCommandLine, Piece4FitsTheSourceAndTheRestStays) {
    const FitCase& c = GetParam();
    // The empty destination and the base name "-clip" make the output "./-clip" plus the
    // extension, so every row also checks the dash rule. The empty boxes leave only the one set
    // below.
    ConversionRequest request{"/v/clip.flv", "", "-clip", {}};
    request.checked[static_cast<std::size_t>(c.Preset)] = true;
    const std::string output =
        "./-clip" + std::string(kEncoderPresets[static_cast<std::size_t>(c.Preset)].extension);
    EXPECT_EQ(EncoderArguments(request, c.Info), Join("/v/clip.flv", c.Piece4, output));
    // The expected text is built from the same words joined by single spaces, so both outputs are
    // checked against one list.
    std::string piece4;
    for (const std::string& word : c.Piece4)
        piece4 += (piece4.empty() ? "" : " ") + word;
    EXPECT_EQ(ParameterText(request, c.Info),
              "-i \"/v/clip.flv\" " + piece4 + " \"" + output + "\"");
}

INSTANTIATE_TEST_SUITE_P(Cases, FittedCommandLine, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// With no preset checked, the probe adds nothing: no words between source and output, two spaces
// in the text, and no extension on the output.
TEST(FittedCommandLine, NoPresetCheckedLeavesPiece4Empty) {
    const ConversionRequest request{"/v/clip.flv", "/out/", "clip", {}};
    const SourceInfo info = Probed("aac", {15, 1});
    EXPECT_EQ(EncoderArguments(request, info), (Args{"-i", "/v/clip.flv", "/out/clip"}));
    EXPECT_EQ(ParameterText(request, info), "-i \"/v/clip.flv\"  \"/out/clip\"");
}

// OutputRate gives nothing for a rate already in the list, so such a source gets no -r word.
TEST(OutputRate, EveryRateMpeg1TakesIsKeptAndNoneIsSlower) {
    for (const FrameRate& rate : kMpeg1Rates)
        EXPECT_FALSE(OutputRate(rate, kMpeg1Rates).has_value()) << rate.num << "/" << rate.den;
    // From 1 to 60 frames a second, the chosen rate never drops a frame.
    for (std::int64_t fps = 1; fps <= 60; ++fps) {
        SCOPED_TRACE(fps);
        const std::optional<FrameRate> chosen = OutputRate({fps, 1}, kMpeg1Rates);
        // No value means the source rate itself is kept, so that rate must then be in the list
        // too.
        const FrameRate out = chosen.value_or(FrameRate{fps, 1});
        EXPECT_NE(std::find(std::begin(kMpeg1Rates), std::end(kMpeg1Rates), out),
                  std::end(kMpeg1Rates));
        // This checks out ≥ fps without dividing: for 16 and 24000/1001 it compares 24000 with
        // 16016.
        EXPECT_GE(out.num, fps * out.den);
    }
    // 60/4 is taken by its value, 15, so it gets 30 just as 15/1 does.
    EXPECT_EQ(OutputRate({60, 4}, kMpeg1Rates), (FrameRate{30, 1})) << "15 unreduced";
    EXPECT_FALSE(OutputRate({15, 1}, {}).has_value()) << "a codec that takes any rate";
}

// Spaces, quotes, shell characters, a line break and bytes that are not UTF-8 must each reach the
// encoder unchanged as a single word.
TEST(CommandLine, HostileFieldsStayOneArgumentEach) {
    const std::string hostile[] = {
        "/v/my clip.flv",
        "/v/a\"b\" -y \"c.flv",
        "/v/x; rm -rf ~; .flv",
        "/v/$(touch /tmp/pwned).flv",
        "/v/`id`.flv",
        "/v/line\nbreak.flv",
        std::string("/v/latin\xe9\xff\xfe.flv"),
        "/v/ -f null -",
        "'single' & | > < *",
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        for (std::size_t preset = 0; preset < kEncoderPresets.size(); ++preset) {
            // The same text serves as source, destination folder (with a closing slash) and base
            // name, so all three fields are put through it.
            ConversionRequest r{text, text + "/", text, {}};
            r.checked[preset] = true;
            const Args args = EncoderArguments(r);
            // Nine words: -i, the source, the six preset words and the output. A text split into
            // more words would change the count.
            ASSERT_EQ(args.size(), 9u);
            EXPECT_EQ(args[1], text);
            EXPECT_EQ(args[8], text + "/" + text + std::string(kEncoderPresets[preset].extension));
            // The parameter text carries the same bytes, unescaped.
            EXPECT_EQ(ParameterText(r), "-i \"" + text + "\" " +
                                            std::string(kEncoderPresets[preset].arguments) + " \"" +
                                            args[8] + "\"");
        }
    }
}

using test::ScopedPath;
using test::ScratchDir;
using test::WriteFile;
using test::WriteScript;

// The message of the failure that FindEncoder raises, or "" when it found one.
std::string FindFailure(const std::string& folder) {
    // Only EEncoderError is caught; any other exception still fails the test.
    try {
        FindEncoder(folder);
    } catch (const EEncoderError& e) {
        return e.what();
    }
    return "";
}

TEST(FindEncoder, ProgramFolderFirstThenPath) {
    ScratchDir dir;
    const std::string withEncoder = dir.Folder("app");
    const std::string withoutEncoder = dir.Folder("empty");
    const std::string isFolder = dir.Folder("folder");
    const std::string onPath = dir.Folder("bin");
    WriteScript(withEncoder + "ffmpeg", "exit 0\n");
    WriteScript(onPath + "ffmpeg", "exit 0\n");
    // A folder named ffmpeg, which FindEncoder must pass over so the search goes on to PATH.
    dir.Folder("folder/ffmpeg");

    // In order, PATH holds a folder that does not exist, one without ffmpeg, an empty entry, and
    // bin. The search must step over the first three to reach bin.
    ScopedPath path(dir / "nothing-here" + ":" + withoutEncoder + "::" + onPath);
    EXPECT_EQ(FindEncoder(withEncoder), withEncoder + "ffmpeg");
    EXPECT_EQ(FindEncoder(dir / "app"), withEncoder + "ffmpeg");
    EXPECT_EQ(FindEncoder(withoutEncoder), onPath + "ffmpeg");
    // A folder of that name is no file.
    EXPECT_EQ(FindEncoder(isFolder), onPath + "ffmpeg");
    // An empty program folder skips that place, leaving PATH as the only one searched.
    EXPECT_EQ(FindEncoder(""), onPath + "ffmpeg");
}

TEST(FindEncoder, NoneAnywhereNamesTheProgramAndEveryPlace) {
    ScratchDir dir;
    const std::string app = dir.Folder("app");
    const std::string a = dir.Folder("a");
    const std::string b = dir.Folder("b");
    dir.Folder("b/ffmpeg"); // a folder of that name is no program
    {
        ScopedPath path(a + ":" + dir / "b");
        // After the program folder, the text lists each PATH folder on its own line, indented by
        // two spaces. b is listed even though it holds a folder named ffmpeg.
        EXPECT_EQ(FindFailure(app), test::NotFoundText(app, "\n  " + a + "\n  " + b));
    }
    {
        // An empty PATH leaves no folder to list, and the message says so instead.
        ScopedPath path("");
        EXPECT_EQ(FindFailure(""),
                  "Le programme de conversion «\u00A0ffmpeg\u00A0» est introuvable.\n"
                  "Vorlane l’a cherché dans les dossiers où le système cherche les programmes "
                  "(PATH), mais aucun n’est indiqué.\n"
                  "Installez ffmpeg, ou placez-le dans le dossier de Vorlane.");
    }
}

TEST(FindEncoder, FileThatCannotRunIsReportedNotSkipped) {
    ScratchDir dir;
    const std::string app = dir.Folder("app");
    const std::string onPath = dir.Folder("bin");
    const std::string alsoOnPath = dir.Folder("sbin");
    // WriteFile leaves the file without the execute bit, so the app folder's file is reported as
    // not startable rather than passed over for the runnable ffmpeg on PATH.
    WriteFile(app + "ffmpeg", "not a program\n");
    WriteScript(onPath + "ffmpeg", "exit 0\n");
    {
        ScopedPath path(onPath);
        EXPECT_EQ(FindFailure(app), test::NotStartedText(app + "ffmpeg", test::kNotExecutableFile));
    }
    // On PATH, without its execute bit: named, unless a later folder has one that runs.
    WriteFile(alsoOnPath + "ffmpeg", "#!/bin/sh\n");
    {
        ScopedPath path(alsoOnPath);
        // A file on PATH that cannot run is named in the error when no other PATH folder has one.
        EXPECT_EQ(FindFailure(""),
                  test::NotStartedText(alsoOnPath + "ffmpeg", test::kNotExecutableFile));
    }
    // A runnable ffmpeg in a later PATH folder wins over the earlier one that cannot run.
    ScopedPath path(alsoOnPath + ":" + onPath);
    EXPECT_EQ(FindEncoder(""), onPath + "ffmpeg");
}

} // namespace
} // namespace vorlane::convert
