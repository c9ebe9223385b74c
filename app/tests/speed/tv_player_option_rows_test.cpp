// The TV player's option rows as the overlay's list sees them: a key press touches only the rows
// whose focus or content it moved, and the state signals only the properties that changed.
#include "player-core/scripted_player.hpp"

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>

namespace zelvik::app::testing {
namespace {

using std::chrono::seconds;
using Roles = QList<int>;
constexpr int focusedRole = TvPlayerOptionModel::FocusedRole, badgeRole = TvPlayerOptionModel::BadgeRole;

// Every change the model announced since the last take: (row, roles) per dataChanged, and the
// number of resets, layout changes and row insertions or removals.
class ModelLog {
public:
    // The spies record from construction on, so the log is created after the popup opens;
    // otherwise filling the list would be counted too.
    explicit ModelLog(const QAbstractItemModel& model)
        : m_data(&model, &QAbstractItemModel::dataChanged), m_reset(&model, &QAbstractItemModel::modelReset),
          m_layout(&model, &QAbstractItemModel::layoutChanged), m_inserted(&model, &QAbstractItemModel::rowsInserted),
          m_removed(&model, &QAbstractItemModel::rowsRemoved) {}
    // Spreads each signal over the rows it covers, so one signal for rows 0 to 1 reads the same as
    // two for single rows. A row announced twice appears twice, in the order sent. Reading doesn't
    // empty the log; clear does.
    std::vector<std::pair<int, Roles>> changes() const {
        std::vector<std::pair<int, Roles>> out;
        for (const QList<QVariant>& args : m_data) {
            const auto top = args[0].value<QModelIndex>(), bottom = args[1].value<QModelIndex>();
            for (int row = top.row(); row <= bottom.row(); ++row) out.emplace_back(row, args[2].value<Roles>());
        }
        return out;
    }
    // Counts the announcements that make a view rebuild or move rows, which a mere change of focus
    // must not cause.
    qsizetype resets() const { return m_reset.size() + m_layout.size() + m_inserted.size() + m_removed.size(); }
    void clear() {
        for (QSignalSpy* spy : {&m_data, &m_reset, &m_layout, &m_inserted, &m_removed}) spy->clear();
    }

private:
    QSignalSpy m_data, m_reset, m_layout, m_inserted, m_removed;
};

// The names of the state's properties whose own change signal was sent since the last take.
class PropertyLog {
public:
    explicit PropertyLog(TvVideoPlayerState& state) {
        const QMetaObject& meta = TvVideoPlayerState::staticMetaObject;
        // Starting at propertyOffset leaves out what the state inherits, such as QObject's
        // objectName.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // Properties without a change signal can't be watched. Each remaining one gets its own
            // spy, so if several share a signal, one emission reports them all. The spies sit
            // behind unique_ptr because a QSignalSpy, being a QObject, can't be copied or moved
            // into the vector.
            if (property.hasNotifySignal())
                m_spies.emplace_back(property.name(), std::make_unique<QSignalSpy>(&state, property.notifySignal()));
        }
    }
    // Reading empties the spies, so calling this and ignoring the result discards what came
    // before. A signal sent several times still gives one name.
    std::set<std::string> take() {
        std::set<std::string> sent;
        for (auto& [name, spy] : m_spies) {
            if (!spy->isEmpty()) sent.insert(name);
            spy->clear();
        }
        return sent;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> m_spies;
};

class TvPlayerOptionRowsTest : public StorageTest {
protected:
    // The storage has to be open first, since the environment is built on it. The address given to
    // the check is the one the scripted source in start uses.
    void SetUp() override {
        open();
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QStringLiteral("http://127.0.0.1:9")}));
    }

    // With 0 episodes the list stays unset, as for a movie. A failed ASSERT in here returns from
    // this helper only, not from the test that called it.
    void start(const std::string& type, int episodes) {
        TvPlayerParams p;
        p.title = "Show";
        p.mediaType = type;
        p.item = item(7, type, "Show");
        p.tmdbId = 7;
        p.sources = std::vector<PlaybackSource>{scriptedSource("a", "http://127.0.0.1:9/a.mp4")};
        if (episodes > 0) {
            std::vector<TvEpisode> list(static_cast<std::size_t>(episodes));
            for (int i = 0; i < episodes; ++i) list[std::size_t(i)].episodeNumber = i + 1;
            p.episodes = list;
        }
        state = std::make_unique<TvVideoPlayerState>(std::move(p), env);
        // The hand-driven clock has to be in place before setUp, so that nothing starts on the
        // real one.
        state->setClock(std::make_shared<ManualUiClock>());
        state->setUp();
        state->surroundingsAvailable();
        ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }, seconds(30)));
    }
    // Sends a complete key press with no time passing between down and up, so it can't turn into a
    // hold.
    void press(int key) {
        state->handleKeyEvent(key, KeyPhase::down);
        state->handleKeyEvent(key, KeyPhase::up);
    }

    std::shared_ptr<ScriptedEnvironment> env;
    // Declared after the environment, so it is destroyed before it.
    std::unique_ptr<TvVideoPlayerState> state;
};

