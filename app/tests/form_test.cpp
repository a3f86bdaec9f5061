// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a user first meets it, in a real Qt application.

#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "app/baked_pictures.h"
#include "app/controls.h"
#include "app/form1.h"
#include "app/program_icon.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

using test::ModalWatcher;

// Looks a descendant of the form up by object name and type T, searching the whole tree. A missing
// name or a child of another type records a non-fatal failure and returns null, so a caller that
// dereferences the result must ASSERT on it first or the test crashes instead of failing.
template <typename T = QWidget> T* Child(const TForm1& form, const char* name) {
    auto* w = form.findChild<T*>(QLatin1String(name));
    if (w == nullptr)
        ADD_FAILURE() << "no child " << name;
    return w;
}

// Turns a design-time rectangle into the form's pixels by multiplying each number by the text
// height ratio and rounding to nearest. With a 16-px text height the ratio is 16/14, so a left
// edge of 8 becomes lround(9.14) = 9 and a width of 341 becomes lround(389.7) = 390.
QRect Layout(const TForm1& form, int l, int t, int w, int h) {
    const auto s = [&](int v) {
        return static_cast<int>(std::lround(v * TForm1Access::Scale(form)));
    };
    return {s(l), s(t), s(w), s(h)};
}

// The position is compared unscaled, while the size goes through Layout and so follows the text
// height. The three tabs are widgets 0, 1 and 2; the current one is neither of the first two, so
// the window opens on the third tab, "About".
TEST(Form1, StartState) {
    TForm1 form;
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "Vorlane :: 0.1");
    EXPECT_EQ(form.pos(), QPoint(198, 118));
    EXPECT_EQ(form.size(), Layout(form, 0, 0, 341, 188).size());
    EXPECT_TRUE(form.windowIcon().availableSizes().contains(QSize(16, 16)));

    // ASSERT rather than EXPECT, because the following lines dereference the tab widget.
    auto* pages = Child<QTabWidget>(form, "PageControl1");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "Convertir");
    EXPECT_EQ(pages->tabText(1), "YouTube");
    EXPECT_EQ(pages->tabText(2), "About");
    EXPECT_EQ(pages->widget(0)->objectName(), "TabSheet1");
    EXPECT_EQ(pages->widget(1)->objectName(), "YouTube");
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheet2");

    // The progress panel lies below the client area.
    EXPECT_GE(Child(form, "Panel1")->y(), form.height());

    // The streamed field name makes a failing check say which of the three edits was not empty.
    for (const char* field : {"ConvertSRC", "OutSrc", "YouTubeURL"})
        EXPECT_TRUE(Child<QLineEdit>(form, field)->text().isEmpty()) << field;
    EXPECT_FALSE(Child<QRadioButton>(form, "Codec1")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(form, "Codec2")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(form, "Codec3")->isChecked());
    EXPECT_TRUE(Child(form, "SpeedButton1")->isEnabled());

    auto* bar = Child<QProgressBar>(form, "ProgressBarDownload");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(Child<QLabel>(form, "LabelTailleTelecharge")->text(), "Progression : ");
    EXPECT_TRUE(TForm1Access::BaseName(form).empty());

    // Components: the manifest marker; the open and save dialogs come on first use.
    EXPECT_NE(form.findChild<QObject*>("XPManifest1"), nullptr);
    EXPECT_EQ(form.findChild<QFileDialog*>("OpenDialog"), nullptr);
    EXPECT_EQ(form.findChild<QFileDialog*>("SaveDialog"), nullptr);
}

