// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/address.h"
#include "download/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::download {
namespace {

// Table tests for the address check, the lookup address and syntax message built from a host and
// port, and the progress and rate texts. Each case pairs an input with the exact verdict,
// identifier or text expected, and a failing check prints the input in quotes so blanks stay
// visible.
TEST(CheckAddress, CutsTheIdentifierAsTheButtonDoes) {
    struct Case {
        std::string address;
        AddressVerdict verdict;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"", AddressVerdict::Empty, ""},
        {"http://www.youtube.com/watch?v=QjA5faZF1A8", AddressVerdict::Ok, "QjA5faZF1A8"},
        {"watch?v=QjA5faZF1A8", AddressVerdict::Ok, "QjA5faZF1A8"},
        // Blanks are characters: 18 of them pass, with 11 blanks as the id.
        {std::string(18, ' '), AddressVerdict::Ok, std::string(11, ' ')},
        {"   ", AddressVerdict::BadSyntax, ""},
        // Marker absent: the text from its eighth character on.
        {"1234567QjA5faZF1A8", AddressVerdict::Ok, "QjA5faZF1A8"},
        {"http://example.org/QjA5faZF1A8", AddressVerdict::BadSyntax, "example.org/QjA5faZF1A8"},
        // The marker is case-sensitive.
        {"WATCH?V=QjA5faZF1A8", AddressVerdict::BadSyntax, "=QjA5faZF1A8"},
        {"http://www.youtube.com/WATCH?V=QjA5faZF1A8", AddressVerdict::BadSyntax,
         "www.youtube.com/WATCH?V=QjA5faZF1A8"},
        {"http://www.youtube.com/watch?v=QjA5faZF1A8&feature=related", AddressVerdict::BadSyntax,
         "QjA5faZF1A8&feature=related"},
        {"watch?v=watch?v=QjA5faZF1A8", AddressVerdict::BadSyntax, "watch?v=QjA5faZF1A8"},
        {"watch?v=QjA5f#ZF1A8", AddressVerdict::Ok, "QjA5f#ZF1A8"},
        {"watch?v=QjA5f ZF1A8", AddressVerdict::Ok, "QjA5f ZF1A8"},
        {"watch?v=QjA5faZF1A", AddressVerdict::BadSyntax, "QjA5faZF1A"},
    };
    for (const auto& c : cases) {
        const AddressCheck check = CheckAddress(c.address);
        EXPECT_EQ(check.verdict, c.verdict) << '"' << c.address << '"';
        EXPECT_EQ(check.VideoId, c.id) << '"' << c.address << '"';
    }
}

TEST(DownloadTexts, AddressesAndMessages) {
    // The port shows in the lookup address only when it is not 80, and the identifier goes in as
    // given, with its blank and "#" left unescaped.
    EXPECT_EQ(LookupAddress("www.youtube.com", 80, "QjA5faZF1A8"),
              "http://www.youtube.com/get_video?video_id=QjA5faZF1A8");
    EXPECT_EQ(LookupAddress("127.0.0.1", 8080, "a b#c"),
              "http://127.0.0.1:8080/get_video?video_id=a b#c");
    EXPECT_EQ(SyntaxMessage("www.youtube.com", 80),
              "\xC3\x8Ates vous sur de la synthaxe de l'adresse YouTube ?\r\n"
              "Exemple : http://www.youtube.com/watch?v=QjA5faZF1A8");
    EXPECT_EQ(ProgressText(0, 0), "0 / 0");
    EXPECT_EQ(ProgressText(32768, 1048576), "32768 / 1048576");
    // Counts beyond 32 bits print in full, as the int64_t parameters allow.
    EXPECT_EQ(ProgressText(5000000000, 6000000000), "5000000000 / 6000000000");
}

TEST(ProgressTexts, RateAndTimeLeft) {
    struct Case {
        std::int64_t bytes, ms, left;
        const char* text;
    };
    // Worked: 1024 bytes in 1000 ms is 1,0 Kio/s, and 274432 bytes left at 1024 per second take
    // 268 s, shown as 4 min 28 s. One byte left at 1000 Kio/s rounds up to 1 s. 7200 s shows as 2
    // h 0 min, with no seconds.
    const Case cases[] = {
        {1024, 1000, 274432, "1,0 Kio/s — encore 4 min 28 s"},
        {0, 1000, 1000, "0 o/s"},   // stalled: no time left to give
        {500, 1000, -1, "500 o/s"}, // no total known
        {1023, 1000, 0, "1023 o/s — encore 0 s"},
        {1024 * 1000, 1000, 1, "1000,0 Kio/s — encore 1 s"}, // rounded up
        {1048575, 1000, -1, "1,0 Mio/s"}, // 1023,999 Kio/s is 1,0 Mio/s, not 1024,0 Kio/s
        {5 * 1048576, 2000, 2621440 * 30, "2,5 Mio/s — encore 30 s"},
        {3 * 1024, 3000, 1024 * 7200, "1,0 Kio/s — encore 2 h 0 min"},
        {1024, 1000, 1024 * 3599, "1,0 Kio/s — encore 59 min 59 s"},
        {1536LL * 1048576, 1000, -1, "1,5 Gio/s"},
        {7, 0, 10, ""}, // no time has passed yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateText(c.bytes, c.ms, c.left), c.text)
            << c.bytes << " B in " << c.ms << " ms, " << c.left << " left";
}

} // namespace
} // namespace vorlane::download
