// SPDX-License-Identifier: GPL-3.0-or-later
// What a drop does by the page it lands on and what it carries, and the
// files taken from the command line. The real drag is in desktop_drops.py.

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/drops.h"
#include "app/single_instance.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

// Tests how dropped data, command-line arguments and names sent by another launch become a
// DropPlan. PlanDrop takes the page a drop lands on and its QMimeData, and gives an action
// (Source, ConvertEach, Address or Refuse) with the files or the text to use. FileArguments,
// PlanFiles and LocalPaths turn argument lists, named files and received URIs into the same kind
// of plan or into absolute paths. The last test checks that a file is taken by its name or its
// first bytes, and that every refused file is listed with its reason in one text. Urls and Text
// build each case's QMimeData with new, and the table loop deletes it.
QMimeData* Urls(const QStringList& urls) {
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& url : urls)
        list.push_back(QUrl(url));
    data->setUrls(list);
    return data;
}

// Only the plain-text form is set, so these cases carry no URL list and PlanDrop must read the
// text itself.
QMimeData* Text(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

TEST(Drops, EachPageTakesOnlyWhatItCanUse) {
    // F builds a file URL from a path, percent-encoding spaces and "é", so a case expecting the
    // plain path checks that PlanDrop decodes it back.
    const auto F = [](const char* path) { return QUrl::fromLocalFile(path).toString(); };
    // Each row gives the page, the data, the action expected, and the files and text the plan must
    // carry; any other field left empty must stay empty.
    const struct {
        const char* what;
        DropPage page;
        QMimeData* data;
        DropPlan::Action action;
        QStringList files;
        QString text;
    } cases[] = {
        {"one FLV file",
         DropPage::Convert,
         Urls({F("/v/my.holiday.flv")}),
         DropPlan::Source,
         {"/v/my.holiday.flv"},
         {}},
        {"a name in capitals, spaces",
         DropPage::Convert,
         Urls({F("/v/é t/CLIP.FLV")}),
         DropPlan::Source,
         {"/v/é t/CLIP.FLV"},
         {}},
        {"three FLV files",
         DropPage::Convert,
         Urls({F("/v/a.flv"), F("/v/b.flv"), F("/w/c.flv")}),
         DropPlan::ConvertEach,
         {"/v/a.flv", "/v/b.flv", "/w/c.flv"},
         {}},
        {"an FLV file among others: the others are told",
         DropPage::Convert,
         Urls({F("/v/a.flv"), F("/v/b.txt")}),
         DropPlan::Source,
         {"/v/a.flv"},
         {}},
        {"a file of another kind",
         DropPage::Convert,
         Urls({F("/v/a.mp4")}),
         DropPlan::Refuse,
         {},
         {}},
        {"a folder named like a file",
         DropPage::Convert,
         Urls({"file:///v/a.flv/"}),
         DropPlan::Refuse,
         {},
         {}},
        {"an FLV on the web: an address",
         DropPage::Convert,
         Urls({"http://example.org/a.flv"}),
         DropPlan::Address,
         {},
         "http://example.org/a.flv"},
        {"an address",
         DropPage::Download,
         Urls({"http://www.youtube.com/watch?v=QjA5faZF1A8"}),
         DropPlan::Address,
         {},
         "http://www.youtube.com/watch?v=QjA5faZF1A8"},
        {"text, its first line",
         DropPage::Download,
         Text("  watch?v=abc \r\nmore\n"),
         DropPlan::Address,
         {},
         "watch?v=abc"},
        {"empty text", DropPage::Download, Text(" \n"), DropPlan::Refuse, {}, {}},
        // Files go to "Convertir" from any page.
        {"a file on YouTube",
         DropPage::Download,
         Urls({F("/v/a.flv")}),
         DropPlan::Source,
         {"/v/a.flv"},
         {}},
        {"a file on About",
         DropPage::Other,
         Urls({F("/v/a.flv")}),
         DropPlan::Source,
         {"/v/a.flv"},
         {}},
        {"another kind on YouTube",
         DropPage::Download,
         Urls({F("/v/a.txt")}),
         DropPlan::Refuse,
         {},
         {}},
        // A file manager's plain text: URIs or absolute paths, one a line.
        {"a path as text", DropPage::Convert, Text("/v/a.flv"), DropPlan::Source, {"/v/a.flv"}, {}},
        {"URIs and a path as text, CR LF",
         DropPage::Other,
         Text("file:///v/a%20b.flv\r\n/w/c d.flv\r\n\r\n"),
         DropPlan::ConvertEach,
         {"/v/a b.flv", "/w/c d.flv"},
         {}},
        {"a path as text on YouTube",
         DropPage::Download,
         Text("/v/a.flv\n"),
         DropPlan::Source,
         {"/v/a.flv"},
         {}},
        {"paths among words",
         DropPage::Convert,
         Text("/v/a.flv\nand more"),
         DropPlan::Refuse,
         {},
         {}},
        // Addresses go to "YouTube" from any page; other text only there.
        {"an address on Convertir",
         DropPage::Convert,
         Urls({"https://www.youtube.com/watch?v=abc"}),
         DropPlan::Address,
         {},
         "https://www.youtube.com/watch?v=abc"},
        {"an address as text on About",
         DropPage::Other,
         Text("http://example.org/watch?v=x\n"),
         DropPlan::Address,
         {},
         "http://example.org/watch?v=x"},
        {"www. without a scheme",
         DropPage::Other,
         Text("www.youtube.com/watch?v=x"),
         DropPlan::Address,
         {},
         "www.youtube.com/watch?v=x"},
        {"other text on About", DropPage::Other, Text("watch?v=abc"), DropPlan::Refuse, {}, {}},
        {"other text on Convertir", DropPage::Convert, Text("bonjour"), DropPlan::Refuse, {}, {}},
        {"a mail address on About",
         DropPage::Other,
         Urls({"mailto:a@example.org"}),
         DropPlan::Refuse,
         {},
         {}},
        {"nothing we read", DropPage::Convert, new QMimeData, DropPlan::Refuse, {}, {}},
    };
    // SCOPED_TRACE labels any failure with the row's description, since every row runs through the
    // same three checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files and text are both compared on every row, so a plan that also filled the field it
        // should leave empty fails, as in an address case that also listed a file.
        const DropPlan plan = PlanDrop(c.page, *c.data);
        EXPECT_EQ(plan.what, c.action);
        EXPECT_EQ(plan.files, c.files);
        EXPECT_EQ(plan.text, c.text);
        // Each row's QMimeData was made with new in the table; it is freed here once that row is
        // checked.
        delete c.data;
    }
}

