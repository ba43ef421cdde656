#pragma once

// The five built-in catalogues; only lookupL hands them out.

#include "app/l10n/message_catalogue.h"

namespace zarn {

const L &englishCatalogue();
const L &spanishCatalogue();
const L &frenchCatalogue();
const L &russianCatalogue();
const L &chineseCatalogue();

} // namespace zarn