// Each row gives a control, the object name of its parent widget and its design-time geometry
// relative to that parent. The rectangles go through Layout, so one table holds at any text
// height.
TEST(Form1, EveryControlHasItsParentAndGeometry) {
    TForm1 form;
    struct Row {
        const char* name;
        const char* parent;
        QRect rect;
    };
    const Row rows[] = {
        {"PageControl1", "Form1", {8, 8, 329, 177}},
        {"OpenAs", "TabSheet1", {275, 16, 41, 21}},
        {"SaveAs", "TabSheet1", {275, 64, 41, 21}},
        {"SpeedButton2", "TabSheet1", {160, 96, 153, 49}},
        {"ConvertSRC", "TabSheet1", {8, 16, 265, 22}},
        {"OutSrc", "TabSheet1", {8, 64, 265, 22}},
        {"Codec", "TabSheet1", {8, 88, 137, 57}},
        {"Codec1", "Codec", {8, 16, 97, 17}},
        {"Codec2", "Codec", {8, 32, 105, 17}},
        {"Codec3", "Codec", {80, 24, 49, 17}},
        {"GroupBox1", "YouTube", {0, 12, 313, 129}},
        {"SpeedButton1", "GroupBox1", {72, 96, 153, 25}},
        {"YouTubeURL", "GroupBox1", {8, 40, 281, 22}},
        {"Image1", "TabSheet2", {224, 48, 105, 105}},
        {"Panel1", "Form1", {8, 192, 329, 57}},
        {"ProgressBarDownload", "Panel1", {8, 24, 313, 17}},
    };
    for (const Row& row : rows) {
        QWidget* w = Child(form, row.name);
        // Stops at the first missing control, since the next lines dereference it.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent) << row.name;
        const QRect r = row.rect;
        EXPECT_EQ(w->geometry(), Layout(form, r.x(), r.y(), r.width(), r.height())) << row.name;
    }

    // Self-sizing labels keep their left and top edges.
    EXPECT_EQ(Child(form, "Label1")->pos(), Layout(form, 8, 72, 0, 0).topLeft());
    EXPECT_EQ(Child(form, "About")->pos(), Layout(form, 8, 16, 0, 0).topLeft());
    EXPECT_EQ(Child(form, "LabelTailleTelecharge")->pos(), Layout(form, 8, 4, 0, 0).topLeft());

    // These positions hold only when the ratio is 1 and Layout changes nothing. Each label's top
    // is the field's top minus the 3-px gap minus a 14-px text height: 16 − 3 − 14 = −1 for
    // ConvertSRC, 64 − 17 = 47 for OutSrc, 40 − 17 = 23 for YouTubeURL.
    if (TForm1Access::Scale(form) == 1.0) {
        // With a 14-px text height, the first label's top row is cut off.
        EXPECT_EQ(Child(form, "ConvertSRCLabel")->pos(), QPoint(8, -1));
        EXPECT_EQ(Child(form, "OutSrcLabel")->pos(), QPoint(8, 47));
        EXPECT_EQ(Child(form, "YouTubeURLLabel")->pos(), QPoint(8, 23));
    }
    // Each field's label stands 3 px above it, left edges aligned, and follows it.
    for (const char* field : {"ConvertSRC", "OutSrc", "YouTubeURL"}) {
        auto* edit = Child(form, field);
        // Every field's label is named after the field with "Label" appended.
        auto* label = Child<QLabel>(form, (std::string(field) + "Label").c_str());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), edit->parentWidget()) << field;
        EXPECT_EQ(label->buddy(), edit) << field;
        EXPECT_EQ(label->x(), edit->x()) << field;
        EXPECT_EQ(label->y() + label->height() + 3, edit->y()) << field;
        EXPECT_EQ(label->height(), QFontMetrics(label->font()).height()) << field;
        // The static cast assumes each of these three edits is a TLabeledEdit. Moving it through
        // SetBounds drags the label at once: with a 14-px label it lands at (20, 70 − 14 − 3) =
        // (20, 53).
        static_cast<TLabeledEdit*>(edit)->SetBounds({20, 70, 100, 22});
        EXPECT_EQ(label->pos(), QPoint(20, 70 - label->height() - 3)) << field;
    }
    // A field moved on screen takes its label along.
    form.show();
    Child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
    auto* source = Child(form, "ConvertSRC");
    // This is a plain QWidget move, not SetBounds. processEvents delivers the pending events
    // before the label's position is read.
    source->move(30, 90);
    QApplication::processEvents();
    EXPECT_EQ(Child(form, "ConvertSRCLabel")->pos(),
              QPoint(30, 90 - Child(form, "ConvertSRCLabel")->height() - 3));
}

