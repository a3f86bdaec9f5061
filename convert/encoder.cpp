// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/encoder.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

namespace vorlane::convert {

namespace {

// Before the nine pieces, so that they keep their order: the report on the
// child's descriptor 3 instead of the status line, and only errors on
// stderr, so that its last lines are the reason of a failure.
constexpr const char* kReportOptions[] = {"-hide_banner", "-loglevel", "error",
                                          "-nostats",     "-progress", "pipe:3"};

const EncoderPreset* ChosenPreset(const ConversionRequest& request) {
    const EncoderPreset* chosen = nullptr;
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        if (request.checked[i]) {
            chosen = &kEncoderPresets[i];
        }
    }
    return chosen;
}

std::string OutputPath(const ConversionRequest& request, const EncoderPreset* preset) {
    std::string path = request.destination + request.baseName;
    if (preset != nullptr) {
        path += preset->extension;
    }
    return path;
}

// The blank-separated words of a preset's arguments.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        if (blank != 0)
            words.emplace_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    return words;
}

// Rates are parsed below a billion, so these products stay in range.
constexpr std::int64_t kMaxRepeat = 60;

FrameRate Reduced(std::int64_t num, std::int64_t den) {
    const std::int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

bool Faster(FrameRate a, FrameRate b) {
    return a.num * b.den > b.num * a.den;
}

std::string RateText(FrameRate rate) {
    return rate.den == 1 ? std::to_string(rate.num)
                         : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Piece 4 as words: fitted to the source when info is given, the preset's
// own otherwise; empty when no preset is checked.
std::vector<std::string> Piece4(const ConversionRequest& request, const SourceInfo* info) {
    const EncoderPreset* preset = ChosenPreset(request);
    if (preset == nullptr)
        return {};
    return info != nullptr ? PresetArguments(*preset, *info) : Words(preset->arguments);
}

std::string TextOf(const ConversionRequest& request, const std::vector<std::string>& piece4) {
    std::string text = "-i \"";
    text += request.source;
    text += "\" ";
    for (std::size_t i = 0; i < piece4.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += piece4[i];
    }
    text += " \"";
    text += NotAnOption(OutputPath(request, ChosenPreset(request)));
    text += '"';
    return text;
}

std::vector<std::string> ArgumentsOf(const ConversionRequest& request,
                                     std::vector<std::string> piece4) {
    std::vector<std::string> args{"-i", request.source};
    args.insert(args.end(), std::make_move_iterator(piece4.begin()),
                std::make_move_iterator(piece4.end()));
    args.push_back(NotAnOption(OutputPath(request, ChosenPreset(request))));
    return args;
}

} // namespace

const EncoderPreset* CheckedPreset(const ConversionRequest& request) {
    return ChosenPreset(request);
}

std::string OutputPath(const ConversionRequest& request) {
    return OutputPath(request, ChosenPreset(request));
}

std::vector<std::string> PresetArguments(const EncoderPreset& preset, const SourceInfo& info) {
    const bool copied = info.answered && (!info.hasSound ||
                                          std::ranges::find(preset.sound.copied, info.soundCodec) !=
                                              preset.sound.copied.end());
    std::vector<std::string> words = Words(preset.arguments);
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i - 1] == "-acodec" && !copied)
            words[i] = preset.sound.encoded;
    if (const std::optional<FrameRate> rate = OutputRate(info.videoRate, preset.rates)) {
        words.emplace_back("-r");
        words.push_back(RateText(*rate));
    }
    return words;
}

std::optional<FrameRate> OutputRate(FrameRate rate, std::span<const FrameRate> rates) {
    if (rate.Known())
        rate = Reduced(rate.num, rate.den);
    if (rates.empty() || !rate.Known() || std::ranges::find(rates, rate) != rates.end())
        return std::nullopt;
    // Each frame shown k times: no frame dropped, none shown longer than another.
    for (std::int64_t k = 2; k <= kMaxRepeat; ++k) {
        const FrameRate multiple = Reduced(rate.num * k, rate.den);
        if (std::ranges::find(rates, multiple) != rates.end())
            return multiple;
    }
    // Repeating some frames keeps them all; above the highest rate some must go.
    for (const FrameRate& allowed : rates)
        if (Faster(allowed, rate))
            return allowed;
    return rates.back();
}

std::string ParameterText(const ConversionRequest& request, const SourceInfo& info) {
    return TextOf(request, Piece4(request, &info));
}

std::string ParameterText(const ConversionRequest& request) {
    return TextOf(request, Piece4(request, nullptr));
}

std::vector<std::string> EncoderArguments(const ConversionRequest& request,
                                          const SourceInfo& info) {
    return ArgumentsOf(request, Piece4(request, &info));
}

std::vector<std::string> EncoderArguments(const ConversionRequest& request) {
    return ArgumentsOf(request, Piece4(request, nullptr));
}

std::vector<std::string> LaunchArguments(const ConversionRequest& request, const SourceInfo& info,
                                         bool replace, const std::string& writeTo) {
    std::vector<std::string> args(std::begin(kReportOptions), std::end(kReportOptions));
    // -n: a file that appeared since the question is not replaced unasked.
    args.emplace_back(replace || !writeTo.empty() ? "-y" : "-n");
    for (std::string& piece : EncoderArguments(request, info))
        args.push_back(std::move(piece));
    if (!writeTo.empty())
        args.back() = NotAnOption(writeTo);
    return args;
}

} // namespace vorlane::convert
