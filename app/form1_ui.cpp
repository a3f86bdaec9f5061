// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form1_ui.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <cmath>

#include "app/accessible_names.h"
#include "app/baked_pictures.h"
#include "app/boxes.h"
#include "app/controls.h"
#include "app/program_icon.h"

namespace vorlane::app {

namespace {

// The layout is drawn for a window font whose text height is 14 px.
constexpr int kLayoutTextHeight = 14;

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

// An empty line edit lays out its text once before it takes its own font,
// in the application's: a family the window never shows, whose font engine
// and fallback list would be loaded for that alone. While the window is built,
// the application font is the window font, whose engine is loaded already;
// every control's font resolves the same either way. QGuiApplication's own
// setter, because QApplication's would drop the desktop's fonts for single
// classes of controls and tell every widget.
class TWindowFontAsDefault {
public:
    explicit TWindowFontAsDefault(const QFont& font) : saved_(QGuiApplication::font()) {
        QGuiApplication::setFont(font.resolve(saved_));
    }
    ~TWindowFontAsDefault() { QGuiApplication::setFont(saved_); }
    TWindowFontAsDefault(const TWindowFontAsDefault&) = delete;
    TWindowFontAsDefault& operator=(const TWindowFontAsDefault&) = delete;

private:
    const QFont saved_;
};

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

} // namespace

QRect Form1Ui::Scaled(int left, int top, int width, int height) const {
    const auto s = [this](int v) { return static_cast<int>(std::lround(v * scale)); };
    return {s(left), s(top), s(width), s(height)};
}

void Form1Ui::setupUi(QWidget* form, const std::string& siteHost,
                      const std::array<std::string, 3>& codecCaptions) {
    form->setObjectName(QStringLiteral("Form1"));
    form->setWindowTitle(QStringLiteral("Vorlane :: 0.1"));
    // The title bar's size now; the larger ones once the window is on screen.
    form->setWindowIcon(SmallProgramIcon());
    form->setFont(WindowFont());
    const TWindowFontAsDefault windowFontAsDefault(form->font());
    scale = QFontMetrics(form->font()).height() / static_cast<double>(kLayoutTextHeight);
    form->move(198, 118);
    form->resize(Scaled(0, 0, 341, 188).size());

    PageControl1 = new QTabWidget(form);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(Scaled(8, 8, 329, 177));
    PageControl1->setTabPosition(QTabWidget::North);
    PageControl1->setUsesScrollButtons(false);

    // Convertir
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Convertir"));

    OpenAs = MakeSpeedButton(TabSheet1, "OpenAs", QStringLiteral("..."), true);
    OpenAs->setGeometry(Scaled(275, 16, 41, 21));
    SaveAs = MakeSpeedButton(TabSheet1, "SaveAs", QStringLiteral("..."), true);
    SaveAs->setGeometry(Scaled(275, 64, 41, 21));

    SpeedButton2 = MakeSpeedButton(TabSheet1, "SpeedButton2", QStringLiteral("Convertir"), false);
    SpeedButton2->setGeometry(Scaled(160, 96, 153, 49));
    SpeedButton2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    {
        const QImage image = ConvertGlyph();
        if (!image.isNull()) {
            // The colour of the bottom-left pixel is drawn transparent.
            const QColor clear = image.pixelColor(0, image.height() - 1);
            QPixmap glyph = QPixmap::fromImage(image);
            glyph.setMask(glyph.createMaskFromColor(clear, Qt::MaskInColor));
            SpeedButton2->setIcon(QIcon(glyph));
            SpeedButton2->setIconSize(glyph.size());
        }
    }

    ConvertSRC = new TLabeledEdit(TabSheet1, QStringLiteral("Fichier à convertir (*.flv) :"));
    ConvertSRC->setObjectName(QStringLiteral("ConvertSRC"));
    ConvertSRC->EditLabel()->setObjectName(QStringLiteral("ConvertSRCLabel"));
    ConvertSRC->SetBounds(Scaled(8, 16, 265, 22));
    OutSrc = new TLabeledEdit(TabSheet1, QStringLiteral("Enregistrer sous .."));
    OutSrc->setObjectName(QStringLiteral("OutSrc"));
    OutSrc->EditLabel()->setObjectName(QStringLiteral("OutSrcLabel"));
    OutSrc->SetBounds(Scaled(8, 64, 265, 22));

    Codec = new QGroupBox(QStringLiteral("Codec"), TabSheet1);
    Codec->setObjectName(QStringLiteral("Codec"));
    Codec->setGeometry(Scaled(8, 88, 137, 57));
    const struct {
        const char* name;
        QRadioButton** slot;
        QRect rect;
    } radios[] = {
        {"Codec1", &Codec1, Scaled(8, 16, 97, 17)},
        {"Codec2", &Codec2, Scaled(8, 32, 105, 17)},
        {"Codec3", &Codec3, Scaled(80, 24, 49, 17)},
    };
    for (std::size_t i = 0; i < std::size(radios); ++i) {
        auto* radio = new QRadioButton(QString::fromStdString(codecCaptions[i]), Codec);
        radio->setObjectName(QLatin1String(radios[i].name));
        radio->setGeometry(radios[i].rect);
        // Only the checked codec is a tab stop of the group.
        radio->setFocusPolicy(Qt::ClickFocus);
        QObject::connect(radio, &QRadioButton::toggled, radio, [radio](bool on) {
            radio->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
        });
        *radios[i].slot = radio;
    }
    new TRadioGroupKeys(Codec, {Codec1, Codec2, Codec3});
    Codec2->setChecked(true);
    QWidget::setTabOrder(ConvertSRC, OutSrc);
    QWidget::setTabOrder(OutSrc, Codec1);
    QWidget::setTabOrder(Codec1, Codec2);
    QWidget::setTabOrder(Codec2, Codec3);

    // YouTube
    YouTube = new QWidget;
    YouTube->setObjectName(QStringLiteral("YouTube"));
    PageControl1->addTab(YouTube, QStringLiteral("YouTube"));

    GroupBox1 =
        new QGroupBox(FromLocal("Récuperer une vidéo sur " + DomainName(siteHost)), YouTube);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(Scaled(0, 12, 313, 129));

    Label1 = new TAutoLabel(GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(SmallSansFont(false));
    SetOwnColour(Label1, QPalette::WindowText, QColor(128, 128, 128));
    Label1->move(Scaled(8, 72, 0, 0).topLeft());
    Label1->SetCaption(FromLocal("Exemple : http://" + siteHost + "/watch?v=QjA5faZF1A8"));

    SpeedButton1 = MakeSpeedButton(GroupBox1, "SpeedButton1", QStringLiteral("Télécharger"), true);
    SpeedButton1->setGeometry(Scaled(72, 96, 153, 25));
    SpeedButton1->setFont(SmallSansFont(true));
    SetOwnColour(SpeedButton1, QPalette::ButtonText, QColor(255, 0, 0));
    SetOwnColour(SpeedButton1, QPalette::WindowText, QColor(255, 0, 0));

    YouTubeURL = new TLabeledEdit(GroupBox1, QStringLiteral("Adresse de la vidéo YouTube"));
    YouTubeURL->setObjectName(QStringLiteral("YouTubeURL"));
    YouTubeURL->EditLabel()->setObjectName(QStringLiteral("YouTubeURLLabel"));
    YouTubeURL->SetBounds(Scaled(8, 40, 281, 22));

    // About
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, QStringLiteral("About"));

    Image1 = new QLabel(TabSheet2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(Scaled(224, 48, 105, 105));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap::fromImage(AboutPicture()));

    About = new TAutoLabel(TabSheet2);
    About->setObjectName(QStringLiteral("About"));
    About->move(Scaled(8, 16, 0, 0).topLeft());
    About->SetCaption(QString());

    PageControl1->setCurrentWidget(TabSheet2);

    // Progress panel, below the client area until the window is expanded.
    Panel1 = new QFrame(form);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(Scaled(8, 192, 329, 57));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    LabelTailleTelecharge = new TAutoLabel(Panel1);
    LabelTailleTelecharge->setObjectName(QStringLiteral("LabelTailleTelecharge"));
    LabelTailleTelecharge->move(Scaled(8, 4, 0, 0).topLeft());
    LabelTailleTelecharge->SetCaption(QStringLiteral("Progression : "));

    LabelDebit = new TAutoLabel(Panel1);
    LabelDebit->setObjectName(QStringLiteral("LabelDebit"));
    LabelDebit->move(Scaled(8, 42, 0, 0).topLeft());
    LabelDebit->SetCaption(QString());

    ProgressBarDownload = new TProgressBar(Panel1);
    ProgressBarDownload->setObjectName(QStringLiteral("ProgressBarDownload"));
    ProgressBarDownload->setGeometry(Scaled(8, 24, 313, 17));
    ProgressBarDownload->setOrientation(Qt::Horizontal);
    ProgressBarDownload->setTextVisible(false);
    ProgressBarDownload->setFocusPolicy(Qt::NoFocus);

    // Gives a running download up; right of the text, above the bar, and
    // shown only while a download runs, so that no end text lies under it.
    ButtonAnnuler = MakeSpeedButton(Panel1, "ButtonAnnuler", QStringLiteral("Annuler"), false);
    ButtonAnnuler->setGeometry(Scaled(246, 2, 75, 21));
    ButtonAnnuler->setToolTip(QStringLiteral("Annuler le téléchargement (Échap)"));
    ButtonAnnuler->hide();
    NameForAssistiveTechnologies(*this);
}

} // namespace vorlane::app