// Before the window is shown only the 16-px image exists. After exposure the loop polls up to 100
// times, 10 ms apart (about one second), until more sizes appear. Each of the seven sizes must
// then give an image of exactly that size, with a transparent corner and an opaque centre.
TEST(Form1, WindowIconComesAtTheDesktopsSizes) {
    TForm1 form;
    // The title bar's size from the start, the larger ones once the window has been painted.
    EXPECT_EQ(form.windowIcon().availableSizes(), QList<QSize>{QSize(16, 16)});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 100 && form.windowIcon().availableSizes().size() == 1; ++i)
        QTest::qWait(10);
    const QIcon icon = form.windowIcon();
    const QList<QSize> offered = icon.availableSizes();
    EXPECT_EQ(offered.size(), 7);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(offered.contains(QSize(size, size))) << size;
        // An icon never scales a smaller image up, so this size was drawn as such.
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(image.size(), QSize(size, size)) << size;
        EXPECT_TRUE(image.hasAlphaChannel()) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
}

TEST(Form1, IconReadsEachSizeOnlyWhenAsked) {
    test::ScratchDir folder;
    // Writes a solid square PNG named after its size into the scratch folder and returns the path.
    // Drawing the same size again overwrites that file, which the test uses to tell whether a size
    // was already read.
    const auto draw = [&](int size, QColor colour) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = QString::fromStdString(folder / (std::to_string(size) + ".png"));
        EXPECT_TRUE(image.save(path, "png"));
        return path;
    };
    // Each entry holds a size, a file path and an empty third field. The engine takes ownership
    // inside the QIcon.
    QIcon icon(new TFileIconEngine({{16, draw(16, Qt::red), {}},
                                    {32, draw(32, Qt::green), {}},
                                    {64, draw(64, Qt::blue), {}}}));
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}}));
    EXPECT_EQ(icon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::red));
    // Files not read yet are read when asked for: replaced now, the new picture shows.
    draw(32, Qt::yellow);
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).toImage().pixelColor(8, 8), QColor(Qt::yellow));
    // Sizes between two images come from the larger one, scaled down; never scaled up.
    EXPECT_EQ(icon.actualSize(QSize(24, 24)), QSize(24, 24));
    EXPECT_EQ(icon.pixmap(QSize(24, 24)).size(), QSize(24, 24));
    EXPECT_EQ(icon.pixmap(QSize(24, 24)).toImage().pixelColor(12, 12), QColor(Qt::yellow));
    // 128 px is above the largest image, so the result stays 64 by 64.
    EXPECT_EQ(icon.pixmap(QSize(128, 128)).size(), QSize(64, 64));
    EXPECT_EQ(icon.actualSize(QSize(128, 128)), QSize(64, 64));
    // Once read, an image is kept.
    draw(16, Qt::black);
    EXPECT_EQ(icon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::red));
}

// The window is built with the window font standing in for the application
// font; afterwards the application font is the desktop's again, and every
// control's font is the one it resolves to from the desktop's.
TEST(Form1, BuildingLeavesEveryFontAsTheDesktopGivesIt) {
    // The desktop font is captured before the form exists, so the comparison shows that
    // construction restored the application font. QFont::key covers every attribute, not only the
    // family.
    const QFont desktop = QApplication::font();
    TForm1 form;
    EXPECT_EQ(QApplication::font().key().toStdString(), desktop.key().toStdString());
    EXPECT_EQ(QFont().key().toStdString(), desktop.key().toStdString());

    std::map<QWidget*, std::string> built;
    for (QWidget* w : form.findChildren<QWidget*>())
        built[w] = w->font().key().toStdString();
    // Every widget resolves its font again from the application font.
    QApplication::setFont(desktop);
    for (QWidget* w : form.findChildren<QWidget*>())
        EXPECT_EQ(w->font().key().toStdString(), built[w]) << w->objectName().toStdString();
}

