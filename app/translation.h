// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The toolkit's own texts (the file dialogs, the standard buttons) in the
// desktop's language.

class QCoreApplication;

namespace vorlane::app {

// Loads Qt's translation for the system's locale from the toolkit's
// translations folder and installs it for app; false when there is none
// (the texts then stay English).
bool InstallToolkitTranslation(QCoreApplication& app);

} // namespace vorlane::app
