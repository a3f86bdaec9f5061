// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the compiled Windows resource file (.res) of the program and checks
// its table against the icon and manifest in assets/, so the resource script
// stays valid without a Windows machine.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtManifest = 24;

Bytes Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le16(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// A resource type or name: a number, or an upper-case name.
using Id = std::variant<std::uint16_t, std::string>;

struct Resource {
    Id type;
    Id name;
    std::uint16_t language = 0;
    Bytes data;
};

// Type and name fields are either 0xFFFF and a 16-bit number, or a
// NUL-terminated UTF-16 string; our names are ASCII.
Id ReadId(const Bytes& b, std::size_t& at) {
    if (Le16(b, at) == 0xFFFF) {
        const auto id = static_cast<std::uint16_t>(Le16(b, at + 2));
        at += 4;
        return id;
    }
    std::string name;
    for (std::uint32_t c; (c = Le16(b, at)) != 0; at += 2) {
        if (c > 0x7F)
            throw std::runtime_error("non-ASCII resource name");
        name += static_cast<char>(c);
    }
    at += 2;
    return name;
}

std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

std::vector<Resource> ParseRes(const Bytes& b) {
    std::vector<Resource> out;
    std::size_t at = 0;
    while (at < b.size()) {
        const std::uint32_t data_size = Le32(b, at);
        const std::uint32_t header_size = Le32(b, at + 4);
        std::size_t p = at + 8;
        Resource r;
        r.type = ReadId(b, p);
        r.name = ReadId(b, p);
        p = Align4(p);
        r.language = static_cast<std::uint16_t>(Le16(b, p + 6));
        if (p + 16 != at + header_size)
            throw std::runtime_error("header size does not match its fields");
        const std::size_t data = at + header_size;
        if (data + data_size > b.size())
            throw std::runtime_error("resource data runs past the end of the file");
        r.data.assign(b.begin() + data, b.begin() + data + data_size);
        out.push_back(std::move(r));
        at = Align4(data + data_size);
    }
    return out;
}

class ResourceTable : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(all_ = ParseRes(Load(VORLANE_RES_FILE)));
        ASSERT_FALSE(all_.empty());
        // A 32-bit .res starts with an empty entry of type 0, name 0.
        const Resource& marker = all_.front();
        EXPECT_EQ(marker.type, Id{std::uint16_t{0}});
        EXPECT_EQ(marker.name, Id{std::uint16_t{0}});
        EXPECT_TRUE(marker.data.empty());
        for (std::size_t i = 1; i < all_.size(); ++i)
            res_.push_back(all_[i]);
    }

    std::vector<const Resource*> OfType(std::uint16_t type) const {
        std::vector<const Resource*> found;
        for (const Resource& r : res_)
            if (r.type == Id{type})
                found.push_back(&r);
        return found;
    }

    std::vector<Resource> all_;
    std::vector<Resource> res_;
};

TEST_F(ResourceTable, HoldsOnlyTheIconAndTheManifest) {
    std::multimap<std::uint16_t, Id> table;
    for (const Resource& r : res_) {
        ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.type)) << "named resource type";
        table.emplace(std::get<std::uint16_t>(r.type), r.name);
    }
    EXPECT_EQ(table.count(kRtIcon), 2u);
    EXPECT_EQ(table.count(kRtGroupIcon), 1u);
    EXPECT_EQ(table.count(kRtManifest), 1u);
    EXPECT_EQ(table.size(), 4u);
}

TEST_F(ResourceTable, MainIconGroupPointsAtBothImagesOfTheIconFile) {
    const auto groups = OfType(kRtGroupIcon);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->name, Id{std::string("MAINICON")});

    // The group is the icon file's directory with image ids in place of offsets.
    const Bytes& g = groups[0]->data;
    const Bytes ico = Load(std::string(VORLANE_ASSETS_DIR) + "/vorlane.ico");
    ASSERT_EQ(g.size(), 6u + 14 * 2);
    EXPECT_EQ(Le16(g, 0), 0u);
    EXPECT_EQ(Le16(g, 2), 1u);
    ASSERT_EQ(Le16(g, 4), Le16(ico, 4));

    std::map<Id, const Resource*> images;
    for (const Resource* r : OfType(kRtIcon))
        images[r->name] = r;

    std::vector<std::uint32_t> depths;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t ge = 6 + 14 * i; // group entry
        const std::size_t ie = 6 + 16 * i; // icon file entry
        // Width, height, colour count, reserved, planes, bit count, size: as in the file.
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_EQ(g[ge + k], ico[ie + k]) << "image " << i << " byte " << k;
        depths.push_back(Le16(g, ge + 6));

        const Id id = static_cast<std::uint16_t>(Le16(g, ge + 12));
        ASSERT_TRUE(images.count(id)) << "group names a missing image " << i;
        const std::uint32_t size = Le32(ico, ie + 8), offset = Le32(ico, ie + 12);
        const Bytes expected(ico.begin() + offset, ico.begin() + offset + size);
        EXPECT_EQ(images[id]->data, expected) << "image " << i;
    }
    EXPECT_EQ(depths, (std::vector<std::uint32_t>{8, 32}));
}

TEST_F(ResourceTable, ManifestIsIdOneWithTheFileBytes) {
    const auto manifests = OfType(kRtManifest);
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0]->name, Id{std::uint16_t{1}});
    EXPECT_EQ(manifests[0]->data, Load(std::string(VORLANE_ASSETS_DIR) + "/vorlane.manifest"));
}

} // namespace
