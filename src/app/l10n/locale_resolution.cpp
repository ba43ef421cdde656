/*
 * Reduces locale names to a bare language code and settles which of the five interface languages
 * to use. A name is cut to its first subtag, lower-cased and passed once through the alias table;
 * the support check and the final choice both compare that canonical code, so different spellings
 * of a language are treated alike. Nothing here keeps state between calls, and the alias table
 * must stay sorted because it is searched by bisection.
 */
#include "app/l10n/locale_resolution.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Deprecated language subtags that the CLDR alias table replaces with a single current language, sorted
// by the old code. Only the language matters here, so "drw" (Dari, now fa_AF) maps to "fa".
// clang-format off
constexpr std::pair<QStringView, QStringView> kDeprecatedLanguages[] = {
    {u"aam", u"aas"}, {u"adp", u"dz"}, {u"agp", u"apf"}, {u"ais", u"ami"}, {u"ajt", u"aeb"}, {u"asd", u"snz"},
    {u"aue", u"ktz"}, {u"ayx", u"nun"}, {u"baz", u"nvo"}, {u"bgm", u"bcg"}, {u"bhk", u"fbl"},
    {u"bic", u"bir"}, {u"bjd", u"drl"}, {u"bjq", u"bzc"}, {u"bkb", u"ebk"}, {u"blg", u"iba"},
    {u"btb", u"beb"}, {u"ccq", u"rki"}, {u"cjr", u"mom"}, {u"cka", u"cmr"}, {u"cmk", u"xch"},
    {u"coy", u"pij"}, {u"cqu", u"quh"}, {u"daf", u"dnj"}, {u"dap", u"njz"}, {u"dit", u"dif"},
    {u"djl", u"dze"}, {u"dkl", u"aqd"}, {u"drh", u"mn"}, {u"drr", u"kzk"}, {u"drw", u"fa"}, {u"dud", u"uth"},
    {u"duj", u"dwu"}, {u"dwl", u"dbt"}, {u"elp", u"amq"}, {u"gav", u"dev"}, {u"gbc", u"wny"},
    {u"gfx", u"vaj"}, {u"ggn", u"gvr"}, {u"ggo", u"esg"}, {u"ggr", u"gtu"}, {u"gio", u"aou"},
    {u"gli", u"kzk"}, {u"gti", u"nyc"}, {u"guv", u"duz"}, {u"hrr", u"jal"}, {u"ibi", u"opa"},
    {u"ill", u"ilm"}, {u"ilw", u"gal"}, {u"in", u"id"}, {u"iw", u"he"}, {u"izi", u"eza"}, {u"jar", u"jgk"},
    {u"jeg", u"oyb"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"kdv", u"zkd"}, {u"kgc", u"tdf"}, {u"kgd", u"ncq"},
    {u"kgh", u"kml"}, {u"koj", u"kwv"}, {u"kpp", u"jkm"}, {u"krm", u"bmf"}, {u"ktr", u"dtp"},
    {u"kvs", u"gdj"}, {u"kwq", u"yam"}, {u"kxe", u"tvd"}, {u"kxl", u"kru"}, {u"kzh", u"dgl"},
    {u"kzj", u"dtp"}, {u"kzt", u"dtp"}, {u"lak", u"ksp"}, {u"leg", u"enl"}, {u"lii", u"raq"},
    {u"llo", u"ngt"}, {u"lmm", u"rmx"}, {u"meg", u"cir"}, {u"mgx", u"jbk"}, {u"mnt", u"wnn"}, {u"mo", u"ro"},
    {u"mof", u"xnt"}, {u"mst", u"mry"}, {u"mwd", u"dmw"}, {u"mwj", u"vaj"}, {u"myd", u"aog"},
    {u"myt", u"mry"}, {u"nad", u"xny"}, {u"nbf", u"nru"}, {u"nbx", u"ekc"}, {u"ncp", u"kdz"},
    {u"nln", u"azd"}, {u"nlr", u"nrk"}, {u"nns", u"nbr"}, {u"nnx", u"ngv"}, {u"noo", u"dtd"},
    {u"nts", u"pij"}, {u"nxu", u"bpp"}, {u"oun", u"vaj"}, {u"pat", u"kxr"}, {u"pcr", u"adx"},
    {u"pmc", u"huw"}, {u"pmu", u"phr"}, {u"ppa", u"bfy"}, {u"ppr", u"lcq"}, {u"pry", u"prt"},
    {u"puz", u"pub"}, {u"rmr", u"emx"}, {u"sap", u"aqt"}, {u"sca", u"hle"}, {u"scc", u"sr"}, {u"scr", u"hr"},
    {u"sgl", u"isk"}, {u"skk", u"oyb"}, {u"smd", u"kmb"}, {u"snb", u"iba"}, {u"sul", u"sgd"},
    {u"sum", u"ulw"}, {u"tdu", u"dtp"}, {u"tgg", u"bjp"}, {u"thc", u"tpo"}, {u"thw", u"ola"},
    {u"thx", u"oyb"}, {u"tid", u"itd"}, {u"tie", u"ras"}, {u"tkk", u"twm"}, {u"tlw", u"weo"},
    {u"tmp", u"tyj"}, {u"tne", u"kak"}, {u"tnf", u"fa"}, {u"tsf", u"taj"}, {u"unp", u"wro"}, {u"uok", u"ema"},
    {u"wgw", u"wgb"}, {u"wit", u"nol"}, {u"wiw", u"nwo"}, {u"xba", u"cax"}, {u"xia", u"acn"},
    {u"xkh", u"waw"}, {u"xrq", u"dmw"}, {u"xsj", u"suj"}, {u"ybd", u"rki"}, {u"yen", u"ynq"},
    {u"yiy", u"yrm"}, {u"yma", u"lrr"}, {u"ymt", u"mtm"}, {u"yos", u"zom"}, {u"yuu", u"yug"},
    {u"zir", u"scv"},
};
// clang-format on

