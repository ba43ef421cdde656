/*
 * Checks, row by row, how locale names become language codes: folding a name to its canonical
 * code, testing whether that language is supported, and choosing the interface language from
 * several candidates. Each test runs once per row of the slot that shares its name plus "_data",
 * and fetches the columns by name, so a column's name and type must match its QFETCH. The rows
 * share no state, so their order does not matter.
 */
#include "app/l10n/locale_resolution.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace zarn;

namespace {

// A null QString in a data row stands for "none".
std::optional<QString> orNone(const QString &value)
{
    // Tests for null, not for emptiness: an empty but non-null string stays a present value, so
    // resolveLocale() has to deal with an empty proposal itself.
    return value.isNull() ? std::nullopt : std::optional(value);
}

} // namespace

class LocaleResolutionTest : public QObject {
    Q_OBJECT

private slots:
    void canonicalisesLanguageCodes_data();
    void canonicalisesLanguageCodes();
    void knowsSupportedLocales_data();
    void knowsSupportedLocales();
    void resolvesInterfaceLanguage_data();
    void resolvesInterfaceLanguage();
};

void LocaleResolutionTest::canonicalisesLanguageCodes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    QTest::newRow("Hebrew's old code") << u"iw"_s << u"he"_s;
    QTest::newRow("Indonesian's old code") << u"in"_s << u"id"_s;
    QTest::newRow("Yiddish's old code") << u"ji"_s << u"yi"_s;
    QTest::newRow("Javanese's old code") << u"jw"_s << u"jv"_s;
    QTest::newRow("Moldavian is Romanian") << u"mo"_s << u"ro"_s;
    // Takes two steps: "iw_IL" loses its country to give "iw", which then maps to "he".
    QTest::newRow("old code with a country") << u"iw_IL"_s << u"he"_s;
    // The old-code mapping must work whatever the case and with a hyphen as separator.
    QTest::newRow("old code in capitals") << u"IW-il"_s << u"he"_s;
    QTest::newRow("three-letter old code") << u"drw"_s << u"fa"_s;
    QTest::newRow("script and country dropped") << u"zh-Hant-TW"_s << u"zh"_s;
    QTest::newRow("POSIX name with encoding") << u"ru_RU.UTF-8"_s << u"ru"_s;
    QTest::newRow("POSIX name with modifier") << u"sr@latin"_s << u"sr"_s;
    QTest::newRow("upper case lowered") << u"EN-gb"_s << u"en"_s;
    QTest::newRow("surrounding space ignored") << u" fr_CA "_s << u"fr"_s;
    QTest::newRow("current code kept") << u"pt_BR"_s << u"pt"_s;
    QTest::newRow("code that only looks old kept") << u"id"_s << u"id"_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void LocaleResolutionTest::canonicalisesLanguageCodes()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    QCOMPARE(canonicalLanguageCode(locale), code);
}

void LocaleResolutionTest::knowsSupportedLocales_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("supported");
    QTest::newRow("English") << u"en"_s << true;
    QTest::newRow("Chinese, Taiwan") << u"zh_TW"_s << true;
    QTest::newRow("Russian, Russia") << u"ru-RU"_s << true;
    QTest::newRow("Spanish in capitals") << u"ES"_s << true;
    QTest::newRow("French, Canada") << u"fr_CA"_s << true;
    // "iw" stands for "he", which is not supported, so an old code gains nothing from the mapping
    // here.
    QTest::newRow("Hebrew by its old code") << u"iw"_s << false;
    QTest::newRow("Brazilian Portuguese") << u"pt_BR"_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void LocaleResolutionTest::knowsSupportedLocales()
{
    QFETCH(QString, locale);
    QFETCH(bool, supported);
    QCOMPARE(isSupportedLocale(locale), supported);
}

void LocaleResolutionTest::resolvesInterfaceLanguage_data()
{
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("language");

    // A default-constructed QString is null, which is what orNone() turns into an absent value.
    const QString none;
    QTest::newRow("traditional Chinese, Taiwan") << u"zh_TW"_s << u"en_US"_s << none << u"zh"_s;
    QTest::newRow("Chinese with script and country") << u"zh-Hant-TW"_s << u"en_US"_s << none << u"zh"_s;
    QTest::newRow("Russian, Russia") << u"ru_RU"_s << u"en_US"_s << none << u"ru"_s;
    // The platform's Russian is supported yet not used: once a locale is proposed, an unsupported
    // one leads to English, not to the platform locale.
    QTest::newRow("German falls back to English") << u"de_DE"_s << u"ru_RU"_s << none << u"en"_s;
    QTest::newRow("Brazilian Portuguese falls back to English")
        << u"pt_BR"_s << u"es_ES"_s << none << u"en"_s;
    QTest::newRow("old Hebrew code is Hebrew, unsupported") << u"iw_IL"_s << u"fr_FR"_s << none << u"en"_s;
    // The three-letter "zho" must end up as "zh" too, although it is not the two-letter code.
    QTest::newRow("other Chinese code still Chinese") << u"zho_CN"_s << u"en_US"_s << none << u"zh"_s;
    QTest::newRow("POSIX C locale") << u"C"_s << u"C"_s << none << u"en"_s;
    QTest::newRow("nothing proposed: platform locale") << none << u"fr_FR"_s << none << u"fr"_s;
    QTest::newRow("empty proposal: platform locale") << u""_s << u"es_MX"_s << none << u"es"_s;
    QTest::newRow("nothing known at all") << none << u""_s << none << u"en"_s;
    QTest::newRow("chosen wins over the device") << u"de_DE"_s << u"de_DE"_s << u"ru"_s << u"ru"_s;
    QTest::newRow("chosen wins over a supported device") << u"en_US"_s << u"en_US"_s << u"zh"_s << u"zh"_s;
    QTest::newRow("chosen English over Chinese") << u"zh_CN"_s << u"zh_CN"_s << u"en"_s << u"en"_s;
    QTest::newRow("chosen without a proposal") << none << u"ru_RU"_s << u"es"_s << u"es"_s;
    // "de" is unsupported, so the choice is dropped and resolution goes on with the proposal:
    // "ru_RU" gives "ru".
    QTest::newRow("unknown choice is no choice") << u"ru_RU"_s << u"en_US"_s << u"de"_s << u"ru"_s;
}

void LocaleResolutionTest::resolvesInterfaceLanguage()
{
    QFETCH(QString, proposed);
    QFETCH(QString, platform);
    QFETCH(QString, chosen);
    QFETCH(QString, language);
    QCOMPARE(resolveLocale(orNone(proposed), platform, orNone(chosen)), language);
}

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(LocaleResolutionTest)
#include "locale_resolution_test.moc"