TEST(Form1, TextsFontsAndFocus) {
    TForm1 form("www.example.test", 8080);
    EXPECT_EQ(Child<QToolButton>(form, "OpenAs")->text(), "...");
    EXPECT_EQ(Child<QToolButton>(form, "SpeedButton2")->text(), "Convertir");
    EXPECT_EQ(Child<QToolButton>(form, "SpeedButton1")->text(), "Télécharger");
    EXPECT_EQ(Child<QGroupBox>(form, "Codec")->title(), "Codec");
    EXPECT_EQ(Child<QRadioButton>(form, "Codec1")->text(), "MPEG 1");
    EXPECT_EQ(Child<QRadioButton>(form, "Codec2")->text(), "MPEG 2");
    EXPECT_EQ(Child<QRadioButton>(form, "Codec3")->text(), "AVI");
    EXPECT_EQ(Child<QGroupBox>(form, "GroupBox1")->title(), "Récuperer une vidéo sur example.test");
    EXPECT_EQ(Child<QLabel>(form, "Label1")->text(),
              "Exemple : http://www.example.test/watch?v=QjA5faZF1A8");
    EXPECT_EQ(Child<QLabel>(form, "ConvertSRCLabel")->text(), "Fichier à convertir (*.flv) :");
    EXPECT_EQ(Child<QLabel>(form, "OutSrcLabel")->text(), "Enregistrer sous ..");
    EXPECT_EQ(Child<QLabel>(form, "YouTubeURLLabel")->text(), "Adresse de la vidéo YouTube");

    // The window font is 12-px Verdana. Label1 and the download button override it with 11 px,
    // grey text for the label, and bold red for the button.
    EXPECT_EQ(form.font().family(), "Verdana");
    EXPECT_EQ(form.font().pixelSize(), 12);
    auto* label1 = Child(form, "Label1");
    EXPECT_EQ(label1->font().pixelSize(), 11);
    EXPECT_FALSE(label1->font().bold());
    EXPECT_EQ(label1->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    // In Liberation Sans the example line has its designed size and fits its box.
    static_cast<TAutoLabel*>(label1)->FitNow();
    EXPECT_EQ(QFontInfo(label1->font()).family(), "Liberation Sans");
    EXPECT_EQ(label1->width(), 284);
    EXPECT_LE(label1->height(), 14);
    EXPECT_TRUE(QRect(QPoint(0, 0), Child(form, "GroupBox1")->size()).contains(label1->geometry()))
        << label1->geometry().x() << "," << label1->width();
    auto* download = Child<QToolButton>(form, "SpeedButton1");
    EXPECT_EQ(download->font().pixelSize(), 11);
    EXPECT_TRUE(download->font().bold());
    EXPECT_EQ(download->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    // Disabled, both take the style's greyed text.
    for (auto [widget, role] :
         {std::pair<QWidget*, QPalette::ColorRole>{label1, QPalette::WindowText},
          {download, QPalette::ButtonText},
          {download, QPalette::WindowText}})
        EXPECT_EQ(widget->palette().color(QPalette::Disabled, role),
                  QApplication::palette(widget).color(QPalette::Disabled, role))
            << widget->objectName().toStdString() << " " << role;

    // Flat buttons raise only under the mouse; the conversion button always looks raised.
    EXPECT_TRUE(Child<QToolButton>(form, "OpenAs")->autoRaise());
    EXPECT_TRUE(Child<QToolButton>(form, "SaveAs")->autoRaise());
    EXPECT_TRUE(download->autoRaise());
    auto* convert = Child<QToolButton>(form, "SpeedButton2");
    EXPECT_FALSE(convert->autoRaise());
    EXPECT_EQ(convert->iconSize(), QSize(50, 50));
    EXPECT_FALSE(convert->icon().isNull());
    // The glyph's white background is see-through.
    const QImage glyph = convert->icon().pixmap(50, 50).toImage();
    EXPECT_EQ(qAlpha(glyph.pixel(0, 49)), 0);
    EXPECT_EQ(qAlpha(glyph.pixel(10, 20)), 255);

    // Buttons, labels, the picture and the bar never take the focus.
    for (const char* name : {"OpenAs", "SaveAs", "SpeedButton2", "SpeedButton1", "About", "Label1",
                             "Image1", "ProgressBarDownload"})
        EXPECT_EQ(Child(form, name)->focusPolicy(), Qt::NoFocus) << name;
    // Tab order on the conversion page: source, destination, then the checked codec.
    form.show();
    Child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    Child(form, "ConvertSRC")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child(form, "OutSrc"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child(form, "Codec2"))
        << QApplication::focusWidget()->objectName().toStdString();
    Child<QRadioButton>(form, "Codec3")->setChecked(true);
    Child(form, "OutSrc")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child(form, "Codec3"));
    // Arrow keys walk the codecs in their order and wrap; AVI, beside the two
    // MPEG buttons, is not "above" MPEG 2.
    const struct {
        Qt::Key key;
        const char* checked;
    } arrows[] = {{Qt::Key_Down, "Codec1"}, {Qt::Key_Right, "Codec2"}, {Qt::Key_Up, "Codec1"},
                  {Qt::Key_Left, "Codec3"}, {Qt::Key_Left, "Codec2"},  {Qt::Key_Down, "Codec3"}};
    for (const auto& a : arrows) {
        QTest::keyClick(QApplication::focusWidget(), a.key);
        EXPECT_EQ(QApplication::focusWidget(), Child(form, a.checked)) << a.checked;
        EXPECT_TRUE(Child<QRadioButton>(form, a.checked)->isChecked()) << a.checked;
    }

    // Later siblings lie above earlier ones.
    const auto& codecs = Child(form, "Codec")->children();
    EXPECT_LT(codecs.indexOf(Child(form, "Codec1")), codecs.indexOf(Child(form, "Codec3")));
    const auto& about = Child(form, "TabSheet2")->children();
    EXPECT_LT(about.indexOf(Child(form, "Image1")), about.indexOf(Child(form, "About")));

    // The picture is shown unscaled at the box's top-left.
    auto* image = Child<QLabel>(form, "Image1");
    // The picture is 100 by 100 inside a 105 by 105 box, so unscaled and top-left aligned it
    // leaves 5 px free at the right and bottom.
    EXPECT_EQ(image->pixmap().size(), QSize(100, 100));
    EXPECT_EQ(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_FALSE(image->hasScaledContents());
}

// Pixels that differ between two pictures of one size.
int Differing(const QImage& shown, const QImage& decoded) {
    // Converts the decoded picture to the shown one's format so that pixel() values compare
    // directly. Both pictures must have the same size, which every caller asserts first.
    const QImage want = decoded.convertToFormat(shown.format());
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            differing += shown.pixel(x, y) != want.pixel(x, y);
    return differing;
}

QImage Decode(const char* name, const char* format) {
    // The format is passed explicitly, so the file extension does not choose the reader. A failed
    // read records the reader's error but still returns a null image, so callers compare sizes
    // before pixels.
    QImageReader reader(QStringLiteral(VORLANE_ASSETS_DIR "/") + QLatin1String(name), format);
    const QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << name << ": " << reader.errorString().toStdString();
    return image;
}

// The pictures are baked into the program at build time: they must be what
// Qt's readers make of the committed files, and the window must show them.
TEST(Form1, PicturesAreTheDecodedFiles) {
    const struct {
        QImage baked;
        const char* name;
        const char* format;
    } pictures[] = {{AboutPicture(), "about.jpg", "jpeg"},
                    {ConvertGlyph(), "convert-glyph.bmp", "bmp"}};
    // First each baked picture is checked against its file; then the picture the built window
    // actually shows is checked against the decoded JPEG.
    for (const auto& p : pictures) {
        const QImage decoded = Decode(p.name, p.format);
        ASSERT_EQ(p.baked.size(), decoded.size()) << p.name;
        EXPECT_EQ(Differing(p.baked, decoded), 0) << p.name;
    }

    TForm1 form;
    const QImage shown = Child<QLabel>(form, "Image1")->pixmap().toImage();
    const QImage about = Decode("about.jpg", "jpeg");
    ASSERT_EQ(shown.size(), about.size());
    EXPECT_EQ(Differing(shown, about), 0);
}

TEST(Form1, AboutShowsSevenLines) {
    const std::string text = AboutText();
    EXPECT_FALSE(text.ends_with("\r\n"));
    std::vector<std::string> lines;
    // Splits on CRLF. When no separator is left, end is npos, and the substring takes the rest of
    // the text before the loop breaks. For "a\r\nb" this gives "a" and "b"; a trailing CRLF would
    // add an empty last line, which the check above excludes.
    for (std::size_t start = 0;;) {
        const auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Outil qui permet la conversion des fichiers FLV");
    EXPECT_EQ(lines[1], "et de télécharger les vidéos du site YouTube");
    EXPECT_EQ(lines[2], "Programme réalisé par Mirelot");
    EXPECT_EQ(lines[3], "Question ou autres,");
    EXPECT_TRUE(lines[4].ends_with("@example.org")) << lines[4];
    EXPECT_EQ(lines[5], "");
    EXPECT_TRUE(lines[6].ends_with("http://www.example.org")) << lines[6];
    // The first line feed in the text must sit one byte after the first CRLF, that is, it must
    // belong to it.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1); // no bare line feeds

    TForm1 form;
    // Lets the label take its text and size from posted events before they are read.
    QCoreApplication::sendPostedEvents();
    auto* about = Child<QLabel>(form, "About");
    // On screen the lines are separated by single '\n', so the split gives the same seven lines.
    const QStringList shown = about->text().split('\n');
    ASSERT_EQ(shown.size(), 7);
    const QFontMetrics metrics(about->font());
    int widest = 0;
    for (const QString& line : shown)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    EXPECT_EQ(metrics.horizontalAdvance(shown[0]), widest);
    // The label is as wide as its widest line, which is the first one, and seven text lines high:
    // 98 px when a line is 14 px.
    EXPECT_EQ(about->size(), QSize(widest, 7 * metrics.height()));
    if (metrics.height() == 14) {
        EXPECT_EQ(about->height(), 98);
    }
    EXPECT_FALSE(about->wordWrap());
}

TEST(Form1, LabelsSizeThemselves) {
    TForm1 form;
    form.show();
    auto* label = form.findChild<TAutoLabel*>("LabelTailleTelecharge");
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(label->font());
    // On screen, text and size are taken when the window next processes its
    // events, which is when it draws them.
    form.SetProgressText("12 / 3456");
    EXPECT_EQ(label->Caption(), "12 / 3456");
    QApplication::processEvents();
    EXPECT_EQ(label->text(), "12 / 3456");
    EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance("12 / 3456"), metrics.height()));
    // Many texts between two turns of the event loop: the last one counts.
    for (const char* text : {"1 / 2", "123456789 / 123456789", "", "1234 / 5"})
        form.SetProgressText(text);
    QApplication::processEvents();
    EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance("1234 / 5"), metrics.height()));
    form.SetProgressText("");
    QApplication::processEvents();
    // An empty text is sized like a single space, so the label keeps one line's height.
    EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance(" "), metrics.height()));
    // CRLFs become '\n'. The three lines are sized by the longest, "longer line", and the label
    // keeps its top-left corner while it grows.
    form.SetProgressText("a\r\nlonger line\r\nb");
    QApplication::processEvents();
    EXPECT_EQ(label->text(), "a\nlonger line\nb");
    EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance("longer line"), 3 * metrics.height()));
    EXPECT_EQ(label->pos(), Layout(form, 8, 4, 0, 0).topLeft());
}

