#pragma once

#include <QString>

namespace zarn {

// The toolkit's own label of a Cancel button in a language ("en", "zh" …), from Qt's translations
// when they are installed; Qt's English text otherwise.
QString standardCancelLabel(const QString &languageCode);

} // namespace zarn
