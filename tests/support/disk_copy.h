#pragma once

#include "app/core/prefs/preference_store.h"

#include <QFile>
#include <QString>
#include <QUuid>

#include <memory>

// The preference file as a later start would find it. QSettings shares what it has read between the
// stores of one process that open the same file, so the file is copied to a name never opened before
// and read from there.
inline std::unique_ptr<zarn::PreferenceStore> reopenFromDisk(const QString &filePath)
{
    const QString copy =
        filePath + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".ini");
    if (QFile::exists(filePath))
        QFile::copy(filePath, copy);
    return std::make_unique<zarn::PreferenceStore>(copy);
}