TEST(Form1, CodecsExcludeEachOther) {
    TForm1 form;
    form.show();
    auto* mpeg1 = Child<QRadioButton>(form, "Codec1");
    auto* mpeg2 = Child<QRadioButton>(form, "Codec2");
    auto* avi = Child<QRadioButton>(form, "Codec3");
    Child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
    const auto checked = [&] {
        return std::vector<bool>{mpeg1->isChecked(), mpeg2->isChecked(), avi->isChecked()};
    };
    // Clicking 8 px from the left, at mid-height, hits the button's indicator area whatever the
    // button's width.
    QTest::mouseClick(avi, Qt::LeftButton, {}, QPoint(8, avi->height() / 2));
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
    QTest::mouseClick(mpeg1, Qt::LeftButton, {}, QPoint(8, mpeg1->height() / 2));
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    mpeg2->setChecked(true);
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    // RequestedConversion reports the codecs in order MPEG 1, MPEG 2, AVI, so index 1 is MPEG 2.
    EXPECT_TRUE(form.RequestedConversion().checked[1]);
    EXPECT_FALSE(form.RequestedConversion().checked[0]);
}

TEST(Form1, ExpandAndCollapseSetFixedHeights) {
    TForm1 form;
    form.show();
    const int width = form.width();
    auto* panel = Child(form, "Panel1");

    // The expanded client height is the expanded constant minus the frame height, 251 px. It is
    // not scaled and stays the same at any text height.
    form.ExpandWindow();
    EXPECT_EQ(form.height(), TForm1::kExpandedHeight - TForm1::kFrameHeight);
    EXPECT_EQ(form.height(), 251);
    EXPECT_LE(panel->geometry().bottom() + 1, form.height()); // whole panel in view
    // A second expand leaves both height and width unchanged.
    form.ExpandWindow();
    EXPECT_EQ(form.height(), 251);
    EXPECT_EQ(form.width(), width);

    form.CollapseWindow();
    EXPECT_EQ(form.height(), 188);
    EXPECT_GE(panel->y(), form.height());
    EXPECT_EQ(form.width(), width);

    // After a resize by hand the next call sets the fixed height again; controls stay put.
    form.resize(200, 400);
    const QRect panelRect = panel->geometry();
    form.CollapseWindow();
    EXPECT_EQ(form.size(), QSize(200, 188));
    EXPECT_EQ(panel->geometry(), panelRect);
}