TEST(Drops, TheCommandLineNamesFilesAfterItsOptions) {
    // Relative names are joined to "/home/u" and made absolute, so "../v/a.flv" becomes
    // "/home/v/a.flv". Options before "--" are dropped, everything after it is a file, "--"
    // included, and a lone "-" is a file.
    const struct {
        QStringList arguments;
        QStringList files;
    } cases[] = {
        {{"vorlane"}, {}},
        {{"vorlane", "a.flv"}, {"/home/u/a.flv"}},
        {{"vorlane", "../v/a.flv", "/w/b.flv"}, {"/home/v/a.flv", "/w/b.flv"}},
        {{"vorlane", "--unknown", "-x", "a.flv"}, {"/home/u/a.flv"}},
        {{"vorlane", "--", "-clip.flv", "--"}, {"/home/u/-clip.flv", "/home/u/--"}},
        {{"vorlane", "-"}, {"/home/u/-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The first argument is the program's name and never appears among the files.
        EXPECT_EQ(FileArguments(c.arguments, "/home/u"), c.files);
    }
    // Named files go the way of dropped ones.
    EXPECT_EQ(PlanFiles({"/v/a.flv", "/v/b.flv"}).what, DropPlan::ConvertEach);
    // Named files are planned like dropped ones: two FLV names give ConvertEach, while a single
    // file of another kind, or no file at all, is refused.
    EXPECT_EQ(PlanFiles({"/v/a.txt"}).what, DropPlan::Refuse);
    EXPECT_EQ(PlanFiles({}).what, DropPlan::Refuse);
}

// File URIs are decoded and plain paths cleaned ("/w/./c.flv" becomes "/w/c.flv"). The http URI
// and the relative name are dropped, and the order of the rest is kept.
TEST(Drops, AnotherLaunchNamesLocalFilesOnly) {
    // What org.freedesktop.Application's Open may be sent: file URIs, paths, other URIs.
    EXPECT_EQ(LocalPaths({"file:///v/a%20b.flv", "/w/./c.flv", "http://example.org/d.flv",
                          "relative.flv", "file:///v/%C3%A9t%C3%A9.flv"}),
              QStringList({"/v/a b.flv", "/w/c.flv", "/v/été.flv"}));
    // With nothing sent, nothing is returned.
    EXPECT_EQ(LocalPaths({}), QStringList());
}

TEST(Drops, AnFlvIsKnownByItsFirstBytesAndEveryOtherFileIsToldInOneBox) {
    test::ScratchDir dir;
    // The trailing slash lets each name be appended directly.
    const QString folder = QString::fromStdString(dir.path().string()) + "/";
    // The length is given so exactly these nine bytes are written: its name has no .flv, yet it is
    // taken by its start.
    test::WriteFile((folder + "sans extension").toStdString(), std::string("FLV\x01\x05rest", 9));
    // Its first three bytes are "FLV", but it is still refused, so a match on those three alone is
    // not enough.
    test::WriteFile((folder + "notes.txt").toStdString(), "FLV but text");
    // Its first three bytes match the taken files but its fourth differs, and it is refused.
    test::WriteFile((folder + "version2").toStdString(), std::string("FLV\x02", 4));
    // Two bytes, shorter than the start being checked: refused as not an FLV.
    test::WriteFile((folder + "short").toStdString(), "FL");
    const QString unreadable = folder + "locked";
    test::WriteFile(unreadable.toStdString(), "FLV\x01");
    std::filesystem::permissions(unreadable.toStdString(), std::filesystem::perms::none);
    // Root can read a file even with no permissions, so the expected plan and box depend on
    // whether this read works.
    const bool rootReads = ::access(unreadable.toStdString().c_str(), R_OK) == 0;

    // "a.flv" is never written and yet is taken on its name alone, while "missing" has no .flv and
    // is refused as absent. A name ending in "/" is refused as a folder.
    const DropPlan plan = PlanFiles({folder + "a.flv", folder + "sans extension",
                                     folder + "notes.txt", folder + "version2", folder + "short",
                                     folder + "missing", folder + "sub/", unreadable});
    // Taken files keep the order they were given in.
    QStringList taken = {folder + "a.flv", folder + "sans extension"};
    if (rootReads)
        taken.push_back(unreadable);
    EXPECT_EQ(plan.what, DropPlan::ConvertEach);
    EXPECT_EQ(plan.files, taken);
    const std::string f = folder.toStdString();
    // notFlv follows each quoted name that is neither named nor started like an FLV; refused files
    // appear one per line, in the order given.
    const std::string notFlv = "\u00A0»\u00A0: ce n’est pas une vidéo FLV (son nom ne finit pas "
                               "par .flv, et son début n’est pas celui d’une vidéo FLV).";
    std::string box = "Vorlane ne convertit que les vidéos FLV\u202F; ces fichiers ont été "
                      "laissés de côté\u00A0:\n«\u00A0" +
                      f + "notes.txt" + notFlv + "\n«\u00A0" + f + "version2" + notFlv +
                      "\n«\u00A0" + f + "short" + notFlv + "\n«\u00A0" + f +
                      "missing\u00A0»\u00A0: il n’existe pas.\n«\u00A0" + f +
                      "sub/\u00A0»\u00A0: c’est un dossier.";
    // The locked file is listed only when this process cannot read it.
    if (!rootReads)
        box += "\n«\u00A0" + f + "locked\u00A0»\u00A0: vous n’avez pas le droit de le lire.";
    EXPECT_EQ(plan.refusal, box);

    // One file refused alone is told too; on the command line that is all there is.
    const DropPlan alone = PlanFiles({folder + "notes.txt"});
    // A single refused file gives Refuse rather than an empty ConvertEach, with the same box
    // worded in the singular.
    EXPECT_EQ(alone.what, DropPlan::Refuse);
    EXPECT_EQ(alone.refusal, "Vorlane ne convertit que les vidéos FLV\u202F; ce fichier a été "
                             "laissé de côté\u00A0:\n«\u00A0" +
                                 f + "notes.txt" + notFlv);
    // Permissions are restored so that the scratch folder can remove the file.
    std::filesystem::permissions(unreadable.toStdString(), std::filesystem::perms::owner_all);
}

} // namespace
} // namespace vorlane::app
