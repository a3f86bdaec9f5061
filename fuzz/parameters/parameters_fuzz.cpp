// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever the fields and the probe's report hold, the source and the output
// path each stay exactly one argument, the output is never read as an option,
// piece 4 is the preset's with only its sound and rate fitted, and the
// argument list joined back is the parameter text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <numeric>

#include <fuzzer/FuzzedDataProvider.h>

#include "convert/encoder.h"
#include "fuzz/check.h"

using namespace vorlane::convert;

namespace {

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    ConversionRequest r;
    for (bool& checked : r.checked)
        checked = in.ConsumeBool();
    const bool fitted = in.ConsumeBool();
    // The report as ffprobe might write it, or any bytes at all.
    const SourceInfo info = ParseProbeOutput(in.ConsumeRandomLengthString(2048));
    r.source = in.ConsumeRandomLengthString(1024);
    r.destination = in.ConsumeRandomLengthString(1024);
    r.baseName = in.ConsumeRemainingBytesAsString();

    if (info.videoRate.Known())
        Check(std::gcd(info.videoRate.num, info.videoRate.den) == 1);
    Check(info.hasSound || info.soundCodec.empty());

    const EncoderPreset* preset = nullptr;
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i)
        if (r.checked[i])
            preset = &kEncoderPresets[i];
    std::string output =
        r.destination + r.baseName + (preset ? std::string(preset->extension) : "");
    if (!output.empty() && output[0] == '-')
        output = "./" + output;
    Check(OutputPath(r) ==
          r.destination + r.baseName + (preset ? std::string(preset->extension) : ""));

    const std::vector<std::string> args = fitted ? EncoderArguments(r, info) : EncoderArguments(r);
    Check(args.size() >= 3);
    Check(args[0] == "-i" && args[1] == r.source && args.back() == output);
    Check(args.back().empty() || args.back()[0] != '-');

    const std::vector<std::string> piece4(args.begin() + 2, args.end() - 1);
    for (const std::string& word : piece4)
        Check(!word.empty() && word.find(' ') == std::string::npos);
    if (preset == nullptr) {
        Check(piece4.empty());
    } else {
        // The preset's six words, with the sound's and then perhaps "-r RATE".
        Check(piece4.size() == 6 || piece4.size() == 8);
        std::vector<std::string> own = piece4;
        own.resize(6);
        const bool copied = own[3] == "copy";
        own[3] = "copy";
        Check(Join(own) == preset->arguments);
        Check(copied || (fitted && piece4[3] == preset->sound.encoded));
        if (fitted && info.answered && info.hasSound)
            Check(copied == (std::ranges::find(preset->sound.copied, info.soundCodec) !=
                             preset->sound.copied.end()));
        if (piece4.size() == 8) {
            Check(fitted && piece4[6] == "-r");
            Check(std::ranges::any_of(preset->rates, [&](const FrameRate& rate) {
                return ParseFrameRate(piece4[7].find('/') == std::string::npos ? piece4[7] + "/1"
                                                                               : piece4[7]) == rate;
            }));
        }
    }
    const std::string text = fitted ? ParameterText(r, info) : ParameterText(r);
    Check(text == "-i \"" + args[1] + "\" " + Join(piece4) + " \"" + args.back() + "\"");
    return 0;
}
