// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/conversion_session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "convert/base_name.h"
#include "convert/conversion_text.h"
#include "convert/output_guard.h"
#include "text/text_search.h"

namespace vorlane::convert {

// The variable counts only when the whole string parses as a number above zero, so "4x", "0" or an
// empty value fall back. The fallback is half of hardware_concurrency, at least 1 even when that
// reports 0 or 1; for example, 8 threads give 4.
std::size_t EncoderLimit() {
    if (const char* set = std::getenv("VORLANE_MAX_ENCODERS")) {
        std::size_t limit = 0;
        const char* end = set + std::strlen(set);
        if (const auto [at, ec] = std::from_chars(set, end, limit);
            ec == std::errc() && at == end && limit > 0)
            return limit;
    }
    return std::max(1u, std::thread::hardware_concurrency() / 2);
}

// A limit of 0 is raised to 1 so that the queue can always move.
ConversionSession::ConversionSession(ConversionWindow& window, EventLoop& loop,
                                     std::size_t maxEncoders)
    : window_(window), loop_(loop), maxEncoders_(std::max<std::size_t>(1, maxEncoders)) {}

// The callbacks capture this. Clearing them keeps a conversion that a window still holds from
// calling a destroyed session.
ConversionSession::~ConversionSession() {
    // A window may keep its conversion beyond the session.
    for (const auto& conversion : conversions_)
        conversion->OnEnded(nullptr);
}

// SameFile matches the same file under another spelling of the path; the first conversion that has
// not ended wins.
std::string ConversionSession::ConversionReading(const std::string& path) const {
    for (const auto& conversion : conversions_)
        if (!conversion->Ended() && SameFile(conversion->Source(), path))
            return conversion->Output();
    return {};
}

// Counts probing and encoding conversions alike, since both hold a slot.
std::size_t ConversionSession::Running() const {
    return static_cast<std::size_t>(std::count_if(conversions_.begin(), conversions_.end(),
                                                  [](const auto& c) { return c->Running(); }));
}

std::size_t ConversionSession::Waiting() const {
    return static_cast<std::size_t>(std::count_if(conversions_.begin(), conversions_.end(),
                                                  [](const auto& c) { return c->Waiting(); }));
}

// closed_ is set first. Each Stop ends a waiting conversion, which calls StartWaiting, which then
// starts nothing.
void ConversionSession::Close() {
    closed_ = true;
    for (const auto& conversion : conversions_)
        if (conversion->Waiting())
            conversion->Stop();
}

// A start that ends at once calls back here; the nested call only asks for another pass. Passes
// repeat until one has no nested call, and Running() is counted again for each conversion, so a
// slot freed during the pass is used in the same pass.
void ConversionSession::StartWaiting() {
    // A start may end a conversion at once, which calls here again.
    if (starting_) {
        startAgain_ = true;
        return;
    }
    starting_ = true;
    do {
        startAgain_ = false;
        for (std::size_t i = 0; i < conversions_.size() && !closed_; ++i)
            if (conversions_[i]->Waiting() && Running() < maxEncoders_)
                conversions_[i]->StartWaiting();
    } while (startAgain_);
    starting_ = false;
}

// The name comes through OutputBaseName, and freeName is false, so a name another conversion takes
// is refused rather than numbered.
void ConversionSession::SpeedButton2Click() {
    ConversionRequest request = window_.RequestedConversion();
    request.baseName = OutputBaseName(request.baseName, request.source);
    Begin(std::move(request), false);
}

void ConversionSession::ConvertOneOf(const std::string& source) {
    ConversionRequest request = window_.RequestedConversion();
    request.source = source;
    request.baseName = WholeBaseName(source);
    // Not the folder that the launcher happened to run in.
    if (request.destination.empty())
        request.destination = text::FolderPart(source);
    Begin(std::move(request), true);
}

// Tries the wanted name, then NumberedName with 2, 3 and so on. A name is taken only when
// IdentityOf knows it and a conversion that has not ended writes the same identity.
std::string ConversionSession::FreeOutput(const ConversionRequest& request) const {
    const EncoderPreset* preset = CheckedPreset(request);
    const std::string extension = preset != nullptr ? std::string(preset->extension) : "";
    const std::string wanted = OutputPath(request);
    std::string output = wanted;
    for (int n = 2;; ++n) {
        const FileIdentity identity = IdentityOf(output);
        const auto taker = !identity.known
                               ? conversions_.end()
                               : std::find_if(conversions_.begin(), conversions_.end(),
                                              [&](const std::shared_ptr<Conversion>& other) {
                                                  return !other->Ended() &&
                                                         IdentityOf(other->Output()) == identity;
                                              });
        // The same source again is refused as taken, not encoded twice.
        if (taker == conversions_.end() || SameFile((*taker)->Source(), request.source))
            return output;
        output = NumberedName(wanted, extension, n);
    }
}

// Order: drop finished conversions, find the programs, choose the name, refuse conflicts, ask
// before overwriting, then create. A throw or a "no" at any step leaves nothing created. OnEnded
// is set after Start, so an end during Start does not call StartWaiting.
void ConversionSession::Begin(ConversionRequest request, bool freeName) {
    // Conversions that have ended and whose window has gone are done with.
    std::erase_if(conversions_, [](const std::shared_ptr<Conversion>& conversion) {
        // A use count of 1 means only the session holds it: no window keeps it.
        return conversion->Ended() && conversion.use_count() == 1;
    });
    // Raises EEncoderError, whose text the error box shows.
    std::string encoder = FindEncoder(text::FolderPart(request.programFile));
    std::string prober = FindProber(encoder);

    std::string note;
    if (freeName) {
        const std::string wanted = OutputPath(request);
        const std::string output = FreeOutput(request);
        if (output != wanted) {
            const EncoderPreset* preset = CheckedPreset(request);
            const std::string extension = preset != nullptr ? std::string(preset->extension) : "";
            // The numbered name, less its extension and folder, becomes the base name. For
            // example, "/d/out (2).mkv" with ".mkv" gives "out (2)".
            request.baseName = text::NamePart(output.substr(0, output.size() - extension.size()));
            note = RenamedNote(output, wanted);
        }
    }
    const std::string output = OutputPath(request);
    std::vector<RunningPaths> running;
    for (const auto& other : conversions_)
        if (!other->Ended())
            running.push_back({other->Source(), other->Output()});
    if (std::string refusal = OutputConflict(request.source, output, running); !refusal.empty())
        throw EEncoderError(refusal);
    struct stat st {};
    // An existing output makes the Conversion replace it, writing under a hidden name until it is
    // whole.
    const bool exists = ::stat(output.c_str(), &st) == 0;
    if (exists && !window_.AskYesNo("OverwriteBox", OverwriteQuestion(output)))
        return;

    auto conversion =
        std::make_shared<Conversion>(loop_, std::move(encoder), std::move(prober), request, exists);
    // Beyond the limit its window opens all the same and says that it waits.
    if (Running() < maxEncoders_)
        conversion->Start();
    else
        conversion->Hold();
    conversion->OnEnded([this] { StartWaiting(); });
    conversions_.push_back(conversion);
    ConversionView& view = window_.OpenConversionWindow(conversion);
    conversion->Attach(view);
    if (!note.empty())
        view.ShowNote(note);
}

} // namespace vorlane::convert