// "Annuler" shows exactly while a download runs, inside the panel, clear of
// the bar and of the longest texts that the panel shows meanwhile.
TEST(Form1, CancelButtonShowsWhileADownloadRunsClearOfTheTextAndTheBar) {
    TForm1 form;
    form.show();
    auto* button = Child<QToolButton>(form, "ButtonAnnuler");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget()->objectName(), "Panel1");
    EXPECT_EQ(button->text(), "Annuler");
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(button->isVisible());
    // Disabling the download controls, as happens while a download runs, is what shows the cancel
    // button.
    form.SetDownloadEnabled(false);
    EXPECT_TRUE(button->isVisible());
    const QRect panel = Child(form, "Panel1")->rect();
    EXPECT_TRUE(panel.contains(button->geometry())) << "inside the panel";
    EXPECT_FALSE(button->geometry().intersects(Child(form, "ProgressBarDownload")->geometry()));
    // The widest texts the panel can show during a download: two maximum 32-bit counts, a resume
    // text and the cancelled text. None of them may reach the button.
    for (const std::string& text :
         {std::string("2147483647 / 2147483647"), download::ResumeText(5, 5),
          std::string(download::kCancelledText)}) {
        form.SetProgressText(text);
        EXPECT_FALSE(
            button->geometry().intersects(Child(form, "LabelTailleTelecharge")->geometry()))
            << text;
    }
    form.SetDownloadEnabled(true);
    EXPECT_FALSE(button->isVisible());
}

