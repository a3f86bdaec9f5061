// Whatever the fields hold, the source and the output path each stay exactly
// one argument, and the argument list joined back is the parameter text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "convert/encoder.h"
#include "fuzz/check.h"

using namespace vorlane::convert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    ConversionRequest r;
    for (bool& checked : r.Checked)
        checked = in.ConsumeBool();
    r.Source = in.ConsumeRandomLengthString(1024);
    r.Destination = in.ConsumeRandomLengthString(1024);
    r.BaseName = in.ConsumeRemainingBytesAsString();

    const EncoderPreset* preset = nullptr;
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i)
        if (r.Checked[i])
            preset = &kEncoderPresets[i];
    const std::string output =
        r.Destination + r.BaseName + (preset ? std::string(preset->Extension) : "");
    const std::size_t words = preset ? 6 : 0; // each preset is six blank-separated words

    const std::vector<std::string> args = EncoderArguments(r);
    Check(args.size() == 2 + words + 1);
    Check(args[0] == "-i" && args[1] == r.Source && args.back() == output);

    std::string middle;
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
        Check(!args[i].empty() && args[i].find(' ') == std::string::npos);
        middle += (i > 2 ? " " : "") + args[i];
    }
    Check(middle == (preset ? std::string(preset->Arguments) : ""));
    Check(ParameterText(r) == "-i \"" + args[1] + "\" " + middle + " \"" + args.back() + "\"");
    return 0;
}
