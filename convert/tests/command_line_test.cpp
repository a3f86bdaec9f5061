#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/encoder.h"
#include "convert/tests/scratch.h"

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;

struct CommandCase {
    const char* Name;
    ConversionRequest Request;
    std::string Text;
    Args Arguments;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.Name;
}

const Args kMpeg1{"-vcodec", "mpeg1video", "-acodec", "copy", "-b", "600"};
const Args kMpeg2{"-vcodec", "mpeg2video", "-acodec", "copy", "-b", "600"};
const Args kAvi{"-vcodec", "rawvideo", "-acodec", "copy", "-b", "600"};

Args Join(const std::string& source, const Args& preset, const std::string& output) {
    Args all{"-i", source};
    all.insert(all.end(), preset.begin(), preset.end());
    all.push_back(output);
    return all;
}

const std::string kM2 = "-vcodec mpeg2video -acodec copy -b 600";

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
     "-i \"/v/clip.flv\" -vcodec mpeg1video -acodec copy -b 600 \"/out/clip.mpg\"",
     Join("/v/clip.flv", kMpeg1, "/out/clip.mpg")},
    {"Avi",
     {"/v/clip.flv", "/out/", "clip", {false, false, true}},
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b 600 \"/out/clip.avi\"",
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
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b 600 \"/out/clip.avi\"",
     Join("/v/clip.flv", kAvi, "/out/clip.avi")},
    {"AllCheckedThreeWins",
     {"/v/clip.flv", "/out/", "clip", {true, true, true}},
     "-i \"/v/clip.flv\" -vcodec rawvideo -acodec copy -b 600 \"/out/clip.avi\"",
     Join("/v/clip.flv", kAvi, "/out/clip.avi")},
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ParameterTextAndArguments) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(ParameterText(c.Request), c.Text);
    EXPECT_EQ(EncoderArguments(c.Request), c.Arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CommandLine, WorkedExampleLengths) {
    EXPECT_EQ(ParameterText({"C:\\v\\clip.flv", "D:\\out\\", "clip", {false, true, false}}).size(),
              75u);
    EXPECT_EQ(ParameterText({"/v/clip.flv", "/out/", "clip", {false, true, false}}).size(), 71u);
}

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
            ConversionRequest r{text, text + "/", text, {}};
            r.Checked[preset] = true;
            const Args args = EncoderArguments(r);
            ASSERT_EQ(args.size(), 9u);
            EXPECT_EQ(args[1], text);
            EXPECT_EQ(args[8], text + "/" + text + std::string(kEncoderPresets[preset].Extension));
            // The parameter text carries the same bytes, unescaped.
            EXPECT_EQ(ParameterText(r), "-i \"" + text + "\" " +
                                            std::string(kEncoderPresets[preset].Arguments) + " \"" +
                                            args[8] + "\"");
        }
    }
}

using testing::ScopedPath;
using testing::ScratchDir;
using testing::WriteFile;
using testing::WriteScript;

// The message of the failure that FindEncoder raises, or "" when it found one.
std::string FindFailure(const std::string& folder) {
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
    dir.Folder("folder/ffmpeg");

    ScopedPath path(dir / "nothing-here" + ":" + withoutEncoder + "::" + onPath);
    EXPECT_EQ(FindEncoder(withEncoder), withEncoder + "ffmpeg");
    EXPECT_EQ(FindEncoder(dir / "app"), withEncoder + "ffmpeg");
    EXPECT_EQ(FindEncoder(withoutEncoder), onPath + "ffmpeg");
    // A folder of that name is no file.
    EXPECT_EQ(FindEncoder(isFolder), onPath + "ffmpeg");
    EXPECT_EQ(FindEncoder(""), onPath + "ffmpeg");
}

TEST(FindEncoder, NoneAnywhereNamesTheProgramAndEveryPlace) {
    ScratchDir dir;
    const std::string app = dir.Folder("app");
    const std::string a = dir.Folder("a");
    const std::string b = dir.Folder("b");
    WriteFile(b + "ffmpeg", "not executable on PATH\n");
    {
        ScopedPath path(a + ":" + dir / "b");
        EXPECT_EQ(FindFailure(app), "Le programme de conversion « ffmpeg » est introuvable.\n"
                                    "Cherché dans le dossier de Vorlane (" +
                                        app + ") et dans les dossiers du PATH :\n  " + a + "\n  " +
                                        b +
                                        "\nInstallez ffmpeg, ou placez-le dans le dossier de "
                                        "Vorlane.");
    }
    {
        ScopedPath path("");
        EXPECT_EQ(FindFailure(""), "Le programme de conversion « ffmpeg » est introuvable.\n"
                                   "Cherché dans le PATH, qui ne nomme aucun dossier.\n"
                                   "Installez ffmpeg, ou placez-le dans le dossier de Vorlane.");
    }
}

TEST(FindEncoder, FileBesideTheProgramThatCannotRunIsReportedNotSkipped) {
    ScratchDir dir;
    const std::string app = dir.Folder("app");
    const std::string onPath = dir.Folder("bin");
    WriteFile(app + "ffmpeg", "not a program\n");
    WriteScript(onPath + "ffmpeg", "exit 0\n");
    ScopedPath path(onPath);
    EXPECT_EQ(FindFailure(app), "Le programme de conversion « " + app +
                                    "ffmpeg » ne peut pas être lancé : ce n'est pas un fichier "
                                    "exécutable.\nDonnez-lui le droit d'exécution (chmod +x), ou "
                                    "remplacez-le.");
}

TEST(ProgramFolder, IsTheFolderOfThisTestProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "convert_tests"));
}

} // namespace
} // namespace vorlane::convert
