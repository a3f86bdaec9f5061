// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The controls of the conversions' window and of each of its rows, and their
// layout, apart from what the window does with them.

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vorlane::app {

// One conversion's row.
struct ConversionRowUi {
    QLabel* NameLabel = nullptr; // the source's file name, and its state
    QLabel* SourceLabel = nullptr;
    QLabel* OutputLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* ElapsedLabel = nullptr; // "En attente", then the elapsed time
    QLabel* LeftLabel = nullptr;
    QPlainTextEdit* EndText = nullptr; // once ended
    QPushButton* StopButton = nullptr; // until the end
    QPushButton* OpenFolder = nullptr; // once ended well
    void setupUi(QFrame* row);
};

// The window: the rows, oldest first, above the button that clears the ended ones.
struct ConversionsUi {
    QScrollArea* RowArea = nullptr;
    QWidget* Rows = nullptr;
    QVBoxLayout* RowLayout = nullptr; // the rows, then a stretch
    QPushButton* ClearFinished = nullptr;
    void setupUi(QWidget* form);
};

} // namespace vorlane::app
