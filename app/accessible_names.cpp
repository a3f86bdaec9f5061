// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/accessible_names.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "app/controls.h"
#include "app/conversions_ui.h"
#include "app/form1_ui.h"

namespace vorlane::app {

namespace {

// One entry per control. A null pointer leaves that property as Qt derives it, so a control with a
// readable caption can take only a description.
struct AccessibleText {
    QWidget* widget;
    const char* name;        // null: the control's own text or its label says it
    const char* description; // null: none
};

// Sets the properties in the list's order. Every entry below has at least one non-null string, so
// every widget pointer is dereferenced, and setupUi must have filled them all first. The strings
// are decoded as UTF-8, so the accented French text does not depend on the locale.
void Apply(std::initializer_list<AccessibleText> texts) {
    for (const AccessibleText& t : texts) {
        if (t.name != nullptr)
            t.widget->setAccessibleName(QString::fromUtf8(t.name));
        if (t.description != nullptr)
            t.widget->setAccessibleDescription(QString::fromUtf8(t.description));
    }
}

} // namespace

// Codec, the two speed buttons and YouTubeURL get a description only, so a screen reader names
// them from their own text or label. The tab pages, the fields and the picture get an explicit
// name as well, since Qt has no caption to take one from.
void NameForAssistiveTechnologies(const Form1Ui& ui) {
    Apply({
        {ui.PageControl1, "Pages de Vorlane", nullptr},
        {ui.TabSheet1, "Convertir", "Convertit un fichier FLV en MPEG 1, MPEG 2 ou AVI"},
        {ui.YouTube, "YouTube", "Télécharge une vidéo du site dans un fichier FLV"},
        {ui.TabSheet2, "About", "Qui a fait le programme et comment le joindre"},
        {ui.ConvertSRC, "Fichier à convertir", "Chemin du fichier FLV à convertir"},
        {ui.OpenAs, "Choisir le fichier à convertir",
         "Ouvre la boîte de choix du fichier FLV à convertir"},
        {ui.OutSrc, "Enregistrer sous",
         "Dossier qui reçoit le fichier converti, terminé par une barre oblique"},
        {ui.SaveAs, "Choisir le dossier de destination",
         "Ouvre la boîte de choix du dossier qui reçoit le fichier converti"},
        {ui.Codec, nullptr, "Format du fichier produit"},
        {ui.SpeedButton2, nullptr, "Convertit le fichier choisi avec le codec coché"},
        {ui.YouTubeURL, nullptr, "Adresse de la page de la vidéo, comme dans l'exemple"},
        {ui.SpeedButton1, nullptr,
         "Télécharge la vidéo de l'adresse saisie dans un fichier FLV à choisir"},
        {ui.Image1, "Bobine de film", "L'emblème de Vorlane"},
        {ui.Panel1, "Téléchargement en cours", nullptr},
        {ui.ProgressBarDownload, "Progression du téléchargement",
         "Part de la vidéo reçue ; le texte au-dessus donne les octets reçus"},
    });
    // The text above the bar is what it measures.
    ui.LabelTailleTelecharge->setBuddy(ui.ProgressBarDownload);
}

// One row of the conversions list. The bar and the end text carry no caption of their own, so they
// are named. The two buttons keep their visible text as their name.
void NameForAssistiveTechnologies(const ConversionRowUi& ui) {
    Apply({
        {ui.ProgressBar, "Progression de la conversion", "Part du fichier source déjà convertie"},
        {ui.EndText, "Fin de la conversion",
         "Comment la conversion s'est terminée ; le texte se sélectionne et se copie"},
        {ui.StopButton, nullptr, "Arrête cette conversion, ou la retire de l'attente"},
        {ui.OpenFolder, nullptr,
         "Montre le fichier produit dans son dossier, dans le gestionnaire de fichiers"},
    });
}

// The list itself is named so that a reader announces what its rows are. The description of
// ClearFinished says the files stay, which the button's caption does not.
void NameForAssistiveTechnologies(const ConversionsUi& ui) {
    Apply({
        {ui.Rows, "Conversions", "Une ligne par conversion, la plus ancienne en haut"},
        {ui.ClearFinished, nullptr,
         "Retire de la liste les conversions terminées ou en échec ; leurs fichiers restent"},
    });
}

} // namespace vorlane::app
