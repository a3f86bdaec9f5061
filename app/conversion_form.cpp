/*
 * Shows one conversion in a window of its own: the source and output paths, a bar in permille,
 * elapsed and remaining texts, and at the end a selectable text with an optional folder button.
 * ConversionForm holds the conversion through a shared pointer, and its Show methods replace what
 * the window says as the conversion moves from waiting to running to ended or stopped. Closing
 * while the conversion runs or waits asks first. A yes stops the conversion and keeps the window
 * open so that it can report the stop. CloseQuietly skips the question, and the destructor
 * detaches the window from the conversion.
 */
#include "app/conversion_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/accessible_names.h"
#include "app/boxes.h"
#include "app/desktop_notifications.h"
#include "app/program_icon.h"
#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::app {

namespace {

// The bar's maximum equals a permille, so a permille is set as is. Qt's %p then shows value / 10
// as a percentage.
constexpr int kBarRange = 1000; // the session's permille

// Plain text keeps markup-like characters in file names literal. Selection lets a path be copied.
QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// EndText and OpenFolder start hidden until ShowEnd or ShowStopped. NameForAssistiveTechnologies
// runs last because it dereferences every pointer set above.
void ConversionFormUi::setupUi(QWidget* form) {
    form->setObjectName(QStringLiteral("ConversionForm"));
    form->resize(520, 260);
    auto* layout = new QVBoxLayout(form);
    SourceLabel = MakeLabel(form, "SourceLabel");
    OutputLabel = MakeLabel(form, "OutputLabel");
    ProgressBar = new QProgressBar(form);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, kBarRange);
    // The no-break space keeps the number and "%" on one line.
    ProgressBar->setFormat(QStringLiteral("%p\u00A0%"));
    ElapsedLabel = MakeLabel(form, "ElapsedLabel");
    LeftLabel = MakeLabel(form, "LeftLabel");
    EndText = new QPlainTextEdit(form);
    EndText->setObjectName(QStringLiteral("EndText"));
    EndText->setReadOnly(true);
    EndText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EndText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EndText->hide();
    OpenFolder = new QPushButton(QStringLiteral("Ouvrir le dossier"), form);
    OpenFolder->setObjectName(QStringLiteral("OpenFolder"));
    OpenFolder->hide();
    for (QWidget* widget : std::initializer_list<QWidget*>{SourceLabel, OutputLabel, ProgressBar,
                                                           ElapsedLabel, LeftLabel, EndText})
        layout->addWidget(widget);
    layout->addWidget(OpenFolder, 0, Qt::AlignLeft);
    layout->addStretch();
    NameForAssistiveTechnologies(*this);
}

std::string StopQuestion(const std::string& source) {
    return text::French(
        "Arrêter la conversion de « {} » ?\nLe fichier écrit jusqu'ici sera effacé.", {source});
}

std::string WaitingStopQuestion(const std::string& source) {
    return text::French("Arrêter la conversion de « {} » ?\nElle n'a pas encore commencé.",
                        {source});
}

// sourceName_ reads the member conversion_, not the moved-from parameter. It therefore relies on
// conversion_ being initialised first.
ConversionForm::ConversionForm(std::shared_ptr<convert::Conversion> conversion)
    : conversion_(std::move(conversion)), sourceName_(text::NamePart(conversion_->Source())) {
    ui_.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Its own window beside the main one; the program ends with the main window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The focus stays where the user works, so that one conversion can follow another.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowIcon(ProgramIcon());
    ui_.SourceLabel->setText(
        FromLocal(text::French("Fichier à convertir : {}", {conversion_->Source()})));
    ui_.OutputLabel->setText(
        FromLocal(text::French("Fichier produit : {}", {conversion_->Output()})));
    // The first title is "Conversion de <name> — Vorlane" until progress or a state replaces the
    // prefix.
    SetTitle("Conversion de ");
    connect(ui_.OpenFolder, &QPushButton::clicked, this,
            [this] { ShowInFolder(conversion_->Output()); });
}

ConversionForm::~ConversionForm() {
    conversion_->Detach();
}

void ConversionForm::SetTitle(const std::string& state) {
    setWindowTitle(FromLocal(state + sourceName_ + " — Vorlane"));
}

