// SPDX-License-Identifier: GPL-3.0-or-later
// The committed pictures and manifest, checked byte by byte against the
// formats the program promises.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// If the file cannot be opened, the stream reads nothing and an empty vector comes back, so each
// test then fails on its size check rather than here.
Bytes Load(const std::string& name) {
    std::ifstream in(std::string(VORLANE_ASSETS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian read; at() throws std::out_of_range past the end, which gtest reports as a failure
// of that test instead of reading stray memory.
std::uint32_t Le16(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
// JPEG stores its markers and lengths big-endian, hence this reader for the JFIF test only.
std::uint32_t Be16(const Bytes& b, std::size_t at) {
    return b.at(at) << 8 | b.at(at + 1);
}

TEST(Assets, IconHoldsTwoSmallImages) {
    const Bytes ico = Load("vorlane.ico");
    // The 6-byte directory header plus two 16-byte entries must be present before any entry is
    // read.
    ASSERT_GE(ico.size(), 6u + 2 * 16);
    EXPECT_EQ(Le16(ico, 0), 0u); // reserved
    EXPECT_EQ(Le16(ico, 2), 1u); // icon, not cursor
    ASSERT_EQ(Le16(ico, 4), 2u); // exactly two images

    std::set<std::uint32_t> depths;
    for (int i = 0; i < 2; ++i) {
        const std::size_t e = 6 + 16 * i;
        EXPECT_EQ(ico[e], 16) << i;     // width
        EXPECT_EQ(ico[e + 1], 16) << i; // height
        const std::uint32_t bpp = Le16(ico, e + 6);
        const std::uint32_t size = Le32(ico, e + 8);
        const std::uint32_t at = Le32(ico, e + 12);
        // Widened to size_t so that offset plus size cannot wrap around in 32 bits and pass by
        // mistake.
        ASSERT_LE(std::size_t{at} + size, ico.size()) << i;
        depths.insert(bpp);

        // The image itself: a DIB header with doubled height (colours and mask).
        ASSERT_EQ(Le32(ico, at), 40u) << i;
        EXPECT_EQ(Le32(ico, at + 4), 16u) << i;
        // The stored height covers the colour rows and then the mask rows: 16 + 16 = 32.
        EXPECT_EQ(Le32(ico, at + 8), 32u) << i;
        EXPECT_EQ(Le16(ico, at + 12), 1u) << i;
        EXPECT_EQ(Le16(ico, at + 14), bpp) << i;
        EXPECT_EQ(Le32(ico, at + 16), 0u) << i; // uncompressed
        // Each 16-pixel mask row is 2 bytes padded to 4, and 16 rows give 64 bytes.
        const std::size_t mask = 16 * 4;        // 1 bit a pixel, rows of 4 bytes
        if (bpp == 8) {
            EXPECT_EQ(ico[e + 2], 0) << "an entry colour count of 0 means 256";
            const std::uint32_t used = Le32(ico, at + 32);
            EXPECT_TRUE(used == 0 || used == 256) << used;
            // Header 40, palette 256 × 4 = 1024, one byte a pixel 256, mask 64: 1384 bytes in all.
            EXPECT_EQ(size, 40 + 256 * 4 + 16 * 16 + mask);
        } else if (bpp == 32) {
            // Header 40, four bytes a pixel 1024, mask 64: 1128 bytes, with no palette.
            EXPECT_EQ(size, 40 + 16 * 16 * 4 + mask);
            int clear = 0, solid = 0;
            for (std::size_t p = 0; p < 16 * 16; ++p) {
                // Pixels are stored as BGRA after the 40-byte header, so byte 3 of each is alpha.
                const std::uint8_t alpha = ico.at(at + 40 + p * 4 + 3);
                EXPECT_TRUE(alpha == 0 || alpha == 255) << "pixel " << p << " alpha " << +alpha;
                (alpha == 0 ? clear : solid)++;
            }
            EXPECT_GT(solid, 0);
        }
    }
    // A set, so the entries may come in either order, but between them both depths must appear.
    EXPECT_EQ(depths, (std::set<std::uint32_t>{8, 32}));
}

TEST(Assets, GlyphIsUncompressed24BitBitmapWithWhiteKey) {
    const Bytes bmp = Load("convert-glyph.bmp");
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The size field in the header must match the real length of the file.
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    const std::uint32_t pixels = Le32(bmp, 10);
    ASSERT_EQ(Le32(bmp, 14), 40u);
    // Read as signed because a negative height would mean rows stored top-down.
    EXPECT_EQ(static_cast<std::int32_t>(Le32(bmp, 18)), 50);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(bmp, 22)), 50); // positive: rows bottom-up
    EXPECT_EQ(Le16(bmp, 26), 1u);
    EXPECT_EQ(Le16(bmp, 28), 24u);
    EXPECT_EQ(Le32(bmp, 30), 0u); // BI_RGB
    // 50 pixels × 3 bytes = 150, rounded up to a multiple of 4 = 152; the file must then be the
    // pixel offset plus 50 × 152 = 7600 bytes, with nothing after.
    const std::size_t stride = (50 * 3 + 3) / 4 * 4;
    ASSERT_EQ(bmp.size(), pixels + 50 * stride);
    // Bottom-up, so the first pixel stored is the bottom-left one: white.
    EXPECT_EQ(bmp[pixels], 255);
    EXPECT_EQ(bmp[pixels + 1], 255);
    EXPECT_EQ(bmp[pixels + 2], 255);
    // And it is not all white.
    bool drawn = false;
    for (std::size_t i = pixels; i < bmp.size(); ++i)
        drawn = drawn || bmp[i] != 255;
    EXPECT_TRUE(drawn);
}

TEST(Assets, AboutPictureIsProgressiveFullColourJfif) {
    const Bytes jpg = Load("about.jpg");
    ASSERT_GE(jpg.size(), 20u);
    ASSERT_EQ(Be16(jpg, 0), 0xFFD8u);
    // The first segment is the JFIF header.
    ASSERT_EQ(Be16(jpg, 2), 0xFFE0u);
    // Bytes 4 and 5 hold the segment length, so the identifier and its NUL sit at bytes 6 to 10.
    EXPECT_EQ(std::string(jpg.begin() + 6, jpg.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ(jpg[11], 1); // version 1.02
    EXPECT_EQ(jpg[12], 2);
    EXPECT_EQ(jpg[13], 1); // dots per inch
    EXPECT_EQ(Be16(jpg, 14), 300u);
    EXPECT_EQ(Be16(jpg, 16), 300u);

    // Walk the segments to the frame header.
    std::size_t at = 2;
    int frames = 0;
    // The walk ends at the end of the data or at any byte that does not open a marker.
    while (at + 4 <= jpg.size() && jpg[at] == 0xFF) {
        const std::uint8_t marker = jpg[at + 1];
        const std::uint32_t length = Be16(jpg, at + 2);
        // Every frame header lies in C0 to CF; C4 (Huffman tables), C8 and CC (arithmetic
        // conditioning) share that range but are not frames.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            ++frames;
            EXPECT_EQ(marker, 0xC2) << "progressive, Huffman coded";
            EXPECT_EQ(jpg.at(at + 4), 8);       // bits a sample
            EXPECT_EQ(Be16(jpg, at + 5), 100u); // height
            EXPECT_EQ(Be16(jpg, at + 7), 100u); // width
            ASSERT_EQ(jpg.at(at + 9), 3);       // Y, Cb, Cr
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(jpg.at(at + 10 + 3 * c), c + 1) << c; // component ids 1..3
                EXPECT_EQ(jpg.at(at + 11 + 3 * c), 0x11) << c;  // 1x1 sampling
            }
        }
        if (marker == 0xDA)
            break; // entropy-coded data follows
        // The segment length counts its own two bytes but not the marker, hence 2 + length.
        at += 2 + length;
    }
    EXPECT_EQ(frames, 1);
    // The file must end with the end-of-image marker.
    EXPECT_EQ(Be16(jpg, jpg.size() - 2), 0xFFD9u);
}

TEST(Assets, ManifestAsksForCommonControlsSix) {
    const Bytes raw = Load("vorlane.manifest");
    const std::string xml(raw.begin(), raw.end());
    ASSERT_FALSE(xml.empty());
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\""));
    EXPECT_NE(xml.find("manifestVersion=\"1.0\""), std::string::npos);

    // Two identities: the application's own, then the one dependency's.
    std::vector<std::string> identities;
    // Each identity is cut from its tag to the next "/>", so the attribute checks below apply to
    // one element at a time, in document order.
    for (auto at = xml.find("<assemblyIdentity"); at != std::string::npos;
         at = xml.find("<assemblyIdentity", at + 1))
        identities.push_back(xml.substr(at, xml.find("/>", at) - at));
    ASSERT_EQ(identities.size(), 2u);
    const auto has = [](const std::string& s, const char* attr) {
        return s.find(attr) != std::string::npos;
    };
    EXPECT_TRUE(has(identities[0], "type=\"win32\""));
    EXPECT_TRUE(has(identities[0], "version=\"1.0.0.0\""));
    EXPECT_TRUE(has(identities[0], "processorArchitecture=\"*\""));
    EXPECT_TRUE(has(identities[1], "type=\"win32\""));
    EXPECT_TRUE(has(identities[1], "name=\"Microsoft.Windows.Common-Controls\""));
    EXPECT_TRUE(has(identities[1], "version=\"6.0.0.0\""));
    EXPECT_TRUE(has(identities[1], "language=\"*\""));
    EXPECT_TRUE(has(identities[1], "processorArchitecture=\"*\""));

    const auto count = [&](const char* tag) {
        int n = 0;
        // Searching from at + 1 counts every occurrence, overlapping ones included.
        for (auto at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<dependency>"), 1);
    EXPECT_EQ(count("<dependentAssembly>"), 1);
    // Nothing else: no execution level, no DPI settings.
    EXPECT_EQ(count("trustInfo"), 0);
    EXPECT_EQ(count("dpiAware"), 0);
    EXPECT_EQ(count("<application"), 0);
}

} // namespace
