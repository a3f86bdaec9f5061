// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a drop on the main window does, decided from what it carries and, for
// text, the page it lands on; and the files named on the command line, taken
// as a drop.

#include <QString>
#include <QStringList>

#include <string>

class QMimeData;

namespace vorlane::app {

enum class DropPage { Convert, Download, Other };

struct DropPlan {
    enum Action { Refuse, Source, ConvertEach, Address };
    Action what = Refuse;
    QStringList files; // local paths, for Source (one) and ConvertEach (several)
    QString text;      // for Address
    // The box that names the files that are left out and why; empty when none is.
    std::string refusal = {};
};

// Whether path is an FLV file: by its ending, or else by its first bytes
// ("FLV" and version 1). Empty when it is, else why not, in French.
std::string NotFlvReason(const QString& path);

// On any page: FLV files (one fills the source field, several are converted
// one by one, each named after its whole name), for "Convertir", the others
// told in one box, a drop of none at all refused; an address of the web, for
// "YouTube". On the "YouTube" page any other text too, as its address field
// takes it. Files come as URIs or as a file manager's plain text, one URI or
// absolute path a line.
DropPlan PlanDrop(DropPage page, const QMimeData& data);
// The same for paths given by name, where files that are all refused are
// told all the same.
DropPlan PlanFiles(const QStringList& paths);

// The arguments that Qt left, as absolute paths: options are skipped up to
// "--", after which everything is a file.
QStringList FileArguments(const QStringList& arguments, const QString& currentFolder);

} // namespace vorlane::app
