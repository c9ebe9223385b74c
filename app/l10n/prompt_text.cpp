/*
 * Fills the question templates of a language record with names that promptName has stripped and
 * wrapped first.
 */
#include "l10n/prompt_text.hpp"

#include "l10n/app_localizations.hpp"

namespace zelvik::app {

namespace {

bool hiddenOrReordering(char16_t c) {
    return (c >= 0x202A && c <= 0x202E)     // embeddings, overrides, pop
           || (c >= 0x2066 && c <= 0x2069)  // isolates
           || c == 0x200E || c == 0x200F || c == 0x061C  // marks
           || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;  // zero-width
}

QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

}  // namespace

QString promptName(std::string_view name) {
    QString out;
    // An upper bound: UTF-8 never takes fewer bytes than UTF-16 takes units, and the 2 leaves room
    // for the isolate pair.
    out.reserve(static_cast<qsizetype>(name.size()) + 2);
    out.append(QChar(0x2068));
    // Dropping U+2069 from the name keeps it from closing the isolate early.
    for (QChar c : fromView(name))
        if (!hiddenOrReordering(c.unicode())) out.append(c);
    out.append(QChar(0x2069));
    return out;
}

QString signInQuestion(const AppLocalizations& texts, std::string_view name, std::string_view email) {
    // Both names go in with one arg call, so a name that contains "%2" is not itself replaced.
    return fromView(texts.linkSignInQuestion()).arg(promptName(name), promptName(email));
}

QString anilistLinkQuestion(const AppLocalizations& texts, std::string_view name) {
    return fromView(texts.anilistLinkQuestion()).arg(promptName(name));
}

}  // namespace zelvik::app
