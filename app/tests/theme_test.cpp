/*
 * Checks theme, localisation, navigation, Back-key and artwork-colour code against fixed expected
 * values, so a changed colour, order or text fails here. The skin tests start from references
 * handed out by AppSkin::of, and both the blending and the glow checks build on them. The
 * navigation tests pass a looked-up language record into tvDestinationsFor, so their labels depend
 * on the lookup as well. The Back gate keeps static state with a replaceable clock, and its test
 * has to put the clock back before it ends. The palette tests make their pixels in memory, so no
 * image file or decoder is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/navigation/app_destinations.hpp"
#include "core/platform/back_event_gate.hpp"
#include "core/theme/app_skin.hpp"
#include "core/theme/artwork_palette_service.hpp"
#include "l10n/app_localizations.hpp"

using namespace zelvik::app;

namespace {

// These two skins differ in both preset and brightness, which lets the blending test tell which
// side a field was taken from.
const AppSkin& classicDark() { return AppSkin::of(AppThemePreset::classic, Brightness::dark); }
const AppSkin& ambientLight() {
    return AppSkin::of(AppThemePreset::ambientStage, Brightness::light);
}

}  // namespace

TEST(AppSkin, TenSkinsKeepTheirPresetBrightnessAndSharedFields) {
    for (auto b : {Brightness::dark, Brightness::light})
        for (int p = 0; p < 5; ++p) {
            // The cast relies on the presets being numbered 0 to 4 without gaps; a further preset
            // is not covered until the loop bound is raised.
            const auto preset = static_cast<AppThemePreset>(p);
            const AppSkin& s = AppSkin::of(preset, b);
            EXPECT_EQ(s.preset, preset);
            EXPECT_EQ(s.brightness, b);
            EXPECT_EQ(s.monoFont, "JetBrainsMono");
            // Both brightnesses are compared with the dark skin, so the light pass is the one that
            // shows the radius is shared.
            EXPECT_EQ(s.cardRadius, AppSkin::of(preset, Brightness::dark).cardRadius);
        }
    EXPECT_EQ(classicDark().accent, 0xFFE50914u);
    // Colours are 0xAARRGGBB: the leading 0x1A is an alpha of 26 out of 255, about 10%.
    EXPECT_EQ(ambientLight().divider, 0x1A0F172Au);
    EXPECT_EQ(AppSkin::of(AppThemePreset::kineticHub, Brightness::dark).focusColor, 0xFF5B8CFFu);
    EXPECT_EQ(ambientLight().controlRadius, 999);
    EXPECT_EQ(toString(AppThemePreset::classic), "AppThemePreset.classic");
    EXPECT_EQ(toString(CardMetadataStyle::formatChip), "CardMetadataStyle.formatChip");
}

TEST(AppSkin, LerpBlendsColoursAndNumbersAndFlipsDiscreteFieldsAtTheMidpoint) {
    const AppSkin& a = classicDark();
    const AppSkin& b = ambientLight();
    struct Case {
        double t;
        // The skin that supplies the fields which cannot be blended, such as fonts, enum values
        // and flags.
        const AppSkin* discreteFrom;
    };
    // The two values sit on either side of the switch: 0.49 still takes discrete fields from the
    // start skin, 0.5 already takes them from the end skin.
    for (const Case c : {Case{0.49, &a}, Case{0.5, &b}}) {
        SCOPED_TRACE(c.t);
        const AppSkin r = a.lerp(b, c.t);
        EXPECT_EQ(r.preset, c.discreteFrom->preset);
        EXPECT_EQ(r.brightness, c.discreteFrom->brightness);
        EXPECT_EQ(r.displayFont, c.discreteFrom->displayFont);
        EXPECT_EQ(r.bodyFont, c.discreteFrom->bodyFont);
        EXPECT_EQ(r.cardMetadataStyle, c.discreteFrom->cardMetadataStyle);
        EXPECT_EQ(r.navDensity, c.discreteFrom->navDensity);
        EXPECT_EQ(r.showBrandBadge, c.discreteFrom->showBrandBadge);
        // The literals are the two skins' own values, so they must change with the skins. At 0.49
        // the card radius is 6 + 10 * 0.49 = 10.9, and at 0.5 it is 11.
        EXPECT_DOUBLE_EQ(r.cardRadius, 6 + (16 - 6) * c.t);
        EXPECT_DOUBLE_EQ(r.controlRadius, 8 + (999 - 8) * c.t);
        EXPECT_DOUBLE_EQ(r.focusScale, 1.08 + (1.05 - 1.08) * c.t);
        // This shows only that the skin blends through lerpColor; the rounding inside lerpColor is
        // pinned by the literal colour after the loop.
        EXPECT_EQ(r.background, lerpColor(a.background, b.background, c.t));
        EXPECT_EQ(r.monoFont, "JetBrainsMono");
    }
    // Background #FF141414 to #FFF3F5F9: red 0x14 + (0xF3 - 0x14) * 0.5 = 131.5 → 132.
    EXPECT_EQ(lerpColor(0xFF141414, 0xFFF3F5F9, 0.5), 0xFF848587u);
    // Every ordered comparison with NaN is false, so a switch written as t < 0.5 falls through to
    // the end skin. Rewriting it as t >= 0.5 would look equal but keep the start skin and fail
    // here.
    const AppSkin nan = a.lerp(b, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.preset, b.preset);
}

TEST(AppColors, GlowsAreTheFocusAndAccentColoursAtFortyPercent) {
    const AppColors c = AppColors::from(classicDark());
    // Forty percent of 255 is 102, or 0x66. Only the alpha changes: the accent 0xFFE50914 becomes
    // 0x66E50914.
    EXPECT_EQ(c.focusGlow, 0x66FFFFFFu);
    EXPECT_EQ(c.accentGlow, 0x66E50914u);
    EXPECT_EQ(AppColors::classicDark().background, 0xFF141414u);
}

TEST(NavDensity, ResolvedFromTheSettingAndThePreset) {
    EXPECT_EQ(resolveNavDensity(NavLayoutMode::expanded, AppThemePreset::kineticHub),
              ResolvedNavDensity::expanded);
    EXPECT_EQ(resolveNavDensity(NavLayoutMode::auto_, AppThemePreset::classic),
              ResolvedNavDensity::expanded);
    EXPECT_EQ(resolveNavDensity(NavLayoutMode::auto_, AppThemePreset::cinemaProgram),
              ResolvedNavDensity::compact);
    // Under auto_ the classic preset gives expanded, so compact here proves that an explicit
    // setting wins over the preset.
    EXPECT_EQ(resolveNavDensity(NavLayoutMode::compact, AppThemePreset::classic),
              ResolvedNavDensity::compact);
}

TEST(AppLocalizations, LanguageCodeChoosesTheRecord) {
    struct Case {
        const char* locale;
        const char* name;
        const char* title;
    };
    // Only the language part decides: what follows an underscore or hyphen is ignored, and so is
    // letter case. Each accepted locale must also be reported as supported, which keeps the two
    // functions in agreement.
    for (const Case c : {Case{"en", "en", "Pick a Look for ZelvikTV"},
                         Case{"en_GB", "en", "Pick a Look for ZelvikTV"},
                         Case{"vi-VN", "vi", "Chọn giao diện cho ZelvikTV"},
                         Case{"zh_Hant_TW", "zh", "为 ZelvikTV 选择主题"},
                         Case{"ZH", "zh", "为 ZelvikTV 选择主题"}}) {
        SCOPED_TRACE(c.locale);
        const auto l10n = lookupAppLocalizations(c.locale);
        EXPECT_EQ(l10n->localeName(), c.name);
        EXPECT_EQ(l10n->themePromptTitle(), c.title);
        EXPECT_TRUE(isSupportedLocale(c.locale));
    }
    try {
        lookupAppLocalizations("fr_FR");
        // Reached only when nothing was thrown; an exception of another type passes the catch and
        // is reported by the test framework.
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The message quotes the locale exactly as it was passed in, with its region, not the
        // shortened language code.
        EXPECT_EQ(std::string(e.what()),
                  "AppLocalizations.delegate failed to load unsupported locale \"fr_FR\"");
    }
    EXPECT_FALSE(isSupportedLocale(""));
    const auto vi = lookupAppLocalizations("vi");
    EXPECT_EQ(vi->themePresetName(AppThemePreset::kineticHub), "Trung tâm Năng động");
    EXPECT_EQ(vi->themePromptUseSelected(), "Áp dụng giao diện");
}

TEST(HubDestinations, BothDensitiesInTheirOrderAndLanguage) {
    const auto en = lookupAppLocalizations("en");
    const auto vi = lookupAppLocalizations("vi");
    const auto zh = lookupAppLocalizations("zh");
    const auto compact = tvDestinationsFor(ResolvedNavDensity::compact, *en);
    const auto expanded = tvDestinationsFor(ResolvedNavDensity::expanded, *en);
    // Reduces a list to its hub ids, so one vector comparison checks membership, order and length
    // together.
    auto hubs = [](const std::vector<NavDestinationSpec>& list) {
        std::vector<AppHubId> out;
        for (const auto& d : list) out.push_back(d.hubId);
        return out;
    };
    using H = AppHubId;
    EXPECT_EQ(hubs(compact), (std::vector<H>{H::home, H::catalog, H::live, H::library,
                                             H::search, H::settings}));
    EXPECT_EQ(hubs(expanded),
              (std::vector<H>{H::search, H::home, H::movies, H::tv, H::anime, H::asianDrama,
                              H::sports, H::liveTv, H::myList, H::history, H::settings}));
    // The indices from here on follow the two orders checked above: compact[2] is live and
    // compact[4] is search.
    EXPECT_EQ(compact[2].label, "Live");
    EXPECT_EQ(compact[0].icon, "home_outlined");
    EXPECT_EQ(compact[0].selectedIcon, "home_rounded");
    // Search looks the same whether selected or not, while home changes from the outlined to the
    // rounded icon.
    EXPECT_EQ(compact[4].icon, compact[4].selectedIcon);
    for (const auto& d : expanded) EXPECT_EQ(d.icon, d.selectedIcon);
    // The record passed in alone decides the language of a label. Position 4 is anime, whose
    // Vietnamese label is the same word, and 7 is liveTv.
    EXPECT_EQ(tvDestinationsFor(ResolvedNavDensity::expanded, *vi)[4].label, "Anime");
    EXPECT_EQ(tvDestinationsFor(ResolvedNavDensity::expanded, *vi)[7].label,
              "Truyền hình trực tiếp");
    EXPECT_EQ(tvDestinationsFor(ResolvedNavDensity::compact, *zh)[3].label, "片单");
    EXPECT_EQ(tvDestinationsFor(ResolvedNavDensity::expanded, *zh)[9].label, "观看记录");
    EXPECT_EQ(toString(AppHubId::asianDrama), "AppHubId.asianDrama");
}

TEST(BackEventGate, AcceptsOneEventPer400Milliseconds) {
    std::chrono::microseconds now{1'000'000};
    // The lambda holds now by reference, so adding to the variable moves the gate's time and the
    // test never has to sleep.
    BackEventGate::setClockForTesting([&] { return now; });
    EXPECT_TRUE(BackEventGate::tryHandle());
    now += std::chrono::microseconds(399'999);
    // One microsecond short of 400 ms, so the event is refused.
    EXPECT_FALSE(BackEventGate::tryHandle());
    now += std::chrono::microseconds(1);  // 400 ms after the accepted one
    // Accepted because a refused event does not restart the wait. If it did, only 1 microsecond
    // would have passed here.
    EXPECT_TRUE(BackEventGate::tryHandle());
    now += std::chrono::milliseconds(399);
    // The wait is now counted from the second accepted event, and 399 ms is again too short.
    EXPECT_FALSE(BackEventGate::tryHandle());
    // The gate's clock is static and would outlive now, which the lambda refers to, so it is
    // replaced before the test returns.
    BackEventGate::setClockForTesting({});
}

namespace {

// Builds a w by h image of one colour, four bytes per pixel in the order R, G, B, A and row after
// row, so pixel (x, y) starts at byte (y * w + x) * 4.
std::vector<std::uint8_t> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a = 255) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
}

}  // namespace

TEST(ArtworkPalette, AccentFromGeneratedImages) {
    using S = ArtworkPaletteService;
    // Pure red: saturation clamped to 0.65, lightness 0.5.
    EXPECT_EQ(S::extractDominantAccentFromRgba(solid(48, 48, 255, 0, 0), 48, 48), 0xFFD22D2Du);
    // Dark saturated red (lightness 0.2) is lifted to 0.32.
    const auto dark = S::extractDominantAccentFromRgba(solid(8, 8, 102, 0, 0), 8, 8);
    ASSERT_TRUE(dark);
    // At lightness 0.32 the spread is 0.32 * 0.65 = 0.208, so the strong channel is 0.528 * 255 =
    // 135 (0x87) and the weak ones 0.112 * 255 = 29 (0x1D).
    EXPECT_EQ(*dark, 0xFF871D1Du);
    // Grey, transparent, too small or empty: none, so the caller's fallback is used.
    EXPECT_FALSE(S::extractDominantAccentFromRgba(solid(48, 48, 128, 128, 128), 48, 48));
    // An alpha of 100 is already too transparent to count, although the pixels are not fully
    // clear.
    EXPECT_FALSE(S::extractDominantAccentFromRgba(solid(4, 4, 255, 0, 0, 100), 4, 4));
    // The buffer holds 4 * 3 * 4 = 48 bytes where a 4 by 4 image needs 64, so the size must be
    // checked before any pixel is read.
    EXPECT_FALSE(S::extractDominantAccentFromRgba(solid(4, 3, 255, 0, 0), 4, 4));
    EXPECT_FALSE(S::extractDominantAccentFromRgba({}, 0, 0));

    // 5 by 3, every pixel sampled: the left column green, the other four blue → blue wins;
    // an even split between two buckets goes to the lower hue.
    auto img = solid(5, 3, 0, 0, 255);
    // The index is the first byte of the leftmost pixel in row y. Only R, G and B are rewritten
    // and the alpha stays 255, which leaves 3 green pixels against 12 blue ones.
    for (int y = 0; y < 3; ++y) img[(y * 5) * 4] = 0, img[(y * 5) * 4 + 1] = 255,
                                img[(y * 5) * 4 + 2] = 0;
    const auto blue = S::extractDominantAccentFromRgba(img, 5, 3);
    ASSERT_TRUE(blue);
    // The lowest byte is blue. Had green won, the weak value 0x2D would be here.
    EXPECT_EQ(*blue & 0xFF, 0xD2u);
    auto split = solid(2, 1, 0, 0, 255);
    split[0] = 0, split[1] = 255, split[2] = 0;
    // One pixel of each colour: green at hue 120 comes before blue at hue 240, so the tie goes to
    // green.
    const auto green = S::extractDominantAccentFromRgba(split, 2, 1);
    ASSERT_TRUE(green);
    // The shift binds tighter than the mask, so this picks out the green byte.
    EXPECT_EQ(*green >> 8 & 0xFF, 0xD2u);
}

TEST(ArtworkPalette, CacheKeepsTheSixtyFourMostRecentlyUsed) {
    ArtworkPaletteService cache;
    EXPECT_FALSE(cache.cachedColor(""));
    cache.putCache("", 1);
    EXPECT_EQ(cache.cacheSize(), 0u);
    // Each colour equals its index, so a lookup also shows which entry it reached.
    for (int i = 0; i < 64; ++i) cache.putCache("https://a/" + std::to_string(i), i);
    // Reading counts as use. Entry 0 was the oldest, and this lookup leaves entry 1 as the next to
    // be dropped.
    EXPECT_EQ(cache.cachedColor("https://a/0"), 0u);  // now the most recent
    cache.putCache("https://a/64", 64);
    EXPECT_EQ(cache.cacheSize(), 64u);
    EXPECT_FALSE(cache.cachedColor("https://a/1"));
    EXPECT_EQ(cache.cachedColor("https://a/0"), 0u);
    // Writing an existing key replaces its colour without evicting anything, so the size stays at
    // 64.
    cache.putCache("https://a/2", 99);  // replaced, still unique
    EXPECT_EQ(cache.cacheSize(), 64u);
    EXPECT_EQ(cache.cachedColor("https://a/2"), 99u);

    EXPECT_TRUE(ArtworkPaletteService::isLoadableUrl("https://img.example/p.jpg"));
    // The scheme is matched without regard to letter case.
    EXPECT_TRUE(ArtworkPaletteService::isLoadableUrl("HTTP://img.example/p.jpg"));
    // Besides the other schemes, this covers an https URL that has no host.
    for (const char* bad : {"file:///etc/passwd", "qrc:/x.png", "data:image/png;base64,AA",
                            "https://", "ftp://x/y"})
        EXPECT_FALSE(ArtworkPaletteService::isLoadableUrl(bad)) << bad;
}
