// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "app/boxes.h"
#include "app/controls.h"
#include "app/conversions_form.h"
#include "app/desktop_notifications.h"
#include "app/program_icon.h"

namespace vorlane::app {

namespace {

// A modal box titled with the application's name, with one "OK" that both
// Enter and Escape press. Without a parent Qt centres it on the screen.
void RunBox(QMessageBox::Icon icon, const char* name, const std::string& text) {
    QMessageBox box(icon, QStringLiteral("Vorlane"), FromLocal(text), QMessageBox::NoButton);
    box.setObjectName(QLatin1String(name));
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

// Runs a file dialog to its end. Enter in the name field while the completion
// list shows closes the dialog but leaves the list on screen, where it takes
// the next click of the window; the list goes with its dialog.
bool ExecuteFileDialog(QFileDialog& dialog) {
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // No popup of the window can be open while a modal dialog ran; any that
    // is open now is the dialog's.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    return accepted;
}

// The codec buttons' captions, those of the presets in their order.
std::array<std::string, 3> CodecCaptions() {
    std::array<std::string, 3> captions;
    for (std::size_t i = 0; i < captions.size(); ++i)
        captions[i] = std::string(convert::kEncoderPresets[i].caption);
    return captions;
}

// What sets the window's file dialogs apart; all three are Qt's own, and
// show their files through TFileDialogModel.
struct FileDialogKind {
    const char* name;
    QFileDialog::AcceptMode acceptMode;
    QFileDialog::FileMode fileMode;
    const char* title; // empty: Qt's own
    const char* nameFilter;
    QFileDialog::Options options;
    bool sizeGrip; // otherwise Qt's own choice
};

// Neither the chosen file nor its folder has to exist, and a name is taken
// as it comes, with or without a suffix. The save dialog keeps Qt's own
// title and takes an existing file without asking.
constexpr FileDialogKind kOpenDialog{.name = "OpenDialog",
                                     .acceptMode = QFileDialog::AcceptOpen,
                                     .fileMode = QFileDialog::AnyFile,
                                     .title = "Selectionner un fichier FLV à convertir",
                                     .nameFilter = "Fichier flv (*.flv)",
                                     .options = {},
                                     .sizeGrip = true};
constexpr FileDialogKind kSaveDialog{.name = "SaveDialog",
                                     .acceptMode = QFileDialog::AcceptSave,
                                     .fileMode = QFileDialog::AnyFile,
                                     .title = "",
                                     .nameFilter = "Fichier FLV (*.flv)",
                                     .options = QFileDialog::DontConfirmOverwrite,
                                     .sizeGrip = false};
constexpr FileDialogKind kFolderDialog{.name = "FolderDialog",
                                       .acceptMode = QFileDialog::AcceptOpen,
                                       .fileMode = QFileDialog::Directory,
                                       .title = "Selectionnez un dossier",
                                       .nameFilter = "",
                                       .options = QFileDialog::ShowDirsOnly,
                                       .sizeGrip = false};

void SetUpFileDialog(QFileDialog& dialog, const FileDialogKind& kind) {
    dialog.setObjectName(QLatin1String(kind.name));
    dialog.setOptions(dialog.options() | QFileDialog::DontUseNativeDialog | kind.options);
    dialog.setAcceptMode(kind.acceptMode);
    dialog.setFileMode(kind.fileMode);
    if (*kind.title != '\0')
        dialog.setWindowTitle(QString::fromUtf8(kind.title));
    if (*kind.nameFilter != '\0')
        dialog.setNameFilter(QString::fromUtf8(kind.nameFilter));
    if (kind.sizeGrip)
        dialog.setSizeGripEnabled(true);
    dialog.setProxyModel(new TFileDialogModel(&dialog));
}

} // namespace

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string AboutText() {
    return "Outil qui permet la conversion des fichiers FLV\r\n"
           "et de télécharger les vidéos du site YouTube\r\n"
           "Programme réalisé par Mirelot\r\n"
           "Question ou autres,\r\n"
           "mirelot@example.org\r\n"
           "\r\n"
           "Site : http://www.example.org";
}

TForm1::TForm1(std::string siteHost, int sitePort, QWidget* parent)
    : QWidget(parent), session_(*this, siteHost, sitePort) {
    ui_.setupUi(this, siteHost, CodecCaptions());
    WireComponents();
    AcceptDrops();
    Dispatch([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // Before the session and its loop: each row holds its conversion.
    delete conversionsForm_;
}

void TForm1::WireComponents() {
    IdAntiFreeze_ = new TIdAntiFreeze(this);
    session_.SetIdle([this] { IdAntiFreeze_->DoIdle(); });

    auto* manifest = new QObject(this);
    manifest->setObjectName(QStringLiteral("XPManifest1"));
    manifest->setProperty("resource", QStringLiteral(":/vorlane.manifest"));

    openFileName_ = "lol";

    connect(ui_.OpenAs, &QToolButton::clicked, this,
            [this] { Dispatch([this] { OpenAsClick(); }); });
    connect(ui_.SaveAs, &QToolButton::clicked, this,
            [this] { Dispatch([this] { SaveAsClick(); }); });
    connect(ui_.SpeedButton2, &QToolButton::clicked, this,
            [this] { Dispatch([this] { SpeedButton2Click(); }); });
    connect(ui_.SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(ui_.ButtonAnnuler, &QToolButton::clicked, this, [this] { ButtonAnnulerClick(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("EscapeShortcut"));
    connect(escape, &QShortcut::activated, this, [this] { ButtonAnnulerClick(); });
}

QFileDialog* TForm1::OpenDialog() {
    if (OpenDialog_ != nullptr)
        return OpenDialog_;
    OpenDialog_ = new QFileDialog(this);
    SetUpFileDialog(*OpenDialog_, kOpenDialog);
    return OpenDialog_;
}

QFileDialog* TForm1::SaveDialog() {
    if (SaveDialog_ != nullptr)
        return SaveDialog_;
    SaveDialog_ = new QFileDialog(this);
    SetUpFileDialog(*SaveDialog_, kSaveDialog);
    return SaveDialog_;
}

void TForm1::ExpandWindow() {
    resize(width(), kExpandedHeight - kFrameHeight);
}

void TForm1::CollapseWindow() {
    resize(width(), kCollapsedHeight - kFrameHeight);
}

void TForm1::ShowMessage(const std::string& text) {
    std::string shown = text;
    for (auto at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at))
        shown.erase(at, 1);
    RunBox(QMessageBox::NoIcon, "MessageBox", shown);
}

void TForm1::Dispatch(const std::function<void()>& handler, std::string* shown) {
    std::string message;
    try {
        handler();
        return;
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Erreur inconnue";
    }
    if (shown != nullptr) {
        if (*shown == message)
            return;
        *shown = message;
    }
    RunBox(QMessageBox::Critical, "ErrorBox", ErrorBoxText(message));
}

void TForm1::RefuseFiles(const std::string& text) {
    RunBox(QMessageBox::Warning, "RefusedBox", text);
}

void TForm1::FormCreate() {
    ui_.About->SetCaption(FromLocal(AboutText()));
}

void TForm1::OpenAsClick() {
    QFileDialog* dialog = OpenDialog();
    dialog->selectFile(FromLocal(openFileName_));
    if (!ExecuteFileDialog(*dialog))
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return;
    ChooseSource(chosen.front());
}

void TForm1::ChooseSource(const QString& path) {
    openFileName_ = ToLocal(path);
    ui_.ConvertSRC->setText(path);
    BaseName = CopyBefore(text::NamePart(openFileName_), ".");
}

void TForm1::SaveAsClick() {
    std::string folder = text::FolderPart(ProgramFilePath());
    if (SelectFolder(folder))
        ui_.OutSrc->setText(FromLocal(folder + "/"));
}

bool TForm1::SelectFolder(std::string& path) {
    QFileDialog chooser(this);
    SetUpFileDialog(chooser, kFolderDialog);
    chooser.setSidebarUrls({QUrl::fromLocalFile(QStringLiteral("/"))});
    chooser.setDirectory(FromLocal(path));
    if (!ExecuteFileDialog(chooser))
        return false;
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty())
        return false;
    // Only a real folder of the file system counts as a choice.
    const QFileInfo info(chosen.front());
    if (!info.isDir())
        return false;
    QString folder = info.absoluteFilePath();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    path = ToLocal(folder);
    return true;
}

void TForm1::SpeedButton2Click() {
    conversions_.SpeedButton2Click();
}

bool TForm1::AskYesNo(const std::string& name, const std::string& text) {
    return app::AskYesNo(name.c_str(), text);
}

convert::ConversionView&
TForm1::OpenConversionWindow(std::shared_ptr<convert::Conversion> conversion) {
    if (conversionsForm_ == nullptr)
        conversionsForm_ = new ConversionsForm;
    const QScreen* where = screen();
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    return conversionsForm_->Add(std::move(conversion),
                                 where ? where->availableGeometry() : QRect(), outer, frame);
}

void TForm1::SpeedButton1Click() {
    // The click takes the address; the field would otherwise keep an undo
    // step for every character of every address typed since the start.
    ui_.YouTubeURL->ForgetUndoHistory();
    Dispatch([this] { session_.SpeedButton1Click(); });
    if (closeWhenIdle_ && !session_.Running()) {
        closeWhenIdle_ = false;
        close();
    }
}

void TForm1::ButtonAnnulerClick() {
    // Runs nested in the download's idle turn, which ends the download right after.
    session_.Cancel();
}

bool TForm1::ExecuteSaveDialog(const std::string& proposedName, std::string& chosenPath) {
    QFileDialog* dialog = SaveDialog();
    dialog->selectFile(FromLocal(proposedName));
    if (!ExecuteFileDialog(*dialog))
        return false;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return false;
    chosenPath = ToLocal(chosen.front());
    return true;
}

void TForm1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // X11 takes every size of a window icon when the window is created, which
    // would hold back the first frame by reading and sending the largest.
    if (largeIconsPending_) {
        largeIconsPending_ = false;
        QMetaObject::invokeMethod(
            this, [this] { setWindowIcon(ProgramIcon()); }, Qt::QueuedConnection);
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The download runs nested in a handler further down this stack: it is
    // abandoned at its next idle turn, and the window goes once that handler
    // has returned.
    if (session_.Running()) {
        closeWhenIdle_ = true;
        session_.Abandon();
        event->ignore();
        return;
    }
    if (!MayCloseWithWaiting()) {
        event->ignore();
        return;
    }
    // The conversions' window goes with this one; the encoders run on, and
    // the conversions that wait never start.
    conversions_.Close();
    if (conversionsForm_ != nullptr)
        conversionsForm_->CloseQuietly();
    QWidget::closeEvent(event);
}

bool TForm1::MayCloseWithWaiting() {
    const std::size_t waiting = conversions_.Waiting();
    return waiting == 0 || AskChoice("QuitBox", QuitQuestion(waiting, conversions_.Running()),
                                     "Quitter", "Annuler");
}

std::string TForm1::ProgramFilePath() const {
    return ProgramFile.empty() ? ToLocal(QCoreApplication::applicationFilePath()) : ProgramFile;
}

convert::ConversionRequest TForm1::RequestedConversion() const {
    return {ToLocal(ui_.ConvertSRC->text()),
            ToLocal(ui_.OutSrc->text()),
            BaseName,
            {ui_.Codec1->isChecked(), ui_.Codec2->isChecked(), ui_.Codec3->isChecked()},
            ProgramFilePath()};
}
std::string TForm1::AddressText() const {
    return ToLocal(ui_.YouTubeURL->text());
}

void TForm1::SetDownloadEnabled(bool enabled) {
    ui_.SpeedButton1->setEnabled(enabled);
    // A download can be given up exactly while its button is greyed.
    ui_.ButtonAnnuler->setVisible(!enabled);
}
void TForm1::SetProgressText(const std::string& text) {
    ui_.LabelTailleTelecharge->SetCaption(FromLocal(text));
}
void TForm1::SetRateText(const std::string& text) {
    ui_.LabelDebit->SetCaption(FromLocal(text));
}
void TForm1::SetProgressMax(std::int64_t max) {
    ui_.ProgressBarDownload->SetCountMax(max);
}
void TForm1::SetProgressPosition(std::int64_t position) {
    ui_.ProgressBarDownload->SetCount(position);
}
std::int64_t TForm1::ProgressMax() const {
    return ui_.ProgressBarDownload->CountMax();
}
void TForm1::DownloadEnded(bool done, const std::string& path) {
    NotifyJobEnd(done ? JobEnd::DownloadDone : JobEnd::DownloadFailed, path);
}

} // namespace vorlane::app
