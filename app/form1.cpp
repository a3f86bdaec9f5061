#include "app/form1.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/boxes.h"
#include "app/conversion_form.h"
#include "app/program_icon.h"

namespace vorlane::app {

namespace {

QFont WindowFont() {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(12);
    return font;
}

// The small grey or red texts of the download page, drawn for the common
// Windows sans-serif: Liberation Sans has its letter widths, so the example
// address keeps its designed width. Without it, the system sans-serif.
QFont SmallSansFont(bool bold) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

// A picture of the resources in the named format. Without a plugin for a
// file's suffix (BMP has none) Qt would load every image plugin to ask it.
QImage ReadImage(const QString& path, const char* format) {
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& text, bool flat) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setAutoRaise(flat);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A control's own text colour, for the active and inactive states only: a
// disabled control keeps the style's greyed text like every other one.
void SetOwnColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, role, colour);
    widget->setPalette(palette);
}

// "www.youtube.com" is shown as "youtube.com".
std::string DomainName(const std::string& host) {
    return host.starts_with("www.") ? host.substr(4) : host;
}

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
    : QWidget(parent), siteHost_(std::move(siteHost)), sitePort_(sitePort),
      session_(*this, IdHTTP, siteHost_, sitePort_) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vorlane :: 0.1"));
    // The title bar's size now; the larger ones once the window is on screen.
    setWindowIcon(SmallProgramIcon());
    setFont(WindowFont());
    scale_ = QFontMetrics(font()).height() / static_cast<double>(kLayoutTextHeight);
    BuildLayout();
    Dispatch([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // Before the session and its loop: each window holds its conversion.
    for (const QPointer<ConversionForm>& form : conversionForms_)
        delete form.data();
}

QRect TForm1::Scaled(int left, int top, int width, int height) const {
    const auto s = [this](int v) { return static_cast<int>(std::lround(v * scale_)); };
    return {s(left), s(top), s(width), s(height)};
}

void TForm1::BuildLayout() {
    move(198, 118);
    resize(Scaled(0, 0, 341, 188).size());

    PageControl1_ = new QTabWidget(this);
    PageControl1_->setObjectName(QStringLiteral("PageControl1"));
    PageControl1_->setGeometry(Scaled(8, 8, 329, 177));
    PageControl1_->setTabPosition(QTabWidget::North);
    PageControl1_->setUsesScrollButtons(false);

    // Convertir
    TabSheet1_ = new QWidget;
    TabSheet1_->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1_->addTab(TabSheet1_, QStringLiteral("Convertir"));

    OpenAs_ = MakeSpeedButton(TabSheet1_, "OpenAs", QStringLiteral("..."), true);
    OpenAs_->setGeometry(Scaled(275, 16, 41, 21));
    SaveAs_ = MakeSpeedButton(TabSheet1_, "SaveAs", QStringLiteral("..."), true);
    SaveAs_->setGeometry(Scaled(275, 64, 41, 21));

    SpeedButton2_ = MakeSpeedButton(TabSheet1_, "SpeedButton2", QStringLiteral("Convertir"), false);
    SpeedButton2_->setGeometry(Scaled(160, 96, 153, 49));
    SpeedButton2_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    {
        const QImage image = ReadImage(QStringLiteral(":/convert-glyph.bmp"), "bmp");
        if (!image.isNull()) {
            // The colour of the bottom-left pixel is drawn transparent.
            const QColor clear = image.pixelColor(0, image.height() - 1);
            QPixmap glyph = QPixmap::fromImage(image);
            glyph.setMask(glyph.createMaskFromColor(clear, Qt::MaskInColor));
            SpeedButton2_->setIcon(QIcon(glyph));
            SpeedButton2_->setIconSize(glyph.size());
        }
    }

    ConvertSRC_ = new TLabeledEdit(TabSheet1_, QStringLiteral("Fichier à convertir (*.flv) :"));
    ConvertSRC_->setObjectName(QStringLiteral("ConvertSRC"));
    ConvertSRC_->EditLabel()->setObjectName(QStringLiteral("ConvertSRCLabel"));
    ConvertSRC_->SetBounds(Scaled(8, 16, 265, 22));
    OutSrc_ = new TLabeledEdit(TabSheet1_, QStringLiteral("Enregistrer sous .."));
    OutSrc_->setObjectName(QStringLiteral("OutSrc"));
    OutSrc_->EditLabel()->setObjectName(QStringLiteral("OutSrcLabel"));
    OutSrc_->SetBounds(Scaled(8, 64, 265, 22));

    Codec_ = new QGroupBox(QStringLiteral("Codec"), TabSheet1_);
    Codec_->setObjectName(QStringLiteral("Codec"));
    Codec_->setGeometry(Scaled(8, 88, 137, 57));
    const struct {
        const char* name;
        QRadioButton** slot;
        QRect rect;
    } radios[] = {
        {"Codec1", &Codec1_, Scaled(8, 16, 97, 17)},
        {"Codec2", &Codec2_, Scaled(8, 32, 105, 17)},
        {"Codec3", &Codec3_, Scaled(80, 24, 49, 17)},
    };
    for (std::size_t i = 0; i < std::size(radios); ++i) {
        auto* radio = new QRadioButton(
            QString::fromUtf8(convert::kEncoderPresets[i].Caption.data(),
                              static_cast<qsizetype>(convert::kEncoderPresets[i].Caption.size())),
            Codec_);
        radio->setObjectName(QLatin1String(radios[i].name));
        radio->setGeometry(radios[i].rect);
        // Only the checked codec is a tab stop of the group.
        radio->setFocusPolicy(Qt::ClickFocus);
        connect(radio, &QRadioButton::toggled, radio,
                [radio](bool on) { radio->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus); });
        *radios[i].slot = radio;
    }
    new TRadioGroupKeys(Codec_, {Codec1_, Codec2_, Codec3_});
    Codec2_->setChecked(true);
    setTabOrder(ConvertSRC_, OutSrc_);
    setTabOrder(OutSrc_, Codec1_);
    setTabOrder(Codec1_, Codec2_);
    setTabOrder(Codec2_, Codec3_);

    // YouTube
    YouTube_ = new QWidget;
    YouTube_->setObjectName(QStringLiteral("YouTube"));
    PageControl1_->addTab(YouTube_, QStringLiteral("YouTube"));

    GroupBox1_ =
        new QGroupBox(FromLocal("Récuperer une vidéo sur " + DomainName(siteHost_)), YouTube_);
    GroupBox1_->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1_->setGeometry(Scaled(0, 12, 313, 129));

    Label1_ = new TAutoLabel(GroupBox1_);
    Label1_->setObjectName(QStringLiteral("Label1"));
    Label1_->setFont(SmallSansFont(false));
    SetOwnColour(Label1_, QPalette::WindowText, QColor(128, 128, 128));
    Label1_->move(Scaled(8, 72, 0, 0).topLeft());
    Label1_->SetCaption(FromLocal("Exemple : http://" + siteHost_ + "/watch?v=QjA5faZF1A8"));

    SpeedButton1_ =
        MakeSpeedButton(GroupBox1_, "SpeedButton1", QStringLiteral("Télécharger"), true);
    SpeedButton1_->setGeometry(Scaled(72, 96, 153, 25));
    SpeedButton1_->setFont(SmallSansFont(true));
    SetOwnColour(SpeedButton1_, QPalette::ButtonText, QColor(255, 0, 0));
    SetOwnColour(SpeedButton1_, QPalette::WindowText, QColor(255, 0, 0));

    YouTubeURL_ = new TLabeledEdit(GroupBox1_, QStringLiteral("Adresse de la vidéo YouTube"));
    YouTubeURL_->setObjectName(QStringLiteral("YouTubeURL"));
    YouTubeURL_->EditLabel()->setObjectName(QStringLiteral("YouTubeURLLabel"));
    YouTubeURL_->SetBounds(Scaled(8, 40, 281, 22));

    // About
    TabSheet2_ = new QWidget;
    TabSheet2_->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1_->addTab(TabSheet2_, QStringLiteral("About"));

    Image1_ = new QLabel(TabSheet2_);
    Image1_->setObjectName(QStringLiteral("Image1"));
    Image1_->setGeometry(Scaled(224, 48, 105, 105));
    Image1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1_->setPixmap(QPixmap::fromImage(ReadImage(QStringLiteral(":/about.jpg"), "jpeg")));

    About_ = new TAutoLabel(TabSheet2_);
    About_->setObjectName(QStringLiteral("About"));
    About_->move(Scaled(8, 16, 0, 0).topLeft());
    About_->SetCaption(QString());

    PageControl1_->setCurrentWidget(TabSheet2_);

    // Progress panel, below the client area until the window is expanded.
    Panel1_ = new QFrame(this);
    Panel1_->setObjectName(QStringLiteral("Panel1"));
    Panel1_->setGeometry(Scaled(8, 192, 329, 57));
    Panel1_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1_->setLineWidth(1);

    LabelTailleTelecharge_ = new TAutoLabel(Panel1_);
    LabelTailleTelecharge_->setObjectName(QStringLiteral("LabelTailleTelecharge"));
    LabelTailleTelecharge_->move(Scaled(8, 4, 0, 0).topLeft());
    LabelTailleTelecharge_->SetCaption(QStringLiteral("Progression : "));

    ProgressBarDownload_ = new TProgressBar(Panel1_);
    ProgressBarDownload_->setObjectName(QStringLiteral("ProgressBarDownload"));
    ProgressBarDownload_->setGeometry(Scaled(8, 24, 313, 17));
    ProgressBarDownload_->setOrientation(Qt::Horizontal);
    ProgressBarDownload_->setRange(0, 100);
    ProgressBarDownload_->setValue(0);
    ProgressBarDownload_->setTextVisible(false);
    ProgressBarDownload_->setFocusPolicy(Qt::NoFocus);

    // Components.
    IdAntiFreeze_ = new TIdAntiFreeze(this);
    IdHTTP.OnIdle = [this] {
        IdAntiFreeze_->DoIdle();
        // A close that came during these events ends the download here.
        session_.CheckAbandoned();
    };
    // A silent server ends a transfer after this long instead of holding the
    // button greyed and the program open for ever.
    IdHTTP.ReadTimeout = download::kStallLimitMs;
    IdHTTP.OnRedirect = [this](http::TIdHTTP& s, std::string& dest, int& n, bool& handled,
                               http::THTTPMethod& method) {
        IdHTTPRedirect(s, dest, n, handled, method);
    };
    IdHTTP.OnWorkBegin = [this](http::TIdHTTP& s, http::TWorkMode mode, std::int64_t max) {
        IdHTTPWorkBegin(s, mode, max);
    };
    IdHTTP.OnWork = [this](http::TIdHTTP& s, http::TWorkMode mode, std::int64_t count) {
        IdHTTPWork(s, mode, count);
    };
    IdHTTP.OnWorkEnd = [this](http::TIdHTTP& s, http::TWorkMode mode) { IdHTTPWorkEnd(s, mode); };

    auto* manifest = new QObject(this);
    manifest->setObjectName(QStringLiteral("XPManifest1"));
    manifest->setProperty("resource", QStringLiteral(":/vorlane.manifest"));

    openFileName_ = "lol";

    connect(OpenAs_, &QToolButton::clicked, this, [this] { Dispatch([this] { OpenAsClick(); }); });
    connect(SaveAs_, &QToolButton::clicked, this, [this] { Dispatch([this] { SaveAsClick(); }); });
    connect(SpeedButton2_, &QToolButton::clicked, this,
            [this] { Dispatch([this] { SpeedButton2Click(); }); });
    connect(SpeedButton1_, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
}

QFileDialog* TForm1::OpenDialog() {
    if (OpenDialog_ != nullptr)
        return OpenDialog_;
    OpenDialog_ = new QFileDialog(this);
    OpenDialog_->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog_->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    // Neither the file nor its folder has to exist.
    OpenDialog_->setFileMode(QFileDialog::AnyFile);
    OpenDialog_->setWindowTitle(QStringLiteral("Selectionner un fichier FLV à convertir"));
    OpenDialog_->setNameFilter(QStringLiteral("Fichier flv (*.flv)"));
    // No default suffix: a chosen name is taken as it comes, with or without one.
    OpenDialog_->setSizeGripEnabled(true);
    return OpenDialog_;
}

QFileDialog* TForm1::SaveDialog() {
    if (SaveDialog_ != nullptr)
        return SaveDialog_;
    SaveDialog_ = new QFileDialog(this);
    SaveDialog_->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog_->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog_->setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own title, no folder or suffix of ours, and an existing file is taken without asking.
    SaveDialog_->setFileMode(QFileDialog::AnyFile);
    SaveDialog_->setNameFilter(QStringLiteral("Fichier FLV (*.flv)"));
    SaveDialog_->setOption(QFileDialog::DontConfirmOverwrite);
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

void TForm1::Dispatch(const std::function<void()>& handler) {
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
    RunBox(QMessageBox::Critical, "ErrorBox", ErrorBoxText(message));
}

void TForm1::FormCreate() {
    About_->SetCaption(FromLocal(AboutText()));
}

void TForm1::OpenAsClick() {
    QFileDialog* dialog = OpenDialog();
    dialog->selectFile(FromLocal(openFileName_));
    if (!ExecuteFileDialog(*dialog))
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return;
    openFileName_ = ToLocal(chosen.front());
    ConvertSRC_->setText(chosen.front());
    BaseName = CopyBefore(text::NamePart(openFileName_), ".");
}

void TForm1::SaveAsClick() {
    std::string folder = text::FolderPart(ProgramFilePath());
    if (SelectFolder(folder))
        OutSrc_->setText(FromLocal(folder + "/"));
}

bool TForm1::SelectFolder(std::string& path) {
    QFileDialog chooser(this, QStringLiteral("Selectionnez un dossier"));
    chooser.setObjectName(QStringLiteral("FolderDialog"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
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

std::vector<ConversionForm*> TForm1::ConversionForms() const {
    std::vector<ConversionForm*> open;
    for (const QPointer<ConversionForm>& form : conversionForms_)
        if (form && form->isVisible())
            open.push_back(form.data());
    return open;
}

bool TForm1::AskYesNo(const std::string& name, const std::string& text) {
    return app::AskYesNo(name.c_str(), text);
}

convert::ConversionView&
TForm1::OpenConversionWindow(std::shared_ptr<convert::Conversion> conversion) {
    std::erase_if(conversionForms_,
                  [](const QPointer<ConversionForm>& form) { return form.isNull(); });
    auto* form = new ConversionForm(std::move(conversion));
    // Below the main window, each one a step further, so that none hides its fields.
    const int step = 24 * static_cast<int>(conversionForms_.size() % 8);
    QPoint place = frameGeometry().bottomLeft() + QPoint(step, 8 + step);
    // On screen all the same when the main window sits low.
    if (const QScreen* where = screen()) {
        const QRect room = where->availableGeometry();
        place.setX(std::clamp(place.x(), room.left(),
                              std::max(room.left(), room.right() - form->width())));
        place.setY(std::clamp(place.y(), room.top(),
                              std::max(room.top(), room.bottom() - form->height())));
    }
    form->move(place);
    conversionForms_.emplace_back(form);
    form->show();
    return *form;
}

void TForm1::SpeedButton1Click() {
    Dispatch([this] { session_.SpeedButton1Click(); });
    if (closeWhenIdle_ && !session_.Running()) {
        closeWhenIdle_ = false;
        close();
    }
}

void TForm1::IdHTTPRedirect(http::TIdHTTP& Sender, std::string& dest, int& NumRedirect,
                            bool& Handled, http::THTTPMethod& VMethod) {
    session_.IdHTTPRedirect(Sender, dest, NumRedirect, Handled, VMethod);
}

void TForm1::IdHTTPWorkBegin(http::TIdHTTP& Sender, http::TWorkMode AWorkMode,
                             std::int64_t AWorkCountMax) {
    session_.IdHTTPWorkBegin(Sender, AWorkMode, AWorkCountMax);
}

void TForm1::IdHTTPWork(http::TIdHTTP& Sender, http::TWorkMode AWorkMode, std::int64_t AWorkCount) {
    session_.IdHTTPWork(Sender, AWorkMode, AWorkCount);
}

void TForm1::IdHTTPWorkEnd(http::TIdHTTP& Sender, http::TWorkMode AWorkMode) {
    session_.IdHTTPWorkEnd(Sender, AWorkMode);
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
    // The conversions' windows go with this one; their encoders run on.
    for (const QPointer<ConversionForm>& form : conversionForms_)
        if (form)
            form->CloseQuietly();
    QWidget::closeEvent(event);
}

std::string TForm1::ProgramFilePath() const {
    return ProgramFile.empty() ? ToLocal(QCoreApplication::applicationFilePath()) : ProgramFile;
}

std::string TForm1::SourceText() const {
    return ToLocal(ConvertSRC_->text());
}
std::string TForm1::DestinationText() const {
    return ToLocal(OutSrc_->text());
}
std::string TForm1::AddressText() const {
    return ToLocal(YouTubeURL_->text());
}

bool TForm1::CodecChecked(int index) const {
    const QRadioButton* radios[] = {Codec1_, Codec2_, Codec3_};
    return index >= 0 && index < 3 && radios[index]->isChecked();
}

void TForm1::SetDownloadEnabled(bool enabled) {
    SpeedButton1_->setEnabled(enabled);
}
void TForm1::SetProgressText(const std::string& text) {
    LabelTailleTelecharge_->SetCaption(FromLocal(text));
}
void TForm1::SetProgressMax(std::int64_t max) {
    progressMax_ = std::max<std::int64_t>(max, 0);
    progressShift_ = 0;
    while ((progressMax_ >> progressShift_) > INT_MAX)
        ++progressShift_;
    // A new range repaints the bar at once; that happens once per transfer.
    ProgressBarDownload_->setMaximum(static_cast<int>(progressMax_ >> progressShift_));
    SetProgressPosition(progressPosition_);
}
void TForm1::SetProgressPosition(std::int64_t position) {
    progressPosition_ = std::clamp<std::int64_t>(position, 0, progressMax_);
    ProgressBarDownload_->SetPosition(static_cast<int>(progressPosition_ >> progressShift_));
}
std::int64_t TForm1::ProgressMax() const {
    return progressMax_;
}
std::int64_t TForm1::ProgressPosition() const {
    return progressPosition_;
}

} // namespace vorlane::app
