// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/drops.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/boxes.h"
#include "app/controls.h"
#include "app/form1.h"
#include "posix/unique_fd.h"
#include "text/typography.h"

namespace vorlane::app {

namespace {

// Why each of refused is left out, in one text, or empty.
std::string RefusalText(const std::vector<std::pair<QString, std::string>>& refused) {
    if (refused.empty())
        return {};
    std::string text =
        refused.size() == 1
            ? text::French("Vorlane ne convertit que les vidéos FLV ; ce fichier a été laissé de "
                           "côté :")
            : text::French("Vorlane ne convertit que les vidéos FLV ; ces fichiers ont été "
                           "laissés de côté :");
    for (const auto& [path, why] : refused)
        text += text::French("\n« {} » : {}.", {ToLocal(path), why});
    return text;
}

// A line edit pastes what it is given, line breaks included; an address is one line.
QString FirstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The local files that a drag carries; none when it carries anything else too.
QStringList DroppedFiles(const QMimeData& data) {
    QStringList paths;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (!url.isLocalFile())
                return {};
            paths.push_back(url.toLocalFile());
        }
        return paths;
    }
    if (!data.hasText())
        return {};
    // File managers that offer only text give one URI or path a line.
    for (QString line : data.text().split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('/'))) {
            paths.push_back(line);
            continue;
        }
        const QUrl url(line, QUrl::StrictMode);
        if (!url.isLocalFile())
            return {};
        paths.push_back(url.toLocalFile());
    }
    return paths;
}

// Away from "YouTube", text is taken only when it is plainly an address.
bool IsWebAddress(const QString& text) {
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return true;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

std::string NotFlvReason(const QString& path) {
    if (path.endsWith(QLatin1Char('/')))
        return text::French("c'est un dossier");
    // Taken at its word: the encoder tells what is wrong with it.
    if (path.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive))
        return {};
    const std::string local = ToLocal(path);
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0)
        return errno == ENOENT ? text::French("il n'existe pas")
                               : text::French("il ne peut pas être lu");
    if (S_ISDIR(st.st_mode))
        return text::French("c'est un dossier");
    const posix::UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid())
        return errno == EACCES ? text::French("vous n'avez pas le droit de le lire")
                               : text::French("il ne peut pas être lu");
    unsigned char head[4] = {};
    ssize_t n;
    while ((n = ::read(fd.Get(), head, sizeof head)) < 0 && errno == EINTR) {
    }
    // The FLV header: its signature, then version 1.
    if (n == static_cast<ssize_t>(sizeof head) && head[0] == 'F' && head[1] == 'L' &&
        head[2] == 'V' && head[3] == 1)
        return {};
    return text::French("ce n'est pas une vidéo FLV (son nom ne finit pas par .flv, et son "
                        "début n'est pas celui d'une vidéo FLV)");
}

DropPlan PlanFiles(const QStringList& paths) {
    DropPlan plan;
    std::vector<std::pair<QString, std::string>> refused;
    for (const QString& path : paths) {
        if (std::string why = NotFlvReason(path); why.empty())
            plan.files.push_back(path);
        else
            refused.emplace_back(path, std::move(why));
    }
    plan.refusal = RefusalText(refused);
    if (!plan.files.isEmpty())
        plan.what = plan.files.size() == 1 ? DropPlan::Source : DropPlan::ConvertEach;
    return plan;
}

DropPlan PlanDrop(DropPage page, const QMimeData& data) {
    if (const QStringList files = DroppedFiles(data); !files.isEmpty())
        return PlanFiles(files);
    const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>();
    DropPlan plan;
    plan.text = !urls.isEmpty()  ? FirstLine(urls.front().toString())
                : data.hasText() ? FirstLine(data.text())
                                 : QString();
    if (plan.text.isEmpty() || (page != DropPage::Download && !IsWebAddress(plan.text)))
        return {};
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
// what they carry, wherever they land.

void TForm1::AcceptDrops() {
    setAcceptDrops(true);
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(ui_.ConvertSRC), static_cast<QLineEdit*>(ui_.OutSrc),
          static_cast<QLineEdit*>(ui_.YouTubeURL)})
        field->setAcceptDrops(false);
    // A drag that rests on a tab opens its page, after the style's delay.
    dragTabTimer_ = new QTimer(this);
    dragTabTimer_->setSingleShot(true);
    dragTabTimer_->setInterval(style()->styleHint(QStyle::SH_TabBar_ChangeCurrentDelay));
    connect(dragTabTimer_, &QTimer::timeout, this,
            [this] { ui_.PageControl1->setCurrentIndex(dragTab_); });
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

void TForm1::RestOnTab(QPoint at) {
    QTabBar* tabs = ui_.PageControl1->tabBar();
    const int tab = tabs->tabAt(tabs->mapFrom(this, at));
    if (tab == dragTab_ && dragTabTimer_->isActive())
        return;
    dragTabTimer_->stop();
    dragTab_ = tab;
    if (tab >= 0 && tab != tabs->currentIndex())
        dragTabTimer_->start();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Taken whatever it carries, so that it may rest on a tab; each move says
    // whether it can be dropped there.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    RestOnTab(event->position().toPoint());
    // An ignored move is refused: the pointer says so.
    if (PlanFor(event->mimeData()).what == DropPlan::Refuse) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dragLeaveEvent(QDragLeaveEvent* event) {
    dragTabTimer_->stop();
    QWidget::dragLeaveEvent(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    dragTabTimer_->stop();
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

void TForm1::TakeHandOver(const QStringList& paths) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (paths.isEmpty())
        return;
    ui_.PageControl1->setCurrentWidget(ui_.TabSheet1);
    DropPlan plan = PlanFiles(paths);
    // Opened twice, as when two launches name the same file: what a
    // conversion already reads is not converted again.
    if (plan.what == DropPlan::ConvertEach) {
        plan.files.removeIf(
            [this](const QString& file) { return !ConversionReading(ToLocal(file)).empty(); });
        // The files refused are told all the same.
        if (plan.files.isEmpty())
            plan.what = DropPlan::Refuse;
    }
    ApplyDrop(plan);
}

void TForm1::ApplyDrop(const DropPlan& plan) {
    switch (plan.what) {
    case DropPlan::Refuse:
        break;
    case DropPlan::Source:
        ui_.PageControl1->setCurrentWidget(ui_.TabSheet1);
        ChooseSource(plan.files.front());
        break;
    case DropPlan::ConvertEach: {
        ui_.PageControl1->setCurrentWidget(ui_.TabSheet1);
        // Each one as if chosen in turn, named after its whole name; a box
        // about one of them leaves the others to go on.
        std::string told;
        for (const QString& file : plan.files) {
            ChooseSource(file);
            Dispatch([&] { conversions_.ConvertOneOf(ToLocal(file)); }, &told);
        }
        break;
    }
    case DropPlan::Address:
        ui_.PageControl1->setCurrentWidget(ui_.YouTube);
        ui_.YouTubeURL->setText(plan.text);
        break;
    }
    if (!plan.refusal.empty())
        RefuseFiles(plan.refusal);
}

} // namespace vorlane::app
