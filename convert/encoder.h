#pragma once

// The encoder's command line and where the encoder is found. The encoder is
// the outside program ffmpeg.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::convert {

struct EncoderPreset {
    std::string_view Caption;
    std::string_view Arguments;
    std::string_view Extension;
};

// One row per codec radio button, in the order Codec1, Codec2, Codec3.
inline constexpr std::array<EncoderPreset, 3> kEncoderPresets{{
    {"MPEG 1", "-vcodec mpeg1video -acodec copy -b 600", ".mpg"},
    {"MPEG 2", "-vcodec mpeg2video -acodec copy -b 600", ".mpg"},
    {"AVI", "-vcodec rawvideo -acodec copy -b 600", ".avi"},
}};

// What the conversion page holds at the moment of the click.
struct ConversionRequest {
    std::string Source;      // text of ConvertSRC, unchanged
    std::string Destination; // text of OutSrc, unchanged
    std::string BaseName;
    std::array<bool, 3> Checked{}; // Codec1..Codec3
};

// The nine-piece parameter text: -i "SRC" ARGS "DEST BASE EXT".
std::string ParameterText(const ConversionRequest& request);

// The same command line as an argument list (without the program): the
// source and the output path each stay exactly one argument.
std::vector<std::string> EncoderArguments(const ConversionRequest& request);

// The output path of the parameter text: destination, base name, extension.
std::string OutputPath(const ConversionRequest& request);

// A conversion that could not be started; the message is the error box's
// text, in French.
class EEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The encoder's program file: programFolder + "ffmpeg" when such a file
// exists, otherwise the ffmpeg found on PATH. Throws EEncoderError naming the
// places looked in when there is none, or the file when it cannot be run.
std::string FindEncoder(const std::string& programFolder);

// Full path of an executable file called name in a folder of PATH, or empty.
std::string FindOnPath(const std::string& name);

// The folder of the running program's file, with its closing '/' (empty when
// the system cannot tell).
std::string ProgramFolder();

} // namespace vorlane::convert
