// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's controls and their layout, apart from what the window
// does with them.

#include <array>
#include <string>

class QFrame;
class QRect;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QWidget;

namespace vorlane::app {

class TAutoLabel;
class TLabeledEdit;
class TProgressBar;

struct Form1Ui {
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QToolButton* OpenAs = nullptr;
    QToolButton* SaveAs = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    TLabeledEdit* ConvertSRC = nullptr;
    TLabeledEdit* OutSrc = nullptr;
    QGroupBox* Codec = nullptr;
    QRadioButton* Codec1 = nullptr;
    QRadioButton* Codec2 = nullptr;
    QRadioButton* Codec3 = nullptr;
    QWidget* YouTube = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    TAutoLabel* Label1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    TLabeledEdit* YouTubeURL = nullptr;
    QWidget* TabSheet2 = nullptr;
    QLabel* Image1 = nullptr;
    TAutoLabel* About = nullptr;
    QFrame* Panel1 = nullptr;
    TAutoLabel* LabelTailleTelecharge = nullptr;
    // The rate and the time left, below the bar: the count's row has no room
    // beside "Annuler".
    TAutoLabel* LabelDebit = nullptr;
    TProgressBar* ProgressBarDownload = nullptr;
    QToolButton* ButtonAnnuler = nullptr;

    // Text height ratio applied to the layout (1 with a 14-px window font).
    double scale = 1.0;

    // Builds the controls in their creation order on form, the About page
    // selected; siteHost names the video site in the download page's texts,
    // and the codec buttons read codecCaptions (UTF-8), Codec1 first.
    void setupUi(QWidget* form, const std::string& siteHost,
                 const std::array<std::string, 3>& codecCaptions);

private:
    QRect Scaled(int left, int top, int width, int height) const;
};

} // namespace vorlane::app
