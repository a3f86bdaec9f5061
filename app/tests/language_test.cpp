// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own texts in the desktop's language. Run by two entries of
// the suite, one with a French and one with an American English locale,
// each naming the language it expects in VORLANE_EXPECT_LANGUAGE.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "app/translation.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

using test::ModalWatcher;
using test::ScratchDir;

struct Texts {
    const char* language;
    const char* open;      // the open dialog's accept button
    const char* cancel;    // and its cancel button
    const char* saveTitle; // the save dialog's own title
    const char* choose;    // the folder chooser's accept button
    const char* folder;    // a folder's entry in the dialogs' "Type" column
};

constexpr Texts kTexts[] = {
    {"fr", "&Ouvrir", "Annuler", "Enregistrer sous", "&Choisir", "Dossier"},
    {"en", "&Open", "Cancel", "Save As", "&Choose", "Folder"},
};

TEST(ToolkitLanguage, DialogsSpeakTheDesktopLanguage) {
    const char* expected = std::getenv("VORLANE_EXPECT_LANGUAGE");
    if (expected == nullptr)
        GTEST_SKIP() << "run with a locale and VORLANE_EXPECT_LANGUAGE";
    const Texts* want = nullptr;
    for (const Texts& t : kTexts)
        if (std::string(t.language) == expected)
            want = &t;
    ASSERT_NE(want, nullptr) << expected;
    // English may have no translation to load: Qt's own texts are English.
    const bool installed = InstallToolkitTranslation(*QCoreApplication::instance());
    if (std::string(expected) != "en") {
        ASSERT_TRUE(installed);
    }

    ScratchDir scratch;
    TForm1 form;
    TForm1Access::ProgramFile(form) = scratch / "vorlane";
    const std::string folder = scratch / "videos";
    std::filesystem::create_directory(folder);
    form.show();
    form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    const auto buttonText = [](QWidget* dialog, QDialogButtonBox::ButtonRole role) {
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>("buttonBox")->buttons())
            if (dialog->findChild<QDialogButtonBox*>("buttonBox")->buttonRole(b) == role)
                return b->text().toStdString();
        return std::string("<none>");
    };
    const struct {
        const char* button;
        const char* accept;
    } dialogs[] = {{"OpenAs", want->open}, {"SaveAs", want->choose}};
    for (const auto& d : dialogs) {
        bool seen = false;
        ModalWatcher watch([&](QWidget* dialog) {
            seen = true;
            EXPECT_EQ(buttonText(dialog, QDialogButtonBox::AcceptRole), d.accept) << d.button;
            EXPECT_EQ(buttonText(dialog, QDialogButtonBox::RejectRole), want->cancel) << d.button;
            // The dialog's own model, as its list shows it; it fills the column in the background.
            const QFileSystemModel* model = dialog->findChild<QFileSystemModel*>();
            ASSERT_NE(model, nullptr) << d.button;
            const QModelIndex type = model->index(QString::fromStdString(folder), 2);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !type.data().toString().isEmpty(); }, 5000));
            EXPECT_EQ(type.data().toString().toStdString(), want->folder) << d.button;
            static_cast<QDialog*>(dialog)->reject();
        });
        QTest::mouseClick(form.findChild<QToolButton*>(d.button), Qt::LeftButton);
        EXPECT_TRUE(seen) << d.button;
    }
    std::string chosen;
    ModalWatcher watch([&](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), want->saveTitle);
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_FALSE(form.ExecuteSaveDialog("QjA5faZF1A8.flv", chosen));
    EXPECT_TRUE(watch.Fired());
}

} // namespace
} // namespace vorlane::app
