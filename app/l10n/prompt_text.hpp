// The questions of the security prompts (signing in to an account, linking an AniList user),
// with the names they insert made safe to show.
#pragma once

#include <QString>

#include <string_view>

namespace zelvik::app {

class AppLocalizations;

// A name from outside data (UTF-8) for a security prompt: without bidi controls and zero-width
// characters, and isolated (U+2068 … U+2069), so that it can neither reorder nor hide the text
// around it.
QString promptName(std::string_view name);

// "Sign in as <name> (<email>)?" in the record's language.
QString signInQuestion(const AppLocalizations& texts, std::string_view name, std::string_view email);
// "Link the AniList account <name> to ZelvikTV?" in the record's language.
QString anilistLinkQuestion(const AppLocalizations& texts, std::string_view name);

}  // namespace zelvik::app
