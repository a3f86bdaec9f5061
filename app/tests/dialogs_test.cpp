// SPDX-License-Identifier: GPL-3.0-or-later
// The two "..." buttons and their dialogs, driven as a user would.

#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using test::ModalWatcher;
using test::ScratchDir;

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch / "prog");
        TForm1Access::ProgramFile(form) = scratch / "prog/vorlane";
        form.show();
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    }

    // Clicks button; inside the dialog checks it with check, then confirms
    // path (a file, or a folder for the chooser) or, when path is empty, cancels.
    void RunDialog(const char* button, const std::function<void(QFileDialog*)>& check,
                   const std::string& path) {
        bool seen = false;
        ModalWatcher watch([&](QWidget* modal) {
            seen = true;
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "not a file dialog";
                modal->close();
                return;
            }
            check(dialog);
            if (path.empty()) {
                dialog->reject();
            } else if (dialog->fileMode() == QFileDialog::Directory) {
                dialog->setDirectory(QString::fromStdString(path));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                // As typed into the name field, which has the focus then: the
                // dialog drops the list's old selection only for a focused field.
                auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                dialog->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
                edit->setFocus();
                edit->setText(QString::fromStdString(path));
                static_cast<QDialog*>(dialog)->accept();
            }
            // A dialog that refused the choice is closed all the same.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTest::mouseClick(form.findChild<QToolButton*>(button), Qt::LeftButton);
        EXPECT_TRUE(seen) << button;
    }

    std::string Field(const char* name) const {
        return form.findChild<QLineEdit*>(name)->text().toStdString();
    }

    static QString ProposedName(QFileDialog* dialog) {
        return dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    }

    ScratchDir scratch;
    TForm1 form;
};

TEST_F(DialogsTest, OpenDialogSetsSourceAndBaseName) {
    const auto settings = [](QFileDialog* d) {
        EXPECT_EQ(d->objectName(), "OpenDialog");
        EXPECT_EQ(d->windowTitle(), "Selectionner un fichier FLV à convertir");
        EXPECT_EQ(d->nameFilters(), QStringList{"Fichier flv (*.flv)"});
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    };
    fs::create_directories(scratch / "dir.old");
    const struct {
        std::string path, baseName;
    } cases[] = {
        {scratch / "my.holiday.flv", "my"},
        {scratch / "dir.old/clip", ""}, // no dot in the name; the folder's does not count
        {scratch / ".flv", ""},
        {scratch / "dir.old/a.b.c.flv", "a"},
    };
    std::string previous = "lol";
    for (const auto& c : cases) {
        std::ofstream(c.path) << "x";
        RunDialog(
            "OpenAs",
            [&](QFileDialog* d) {
                settings(d);
                // The dialog proposes the last confirmed path, "lol" the first time.
                EXPECT_EQ(ProposedName(d).toStdString(), fs::path(previous).filename().string());
                if (previous != "lol") {
                    EXPECT_EQ(d->selectedFiles().value(0).toStdString(), previous);
                }
            },
            c.path);
        EXPECT_EQ(Field("ConvertSRC"), c.path);
        EXPECT_EQ(TForm1Access::BaseName(form), c.baseName) << c.path;
        EXPECT_EQ(TForm1Access::OpenDialogFileName(form), c.path);
        previous = c.path;
    }
}

TEST_F(DialogsTest, CancelAndTypingChangeNothing) {
    const std::string chosen = scratch / "clip.flv";
    std::ofstream(chosen) << "x";
    RunDialog(
        "OpenAs", [](QFileDialog*) {}, chosen);
    ASSERT_EQ(TForm1Access::BaseName(form), "clip");

    RunDialog(
        "OpenAs", [](QFileDialog*) {}, "");
    EXPECT_EQ(Field("ConvertSRC"), chosen);
    EXPECT_EQ(TForm1Access::BaseName(form), "clip");
    EXPECT_EQ(TForm1Access::OpenDialogFileName(form), chosen);

    // A source typed by hand leaves the base name of the last choice.
    QTest::keyClicks(form.findChild<QLineEdit*>("ConvertSRC"), "/autre/film.flv");
    EXPECT_EQ(TForm1Access::BaseName(form), "clip");
}

TEST_F(DialogsTest, FolderChooserStartsAtProgramFolder) {
    const std::string programFolder = scratch / "prog";
    const auto settings = [&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Selectionnez un dossier");
        EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(d->directory().absolutePath().toStdString(), programFolder);
    };
    fs::create_directories(scratch / "out");
    // A folder typed by hand does not move the chooser's start.
    form.findChild<QLineEdit*>("OutSrc")->setText("/srv/work");
    RunDialog("SaveAs", settings, scratch / "out");
    EXPECT_EQ(Field("OutSrc"), scratch / "out" + "/");

    // The closing '/' is added every time, also to the root.
    RunDialog("SaveAs", settings, "/");
    EXPECT_EQ(Field("OutSrc"), "//");

    RunDialog("SaveAs", settings, "");
    EXPECT_EQ(Field("OutSrc"), "//");
}

TEST_F(DialogsTest, FolderWithoutFileSystemPathIsNoChoice) {
    std::string path = scratch / "prog";
    bool answered = true;
    ModalWatcher watch([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The folder vanishes while the chooser shows it.
        fs::create_directories(scratch / "gone");
        dialog->setDirectory(QString::fromStdString(scratch / "gone"));
        fs::remove(scratch / "gone");
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    answered = form.SelectFolder(path);
    EXPECT_FALSE(answered);
    EXPECT_EQ(path, scratch / "prog");
}

// The list header of a file dialog asks for its first column's decoration on
// every paint. It gets one icon each time, Qt's own picture, so that all the
// paints share one cached pixmap instead of leaving one each in the cache.
TEST_F(DialogsTest, ListHeaderGetsOneDecorationForEveryPaint) {
    form.findChild<QLineEdit*>("YouTubeURL")->setText("http://www.youtube.com/watch?v=QjA5faZF1A8");
    const struct {
        const char* button;
        int page;
    } dialogs[] = {{"OpenAs", 0}, {"SaveAs", 0}, {"SpeedButton1", 1}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.button);
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(d.page);
        RunDialog(
            d.button,
            [](QFileDialog* dialog) {
                const QAbstractItemModel* shown =
                    dialog->findChild<QTreeView*>("treeView")->header()->model();
                const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown);
                ASSERT_NE(proxy, nullptr);
                const QAbstractItemModel* qt = proxy->sourceModel();
                const QVariant first = shown->headerData(0, Qt::Horizontal, Qt::DecorationRole);
                const QVariant again = shown->headerData(0, Qt::Horizontal, Qt::DecorationRole);
                ASSERT_EQ(first.typeId(), QMetaType::QIcon);
                EXPECT_EQ(first.value<QIcon>().cacheKey(), again.value<QIcon>().cacheKey());
                const QImage picture =
                    qt->headerData(0, Qt::Horizontal, Qt::DecorationRole).value<QImage>();
                ASSERT_FALSE(picture.isNull());
                EXPECT_EQ(first.value<QIcon>()
                              .pixmap(picture.size())
                              .toImage()
                              .convertToFormat(picture.format()),
                          picture);
                for (int column = 0; column < qt->columnCount(); ++column)
                    EXPECT_EQ(shown->headerData(column, Qt::Horizontal, Qt::DisplayRole),
                              qt->headerData(column, Qt::Horizontal, Qt::DisplayRole));
            },
            "");
    }
}

} // namespace
} // namespace vorlane::app
