// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/drops.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>

#include "app/boxes.h"
#include "app/controls.h"
#include "app/form1.h"

namespace vorlane::app {

namespace {

bool IsFlvFile(const QString& path) {
    return path.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive) &&
           !path.endsWith(QLatin1Char('/'));
}

// A line edit pastes what it is given, line breaks included; an address is one line.
QString FirstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

DropPlan PlanFiles(const QStringList& paths) {
    DropPlan plan;
    if (paths.isEmpty() || !std::all_of(paths.begin(), paths.end(), IsFlvFile))
        return plan;
    plan.what = paths.size() == 1 ? DropPlan::Source : DropPlan::ConvertEach;
    plan.files = paths;
    return plan;
}

DropPlan PlanDrop(DropPage page, const QMimeData& data) {
    const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>();
    const bool localFiles =
        !urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (page == DropPage::Convert) {
        if (!localFiles)
            return {};
        QStringList paths;
        for (const QUrl& url : urls)
            paths.push_back(url.toLocalFile());
        return PlanFiles(paths);
    }
    if (page != DropPage::Download || localFiles)
        return {};
    DropPlan plan;
    plan.text = !urls.isEmpty()  ? FirstLine(urls.front().toString())
                : data.hasText() ? FirstLine(data.text())
                                 : QString();
    if (!plan.text.isEmpty())
        plan.what = DropPlan::Address;
    return plan;
}

QStringList FileArguments(const QStringList& arguments, const QString& currentFolder) {
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        // Options that Qt did not take are not ours either.
        if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            continue;
        files.push_back(QDir::cleanPath(QDir(currentFolder).absoluteFilePath(argument)));
    }
    return files;
}

// The window's part: the fields leave drops to the window, which decides by
// the page shown.

void TForm1::AcceptDrops() {
    setAcceptDrops(true);
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(ui_.ConvertSRC), static_cast<QLineEdit*>(ui_.OutSrc),
          static_cast<QLineEdit*>(ui_.YouTubeURL)})
        field->setAcceptDrops(false);
}

DropPlan TForm1::PlanFor(const QMimeData* data) const {
    if (data == nullptr)
        return {};
    const QWidget* page = ui_.PageControl1->currentWidget();
    return PlanDrop(page == ui_.TabSheet1 ? DropPage::Convert
                    : page == ui_.YouTube ? DropPage::Download
                                          : DropPage::Other,
                    *data);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // An ignored drag is refused: the pointer says so over the whole window.
    if (PlanFor(event->mimeData()).what == DropPlan::Refuse) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (PlanFor(event->mimeData()).what == DropPlan::Refuse) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dropEvent(QDropEvent* event) {
    DropPlan plan = PlanFor(event->mimeData());
    if (plan.what == DropPlan::Refuse) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // After the drag has ended: a question box must not hold the other program.
    QMetaObject::invokeMethod(
        this, [this, plan = std::move(plan)] { ApplyDrop(plan); }, Qt::QueuedConnection);
}

void TForm1::OpenFiles(const QStringList& paths) {
    ui_.PageControl1->setCurrentWidget(ui_.TabSheet1);
    ApplyDrop(PlanFiles(paths));
}

void TForm1::ApplyDrop(const DropPlan& plan) {
    switch (plan.what) {
    case DropPlan::Refuse:
        return;
    case DropPlan::Source:
        ChooseSource(plan.files.front());
        return;
    case DropPlan::ConvertEach:
        // One click of "Convertir" for each, as if each had been chosen in
        // turn; an error box ends the whole drop.
        Dispatch([&] {
            for (const QString& file : plan.files) {
                ChooseSource(file);
                SpeedButton2Click();
            }
        });
        return;
    case DropPlan::Address:
        ui_.YouTubeURL->setText(plan.text);
        return;
    }
}

} // namespace vorlane::app
