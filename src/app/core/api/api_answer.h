#pragma once

#include "app/core/api/api_exception.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QString>

namespace zarn {

// Decodes the bytes of a backend answer to text by its Content-Type: UTF-8 for a bare
// "application/json", the named charset when it is one we know, ISO-8859-1 otherwise (also when the
// header is missing).
QString decodeAnswerText(const QByteArray &bytes, const QByteArray &contentType);

// The answer as a JSON object. Broken JSON, a value that is not an object and an empty body all read
// as an empty object: callers look up the keys they need and fall back to their defaults.
Json decodeAnswer(const QByteArray &bytes, const QByteArray &contentType);

// The exception for an answer outside 2xx, taken from its "error" object when there is one.
ApiException errorFromAnswer(Json answer);

} // namespace zarn
