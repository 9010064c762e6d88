// The locale the window writes numbers in for a language.
#pragma once

#include <QLocale>
#include <QString>

namespace fwup {

// The language's locale, for "%L1" and the like. Sizes, percentages and
// versions share one digit style: where the language's first locale writes
// other digits (Arabic-Indic in Arabic), one of its locales with Western
// digits is taken, as percentages and versions are always written so.
QLocale number_locale(const QString& languageCode);

} // namespace fwup
