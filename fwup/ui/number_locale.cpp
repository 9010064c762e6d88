/*
 * Keeps the language's first locale if its zero is the Western 0, otherwise takes the first of its
 * locales in any script or country that has one.
 */
#include "fwup/ui/number_locale.h"

namespace fwup {

QLocale number_locale(const QString& languageCode)
{
    const QLocale locale(languageCode);
    if (locale.zeroDigit() == QLatin1Char('0'))
        return locale;
    const auto candidates =
        QLocale::matchingLocales(locale.language(), QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale& candidate : candidates) {
        if (candidate.zeroDigit() == QLatin1Char('0'))
            return candidate;
    }
    return locale;
}

} // namespace fwup