TEST(Form1, LayoutScalesWithTextHeight) {
    // Stand a font with another text height in for the window font.
    int height = 0;
    // Each candidate family stands in for Verdana in turn, and a 12-px probe measures its text
    // height. The loop stops at the first height other than 14; otherwise it removes the
    // substitution and tries the next family.
    for (const char* family :
         {"DejaVu Sans Mono", "DejaVu Serif", "Nimbus Mono PS", "Noto Sans Mono"}) {
        QFont::insertSubstitution("Verdana", family);
        QFont probe("Verdana");
        probe.setPixelSize(12);
        height = QFontMetrics(probe).height();
        if (height != 14)
            break;
        QFont::removeSubstitutions("Verdana");
    }
    // A height of 14 or 0 means no candidate worked. The substitution is removed before skipping
    // so it cannot leak into later tests.
    if (height == 14 || height == 0) {
        QFont::removeSubstitutions("Verdana");
        GTEST_SKIP() << "no installed font with another text height";
    }
    {
        TForm1 form;
        const double scale = height / 14.0;
        EXPECT_DOUBLE_EQ(TForm1Access::Scale(form), scale);
        const auto s = [&](int v) { return static_cast<int>(std::lround(v * scale)); };
        EXPECT_EQ(form.size(), QSize(s(341), s(188)));
        EXPECT_EQ(Child(form, "SpeedButton2")->geometry(), QRect(s(160), s(96), s(153), s(49)));
        form.ExpandWindow();
        EXPECT_EQ(form.height(), 251);
        form.CollapseWindow();
        EXPECT_EQ(form.height(), 188);
    }
    QFont::removeSubstitutions("Verdana");
}

