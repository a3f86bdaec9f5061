// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace vorlane::app {

namespace {

// Texts that Qt 6 looks up under a context that its French catalogue, made
// for Qt 5, does not have: the file dialogs' "Type" column asks
// QAbstractFileIconProvider, where Qt 5 asked QFileDialog.
struct Gap {
    const char* context;
    const char* source;
    const char* french;
};
constexpr Gap kFrenchGaps[] = {
    {"QAbstractFileIconProvider", "Folder", "Dossier"},
    {"QAbstractFileIconProvider", "Drive", "Disque"},
};

class FrenchGaps : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context == nullptr || source == nullptr)
            return {};
        for (const Gap& gap : kFrenchGaps)
            if (std::strcmp(gap.context, context) == 0 && std::strcmp(gap.source, source) == 0)
                return QString::fromUtf8(gap.french);
        return {};
    }
};

} // namespace

bool InstallToolkitTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    // qtbase_fr.qm, qtbase_de.qm, ... : the first of the locale's UI languages that Qt ships.
    if (!translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    if (!QCoreApplication::installTranslator(translator))
        return false;
    // Searched before the catalogue; only where the dialogs speak French already.
    if (translator->language().startsWith(QLatin1String("fr")))
        QCoreApplication::installTranslator(new FrenchGaps(&app));
    return true;
}

} // namespace vorlane::app