TEST_F(TvPlayerOptionRowsTest, UpAndDownTouchTheTwoRowsWhoseFocusMoved) {
    // A list this long makes waste visible: if a key press announced every row again, the log
    // would hold 250 entries instead of two.
    start("tv", 250);
    state->openHudPopup(PlayerHudSection::episodes);
    const TvPlayerOptionModel& rows = state->hudOptionRows();
    ASSERT_EQ(rows.rowCount(), 250);
    ModelLog model(rows);
    PropertyLog properties(*state);

    struct Case {
        const char* what;
        int from, key, to;
        std::vector<std::pair<int, Roles>> changes;
    };
    // The row losing focus is announced before the one gaining it. For "up" that means 2 and then
    // 1, an order that a single signal covering both rows could not give. At either end of the
    // list the focus stays put and nothing at all may be sent.
    const std::vector<Case> cases{
        {"down", 0, Qt::Key_Down, 1, {{0, {focusedRole}}, {1, {focusedRole}}}},
        {"down again", 1, Qt::Key_Down, 2, {{1, {focusedRole}}, {2, {focusedRole}}}},
        {"up", 2, Qt::Key_Up, 1, {{2, {focusedRole}}, {1, {focusedRole}}}},
        {"up at the first row", 0, Qt::Key_Up, 0, {}},
        {"down at the last row", 249, Qt::Key_Down, 249, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The focus is set directly and published to reach the starting row without key presses.
        // Both logs are emptied afterwards, so the checks see only what the press itself causes.
        state->focusedOptionIndex = c.from;
        state->publish(false);
        model.clear();
        properties.take();

        press(c.key);
        EXPECT_EQ(state->focusedOptionIndex, c.to);
        EXPECT_EQ(model.changes(), c.changes);
        EXPECT_EQ(model.resets(), 0);
        EXPECT_EQ(properties.take(), c.from == c.to ? std::set<std::string>{} : std::set<std::string>{"focusedOptionIndex"});
        // When the key had no effect, both entries are the same row, which must still have the
        // focus.
        for (int row : {c.from, c.to})
            EXPECT_EQ(rows.data(rows.index(row), focusedRole).toBool(), row == c.to) << "row " << row;
    }

    // Another section of another length starts the list over; it changes no row in place.
    model.clear();
    press(Qt::Key_Left);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::resolution);
    EXPECT_EQ(rows.rowCount(), 4);
    // Going from 250 rows to 4 is announced as one reset, with no separate insertions or removals.
    EXPECT_EQ(model.resets(), 1);
    EXPECT_TRUE(model.changes().empty());
    // The last loop pass already emptied this log, so it holds only what the change of section
    // sent.
    const auto moved = properties.take();
    EXPECT_TRUE(moved.count("hudActiveTab") && moved.count("hudCountText"));
    EXPECT_FALSE(moved.count("hudPills") || moved.count("texts") || moved.count("displayTitle"));
}

TEST_F(TvPlayerOptionRowsTest, ANudgedDelayChangesTheDelayRowsBadgeAlone) {
    start("movie", 0);
    // The task is not awaited here; the wait that follows watches for the track to become active
    // instead.
    auto applying = state->applySubtitleTrack(SubtitleTrack{"abc", "tsdb", "english", "English", "http://x/a.vtt", "vtt"});
    ASSERT_TRUE(waitUntil([&] { return state->activeSubtitle().has_value(); }, seconds(30)));
    state->openHudPopup(PlayerHudSection::subtitles);
    const TvPlayerOptionModel& rows = state->hudOptionRows();
    // The key press acts on the focused row, so the test stops here if the popup opened anywhere
    // else.
    ASSERT_EQ(state->focusedOptionIndex, 1);  // the delay row
    ModelLog model(rows);

    // On this row Right moves the subtitle delay by one step, from none to +0.5s, and the section
    // stays the same. The focus stays too, so only the badge role may be announced.
    press(Qt::Key_Right);
    EXPECT_EQ(model.changes(), (std::vector<std::pair<int, Roles>>{{1, {badgeRole}}}));
    EXPECT_EQ(model.resets(), 0);
    EXPECT_EQ(rows.data(rows.index(1), badgeRole).toString(), QStringLiteral("+0.5s"));
}

}  // namespace
}  // namespace zelvik::app::testing
