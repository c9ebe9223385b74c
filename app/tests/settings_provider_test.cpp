// The settings record as QML reaches it: start-up hands the holder over through the engine.
#include <QQmlEngine>

#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "storage_fixture.hpp"

// Generated with the QML module; an import runs it, tests without QML files call it.
void qml_register_types_App();

using namespace zelvik::app;
using namespace zelvik::app::testing;

namespace {
SettingsProvider* providerOf(QQmlEngine& engine) {
    qml_register_types_App();
    return engine.singletonInstance<SettingsProvider*>(qmlTypeId("App", 1, 0, "SettingsProvider"));
}
}  // namespace

class SettingsProviderTest : public StorageTest {};

TEST_F(SettingsProviderTest, FollowsTheHolderHandedToTheEngineAndWritesThroughIt) {
    open();
    auto notifier = std::make_unique<SettingsNotifier>(*storage);
    run(notifier->setDarkMode(false));
    QQmlEngine engine;
    engine.setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(notifier.get()));
    SettingsProvider* provider = providerOf(engine);
    ASSERT_TRUE(provider);
    EXPECT_FALSE(provider->isDarkMode());

    provider->setUiTheme(4);
    provider->markThemePromptSeen();
    EXPECT_EQ(notifier->settings().uiTheme, AppThemePreset::kineticHub);
    // Box writes are ordered: once a later one has finished, the provider's have too.
    run(notifier->setAniSkip(true));
    // Written through to the box: a fresh start reads it back.
    notifier.reset();
    EXPECT_TRUE(provider->hasSeenThemePrompt());  // the last record stays
    open();
    EXPECT_TRUE(storage->getSettings().hasSeenThemePrompt);
    EXPECT_EQ(storage->getSettings().uiTheme, AppThemePreset::kineticHub);
}

TEST_F(SettingsProviderTest, WithoutAHolderTheRecordLivesInMemory) {
    QQmlEngine engine;
    SettingsProvider* provider = providerOf(engine);
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->isDarkMode());
    provider->setLocaleCode("vi");
    provider->setUiTheme(42);  // out of range: classic
    EXPECT_EQ(provider->localeCode(), "vi");
    EXPECT_EQ(provider->uiTheme(), 0);
}
