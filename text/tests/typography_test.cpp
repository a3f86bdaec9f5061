// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/typography.h"

#include <gtest/gtest.h>

namespace vorlane::text {
namespace {

// NB and NN are pasted next to string literals, so the expected texts can spell the two no-break
// spaces in place.
#define NB "\u00A0"
#define NN "\u202F"

// Only a plain space directly before the mark is replaced; "10:30" and an address with no space
// before ':' stay as they are, and a no-break space already present is kept.
TEST(French, SpacesAndApostrophesOfThePattern) {
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"Sa raison :", "Sa raison" NB ":"},
        {"Voulez-vous le remplacer ?", "Voulez-vous le remplacer" NN "?"},
        {"Attention ! Le disque ; plein", "Attention" NN "! Le disque" NN "; plein"},
        {"l'en-tête « Location »", "l’en-tête «" NB "Location" NB "»"},
        {"http://example.org/ et 10:30", "http://example.org/ et 10:30"},
        {"déjà" NB ": rien", "déjà" NB ": rien"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(French(c.pattern), c.expected) << c.pattern;
}

// The pieces are another's words: a path may hold " :" or "'" and must stay
// the file it names.
TEST(French, PiecesGoInAsTheyAre) {
    // The pattern's own spaces around « » and before ':' and '?' are set, while the path's " : "
    // and " ?" and the literal "{}" piece pass through untouched.
    EXPECT_EQ(French("Le fichier « {} » : {} ({} octets) ?",
                     {"/tmp/l'été : a ?/b.flv", "HTTP/1.1 404 Not Found", "{}"}),
              "Le fichier «" NB "/tmp/l'été : a ?/b.flv" NB "»" NB
              ": HTTP/1.1 404 Not Found ({} octets)" NN "?");
    // Spacing is decided from the pattern alone: the space that ends the piece "a " is not checked
    // against the ": b" that follows, and only the pattern's own " :" gets a no-break space.
    EXPECT_EQ(French("{}{} :", {"a ", ": b"}), "a : b" NB ":");
}

// A narrow no-break space goes before every group of three digits counted from the right; numbers
// under 1000 get none.
TEST(Grouped, ThousandsApart) {
    EXPECT_EQ(Grouped(0), "0");
    EXPECT_EQ(Grouped(999), "999");
    EXPECT_EQ(Grouped(1000), "1" NN "000");
    EXPECT_EQ(Grouped(3000000000), "3" NN "000" NN "000" NN "000");
}

} // namespace
} // namespace vorlane::text
