#pragma once

class QCoreApplication;

// Installs Qt's own Russian texts (network errors, box buttons, context menus) on the
// application. Looks first in "translations" beside the executable (a copy that ships them),
// then in Qt's translations folder. False when no file was found or it would not load.
bool installQtTranslation(QCoreApplication* app);