QStringView languageSubtag(QStringView locale)
{
    // Outer blanks go first, since a leading one would otherwise become part of the code and spoil
    // the comparison.
    locale = locale.trimmed();
    // With no separator the whole name is the subtag; a leading separator, as in "_RU", gives an
    // empty one.
    const auto end = std::find_if(locale.begin(), locale.end(),
                                  [](QChar c) { return c == u'-' || c == u'_' || c == u'.' || c == u'@'; });
    // The result is a view into the caller's characters and must not outlive them.
    return locale.first(end - locale.begin());
}

} // namespace

// These codes have to agree with the branches of lookupL: one listed here without a branch there
// would pass isSupportedLocale and then make lookupL throw.
QStringList supportedLocales()
{
    return {u"en"_s, u"es"_s, u"fr"_s, u"ru"_s, u"zh"_s};
}

QString canonicalLanguageCode(const QString &locale)
{
    // Lower-casing precedes the search because the table's keys are lower case and the comparison
    // is case-sensitive.
    const QString code = languageSubtag(locale).toString().toLower();
    const auto *entry =
        std::lower_bound(std::begin(kDeprecatedLanguages), std::end(kDeprecatedLanguages), code,
                         [](const auto &alias, const QString &key) { return alias.first < key; });
    // lower_bound finds the first key not below the code, which need not be a match: "fr" lands on
    // "gav" and is returned unchanged. A code beyond "zir" gives the end, so that test must come
    // before the dereference.
    if (entry != std::end(kDeprecatedLanguages) && entry->first == code)
        return entry->second.toString();
    return code;
}

// Stricter than resolveLocale: "zha" is not supported here, though resolveLocale turns it into
// "zh".
bool isSupportedLocale(const QString &locale)
{
    return supportedLocales().contains(canonicalLanguageCode(locale));
}

QString resolveLocale(const std::optional<QString> &proposed, const QString &platformLocale,
                      const std::optional<QString> &chosenLanguage)
{
    // The settings only ever store one of our languages; anything else (a hand-edited file) must not pick a
    // catalogue that does not exist, so it counts as no choice.
    if (chosenLanguage && isSupportedLocale(*chosenLanguage))
        return canonicalLanguageCode(*chosenLanguage);

    // The platform locale is used only when the proposal is absent or blank. A proposal of "de_DE"
    // with platform locale "fr_FR" therefore gives "de" and ends as "en", not "fr".
    const QString code =
        canonicalLanguageCode(proposed && !proposed->trimmed().isEmpty() ? *proposed : platformLocale);
    for (const QString &supported : supportedLocales()) {
        if (supported == code)
            return supported;
    }
    // Plain "zh" has already matched in the loop, so the prefix test serves longer codes such as
    // "zha"; an empty code becomes English.
    return code.startsWith(u"zh") ? u"zh"_s : u"en"_s;
}

} // namespace zarn