void ConversionForm::ShowProgress(std::optional<int> permille, const std::string& elapsed,
                                  const std::string& left) {
    // Example: 457 sets the bar to 457 of 1000 and the title to "45 % — Conversion de …", since
    // integer division truncates. Without a permille the bar becomes busy and the title is left
    // unchanged.
    if (permille) {
        ui_.ProgressBar->setRange(0, kBarRange);
        ui_.ProgressBar->setValue(*permille);
        SetTitle(std::to_string(*permille / 10) + "\u00A0% — Conversion de ");
    } else {
        // A busy bar: the length of the source is not known.
        ui_.ProgressBar->setRange(0, 0);
    }
    ui_.ElapsedLabel->setText(FromLocal(elapsed));
    ui_.LeftLabel->setText(FromLocal(left));
}

void ConversionForm::ShowEnd(bool succeeded, const std::string& text) {
    // Restores the range in case a busy bar was showing. A failure leaves the last value in place,
    // so the bar shows how far it got.
    ui_.ProgressBar->setRange(0, kBarRange);
    if (succeeded)
        ui_.ProgressBar->setValue(kBarRange);
    ui_.LeftLabel->hide();
    ui_.EndText->setPlainText(FromLocal(text));
    ui_.EndText->show();
    // So that the text can be selected and copied from the keyboard.
    ui_.EndText->setFocus();
    SetTitle(succeeded ? "Conversion terminée — " : "Échec de la conversion — ");
    // The conversion has ended: there is nothing left to stop.
    if (stopQuestion_)
        stopQuestion_->reject();
    // The folder button appears only on success, when there is an output file to show.
    ui_.OpenFolder->setVisible(succeeded);
    NotifyJobEnd(succeeded ? JobEnd::ConversionDone : JobEnd::ConversionFailed,
                 conversion_->Output());
}

void ConversionForm::ShowStopped(const std::string& text) {
    ui_.LeftLabel->hide();
    ui_.EndText->setPlainText(FromLocal(text));
    ui_.EndText->show();
    SetTitle("Arrêtée — ");
    if (stopQuestion_)
        stopQuestion_->reject();
}

void ConversionForm::ShowNote(const std::string& note) {
    // Each call adds one more line below the output path. Earlier notes are kept.
    ui_.OutputLabel->setText(ui_.OutputLabel->text() + QLatin1Char('\n') + FromLocal(note));
}

// Resets the bar and clears the remaining text, which may still hold an earlier state.
void ConversionForm::ShowWaiting() {
    ui_.ProgressBar->setValue(0);
    ui_.ElapsedLabel->setText(QStringLiteral("En attente"));
    ui_.LeftLabel->clear();
    SetTitle("En attente — Conversion de ");
}

// quiet_ is set before close() so that closeEvent skips the question and closes even while the
// conversion runs.
void ConversionForm::CloseQuietly() {
    quiet_ = true;
    close();
}

void ConversionForm::closeEvent(QCloseEvent* event) {
    // The question depends on the state: a waiting conversion has written nothing, while a running
    // one loses its partial file.
    if (!quiet_ && (conversion_->Running() || conversion_->Waiting())) {
        const std::string question = conversion_->Waiting()
                                         ? WaitingStopQuestion(conversion_->Source())
                                         : StopQuestion(conversion_->Source());
        // The question goes by itself when the conversion ends meanwhile.
        if (!AskYesNo("StopBox", question, &stopQuestion_) ||
            !(conversion_->Running() || conversion_->Waiting())) {
            // The state is checked again because the conversion can end while the modal box waits.
            // ShowEnd then rejects the box, so the answer is false and the window stays.
            event->ignore();
            return;
        }
        // The window stays to say "Arrêtée" (at once for a waiting one).
        conversion_->Stop();
        // The close is refused even after a yes. Once stopped, the conversion is neither running
        // nor waiting, so the next close passes straight through to QWidget::closeEvent.
        event->ignore();
        return;
    }
    // Accepting the close deletes the window, through WA_DeleteOnClose, and so detaches the
    // conversion.
    QWidget::closeEvent(event);
}

} // namespace vorlane::app
