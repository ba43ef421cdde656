/*
 * Turns the raw bytes of a backend answer into a JSON object, and a failed answer's object into an
 * exception. The Content-Type header picks the charset, the bytes become text, and the text is
 * parsed. The error step works on the object already decoded, filling gaps with defaults; no state
 * is kept between calls.
 */
#include "app/core/api/api_answer.h"

#include <QList>
#include <QStringDecoder>

#include <optional>

namespace zarn {

namespace {

constexpr const char *kDefaultErrorCode = "error";
constexpr const char *kDefaultErrorMessage = "Something went wrong.";

struct ContentType {
    QByteArray mediaType;              // lower case, no parameters
    std::optional<QByteArray> charset; // as sent, quotes removed
};

// The first charset parameter wins: 'Text/HTML; Charset="utf-8"' gives media type text/html and
// charset utf-8.
ContentType parseContentType(const QByteArray &header)
{
    const QList<QByteArray> parts = header.split(';');
    ContentType result;
    result.mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype eq = parameter.indexOf('=');
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        result.charset = value;
        break;
    }
    return result;
}

// Any JSON value as the text a person would read: strings as they are, everything else as JSON.
std::string asText(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Invalid UTF-8 inside the value is replaced; the default handler would throw here.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

QString decodeAnswerText(const QByteArray &bytes, const QByteArray &contentType)
{
    const ContentType type = parseContentType(contentType);
    if (!type.charset) {
        if (type.mediaType == "application/json")
            return QString::fromUtf8(bytes);
        return QString::fromLatin1(bytes);
    }
    // QStringDecoder knows the charsets of the platform's converter (ICU on Linux), not only UTF-*.
    QStringDecoder decoder(type.charset->constData());
    // An empty "charset=" ends up as ISO-8859-1, even for application/json.
    if (!type.charset->isEmpty() && decoder.isValid())
        return decoder.decode(bytes);
    return QString::fromLatin1(bytes);
}

Json decodeAnswer(const QByteArray &bytes, const QByteArray &contentType)
{
    const QString text = decodeAnswerText(bytes, contentType);
    if (text.isEmpty())
        return Json::object();
    // toStdString gives the parser UTF-8 whatever the charset was. Broken JSON yields a discarded
    // value, which the object check below turns away.
    Json value = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_object())
        return Json::object();
    return value;
}

ApiException errorFromAnswer(Json answer)
{
    // Code and message fall back separately: {"error":{"code":42}} gives code "42" with the
    // default message.
    std::string code = kDefaultErrorCode;
    std::string message = kDefaultErrorMessage;
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
        const auto codeValue = error->find("code");
        if (codeValue != error->end() && !codeValue->is_null())
            code = asText(*codeValue);
        const auto messageValue = error->find("message");
        if (messageValue != error->end() && !messageValue->is_null())
            message = asText(*messageValue);
    }
    // The iterators point into answer, so it is moved only after both texts have been copied out.
    return ApiException(std::move(code), std::move(message), std::move(answer));
}

} // namespace zarn
