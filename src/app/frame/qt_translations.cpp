#include "app/frame/qt_translations.h"

#include "app/foundation/language_cell.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace zarn {

QtTranslations::QtTranslations(LanguageCell &language, QObject *parent) : QObject(parent), m_language(language)
{
    connect(&m_language, &CellBase::changed, this, &QtTranslations::load);
    load();
}

void QtTranslations::load()
{
    m_translator.reset();
    if (m_language.code() == QLatin1String("en"))
        return; // Qt's source texts are English
    auto translator = std::make_unique<QTranslator>();
    // Missing files (a system without Qt's translations) leave Qt's texts in English.
    if (translator->load(QLocale(m_language.code()), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator.get()))
        m_translator = std::move(translator);
}

} // namespace zarn
