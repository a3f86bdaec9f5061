// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a drop on the main window does, decided from what it carries and, for
// text, the page it lands on; and the files named on the command line, taken
// as a drop.

#include <QString>
#include <QStringList>

class QMimeData;

namespace vorlane::app {

enum class DropPage { Convert, Download, Other };

struct DropPlan {
    enum Action { Refuse, Source, ConvertEach, Address };
    Action what = Refuse;
    QStringList files; // local paths, for Source (one) and ConvertEach (several)
    QString text;      // for Address
};

// On any page: FLV files (one fills the source field, several are converted
// one by one), for "Convertir"; an address of the web, for "YouTube". On the
// "YouTube" page any other text too, as its address field takes it. Files
// come as URIs or as a file manager's plain text, one URI or absolute path a line.
DropPlan PlanDrop(DropPage page, const QMimeData& data);
// The same for paths given by name.
DropPlan PlanFiles(const QStringList& paths);

// The arguments that Qt left, as absolute paths: options are skipped up to
// "--", after which everything is a file.
QStringList FileArguments(const QStringList& arguments, const QString& currentFolder);

} // namespace vorlane::app
