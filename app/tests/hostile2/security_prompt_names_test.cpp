// Names from a link shown in the sign-in and AniList prompts: bidi controls and invisible
// characters cannot reorder or hide the prompt's text.
#include "l10n/app_localizations.hpp"
#include "l10n/prompt_text.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;

namespace {

// Readable expectations: ⟦…⟧ stands for the isolate around each inserted name.
QString isolates(QString text) {
    return text.replace(QStringLiteral("⟦"), QChar(0x2068)).replace(QStringLiteral("⟧"), QChar(0x2069));
}

TEST(SecurityPromptNamesTest, NamesAreIsolatedAndStrippedOfBidiAndInvisibleCharacters) {
    struct Case {
        const char* what;
        const char* locale;
        std::string name, email;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "en", "Ada Lovelace", "ada@example.com", "Sign in as ⟦Ada Lovelace⟧ (⟦ada@example.com⟧)?"},
        // U+202E would show the rest of the question, the real address with it, right to left.
        {"right-to-left override", "en", "Ada\u202E", "evil@example.com",
         "Sign in as ⟦Ada⟧ (⟦evil@example.com⟧)?"},
        {"every embedding, override and isolate", "en", "\u202A\u202B\u202CA\u202D\u2066\u2067\u2068\u2069",
         "b\u202E@x\u2069", "Sign in as ⟦A⟧ (⟦b@x⟧)?"},
        {"marks", "en", "\u200EA\u200F\u061C", "b@x", "Sign in as ⟦A⟧ (⟦b@x⟧)?"},
        {"zero-width characters", "en", "a\u200Bd\u200Cm\u200Di\u2060n\uFEFF", "admin@example\u200B.com",
         "Sign in as ⟦admin⟧ (⟦admin@example.com⟧)?"},
        // Right-to-left letters are a name, not a trick: kept, and kept inside their isolate.
        {"Arabic name", "en", "\u0645\u062D\u0645\u062F", "m@example.com",
         "Sign in as ⟦\u0645\u062D\u0645\u062F⟧ (⟦m@example.com⟧)?"},
        {"placeholders in a name stay text", "en", "%2 %1", "%1@x", "Sign in as ⟦%2 %1⟧ (⟦%1@x⟧)?"},
        {"Vietnamese", "vi", "B\u202Eình", "b@x", "Đăng nhập với tài khoản ⟦Bình⟧ (⟦b@x⟧)?"},
        {"Chinese", "zh", "\u2067李\u2069", "li@x", "以 ⟦李⟧（⟦li@x⟧）的身份登录？"},
        {"empty", "en", "", "", "Sign in as ⟦⟧ (⟦⟧)?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(signInQuestion(*lookupAppLocalizations(c.locale), c.name, c.email), isolates(c.expected));
    }
    EXPECT_EQ(anilistLinkQuestion(*lookupAppLocalizations("en"), "Mi\u202Eka\u200B"),
              isolates("Link the AniList account ⟦Mika⟧ to ZelvikTV?"));
}

}  // namespace
