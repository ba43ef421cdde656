#include "app/features/settings/standard_labels.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zarn {

QString standardCancelLabel(const QString &languageCode)
{
    // The same context and source text Qt's standard dialogs use for their Cancel button.
    static constexpr char kContext[] = "QPlatformTheme";
    static constexpr char kCancel[] = "Cancel";
    QTranslator translator;
    if (translator.load(QLocale(languageCode), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        const QString text = translator.translate(kContext, kCancel);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromLatin1(kCancel);
}

} // namespace zarn
