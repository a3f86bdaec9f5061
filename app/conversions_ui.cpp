// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/conversions_ui.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/accessible_names.h"

namespace vorlane::app {

namespace {

// Builds the controls of the conversions' window and of each row, parented to the given widget and
// laid out top to bottom. The code in app/conversions_form.cpp fills, shows and enables them
// later: EndText and OpenFolder start hidden, ClearFinished starts disabled, and each new row goes
// into RowLayout before its closing stretch. A struct's pointers stay null until its setupUi has
// run.
constexpr int kBarRange = 1000; // the road's permille
// An end text of a failure holds about ten lines; more scroll.
constexpr int kEndTextLines = 6;

QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Plain text, so a file name holding "<" or "&" is shown as written and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path is cut at the window's edge rather than widening the rows;
    // selected and copied, it is whole.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

void ConversionRowUi::setupUi(QFrame* row) {
    row->setObjectName(QStringLiteral("ConversionRow"));
    row->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(row);
    NameLabel = MakeLabel(row, "NameLabel");
    QFont bold = NameLabel->font();
    bold.setBold(true);
    NameLabel->setFont(bold);
    SourceLabel = MakeLabel(row, "SourceLabel");
    OutputLabel = MakeLabel(row, "OutputLabel");
    ProgressBar = new QProgressBar(row);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    // The same 0 to 1000 range as the row's permille, so ShowProgress can set its value directly;
    // the format then shows 500 as "50 %" with a no-break space.
    ProgressBar->setRange(0, kBarRange);
    ProgressBar->setFormat(QStringLiteral("%p\u00A0%"));
    ElapsedLabel = MakeLabel(row, "ElapsedLabel");
    LeftLabel = MakeLabel(row, "LeftLabel");
    EndText = new QPlainTextEdit(row);
    EndText->setObjectName(QStringLiteral("EndText"));
    EndText->setReadOnly(true);
    EndText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EndText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab goes on to the next control, as in the rest of the window.
    EndText->setTabChangesFocus(true);
    // Six lines of the row's font plus a fixed margin, e.g. 6 × 17 + 12 = 114 px for a 17 px line
    // spacing; a longer end text scrolls.
    EndText->setMaximumHeight(EndText->fontMetrics().lineSpacing() * kEndTextLines + 12);
    EndText->hide();
    StopButton = MakeButton(row, "StopButton", "Arrêter");
    OpenFolder = MakeButton(row, "OpenFolder", "Ouvrir le dossier");
    OpenFolder->hide();
    for (QWidget* widget : std::initializer_list<QWidget*>{
             NameLabel, SourceLabel, OutputLabel, ProgressBar, ElapsedLabel, LeftLabel, EndText})
        layout->addWidget(widget);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StopButton);
    buttons->addWidget(OpenFolder);
    // The stretch keeps both buttons at the left edge whichever of them is hidden.
    buttons->addStretch();
    layout->addLayout(buttons);
    NameForAssistiveTechnologies(*this);
}

void ConversionsUi::setupUi(QWidget* form) {
    form->setObjectName(QStringLiteral("ConversionsForm"));
    // The same size as kWantedSize; Place sets the real size when the window first shows.
    form->resize(560, 440);
    auto* layout = new QVBoxLayout(form);
    RowArea = new QScrollArea(form);
    RowArea->setObjectName(QStringLiteral("RowArea"));
    RowArea->setWidgetResizable(true);
    RowArea->setFrameShape(QFrame::NoFrame);
    // The focus goes to the rows' controls, and the area follows it.
    RowArea->setFocusPolicy(Qt::NoFocus);
    // Together with the labels' Ignored width, a long path is cut instead of scrolling sideways.
    RowArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Rows = new QWidget(RowArea);
    Rows->setObjectName(QStringLiteral("Rows"));
    RowLayout = new QVBoxLayout(Rows);
    RowLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch stays last: Add inserts each row at count() - 1, and Rows() skips it because it
    // holds no widget.
    RowLayout->addStretch();
    RowArea->setWidget(Rows);
    layout->addWidget(RowArea);
    ClearFinished = MakeButton(form, "ClearFinished", "Retirer les conversions finies");
    // Enabled by RowChanged once a row has ended.
    ClearFinished->setEnabled(false);
    layout->addWidget(ClearFinished, 0, Qt::AlignRight);
    NameForAssistiveTechnologies(*this);
}

} // namespace vorlane::app
