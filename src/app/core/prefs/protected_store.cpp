/*
 * Builds the per-user folder path for protected files; it does not create the folder.
 */
#include "app/core/prefs/protected_store.h"

#include <QStandardPaths>

namespace zarn {

QString defaultProtectedFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ZarnVPN/protected");
}

} // namespace zarn
