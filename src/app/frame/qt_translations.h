// Qt's own texts — a line edit's context menu, the standard buttons — in the interface language.
#pragma once

#include <QObject>
#include <QTranslator>

#include <memory>

namespace zarn {

class LanguageCell;

class QtTranslations : public QObject {
    Q_OBJECT

public:
    explicit QtTranslations(LanguageCell &language, QObject *parent = nullptr);

private:
    void load();

    LanguageCell &m_language;
    std::unique_ptr<QTranslator> m_translator; // removes itself from the application when deleted
};

} // namespace zarn