// Checks a box on screen, presses key in it, and closes it by force if the key did not.
std::unique_ptr<ModalWatcher> ExpectBoxClosesWith(QMessageBox::Icon icon, const QString& text,
                                                  int key, bool* seen) {
    // The callback runs when a modal appears. It checks the box's title, icon, text and single OK
    // button, then presses the key. It arms a 500-ms timer that records a failure and closes the
    // box if it is still open; the timer is tied to the box as its context and does not run once
    // the box has been destroyed. The seen flag must outlive the watcher.
    return std::make_unique<ModalWatcher>([=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // An ASSERT inside the callback returns only from the callback, not from the test.
        ASSERT_NE(box, nullptr);
        *seen = true;
        EXPECT_EQ(box->windowTitle(), "Vorlane");
        EXPECT_EQ(box->icon(), icon);
        EXPECT_EQ(box->text(), text);
        ASSERT_EQ(box->buttons().size(), 1);
        auto* ok = qobject_cast<QPushButton*>(box->buttons().front());
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_EQ(box->defaultButton(), ok);
        EXPECT_EQ(box->escapeButton(), ok);
        QTest::keyClick(box, static_cast<Qt::Key>(key));
        QTimer::singleShot(500, box, [box] {
            ADD_FAILURE() << "the box stayed open";
            box->done(0);
        });
    });
}

TEST(Form1, MessageBoxClosesWithEnterOrEscape) {
    TForm1 form;
    form.show();
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool seen = false;
        auto watch =
            ExpectBoxClosesWith(QMessageBox::NoIcon, "Adresse vide\nRecommencez", key, &seen);
        // The CRLF in the message is shown as a single line break.
        form.ShowMessage("Adresse vide\r\nRecommencez");
        EXPECT_TRUE(seen);
    }
}

TEST(ErrorBox, FullStopRule) {
    // These cases pin the rule. A full stop is added when the last byte sorts after '.' taken
    // unsigned, so the trailing byte of an accented letter counts. An empty message stays empty,
    // and a message already ending in '.' is left alone.
    const struct {
        std::string message, shown;
    } cases[] = {
        {"", ""},
        {"Erreur", "Erreur."},
        {"Fin.", "Fin."},
        {"Code 5", "Code 5."},        // digits sort after '.'
        {"Vraiment !", "Vraiment !"}, // '!' sorts before '.'
        {"a-", "a-"},
        {"a/", "a/."},
        {"Accès refusé", "Accès refusé."}, // a byte of the accented letter
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, EscapingErrorIsShownAndAbortIsSilent) {
    TForm1 form;
    form.show();
    bool seen = false;
    auto watch =
        ExpectBoxClosesWith(QMessageBox::Critical, "Fichier introuvable.", Qt::Key_Return, &seen);
    bool ranOn = false;
    // An escaping standard exception is shown in a critical box, with its message given a full
    // stop. The next Dispatch still runs, so the window keeps working afterwards.
    form.Dispatch([] { throw std::runtime_error("Fichier introuvable"); });
    form.Dispatch([&] { ranOn = true; });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(ranOn);

    // This watcher would close any modal and report that it fired. The 100-ms wait gives a posted
    // box time to appear, so a silent EAbort shows that no box was opened.
    ModalWatcher silent([](QWidget* modal) { modal->close(); });
    form.Dispatch([] { throw EAbort(); });
    QTest::qWait(100);
    EXPECT_FALSE(silent.Fired());
}

} // namespace
} // namespace vorlane::app
