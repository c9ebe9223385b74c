// The sports and IPTV holders: league list and filters, kickoff texts, which loads may publish,
// the channel filter and the rule for a playable channel address.
#include "features/iptv/providers/iptv_provider.hpp"
#include "features/sports/providers/sports_provider.hpp"

#include "storage_fixture.hpp"

#include <QDateTime>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace zelvik::app::testing {
namespace {

// The id also makes the name and the stream address, so events differ by id alone. Whether an
// event is live is set on its single source, not on the event itself.
SportsEvent event(std::string id, std::optional<std::string> league, bool live = false) {
    SportsEvent e;
    e.id = id;
    e.name = "Event " + id;
    e.league = std::move(league);
    SportsStreamSource source;
    source.url = "https://streams.example/" + id + ".m3u8";
    source.live = live;
    e.sources.push_back(source);
    return e;
}

// The list is shared and const, so a test changes a state's events by putting a new list in place.
SportsState stateWith(std::vector<SportsEvent> events) {
    SportsState s;
    s.events = std::make_shared<const std::vector<SportsEvent>>(std::move(events));
    return s;
}

TEST(SportsState, LeaguesAreTrimmedSortedWithoutCaseAndNbaFirst) {
    SportsState s = stateWith({event("1", "Premier League"), event("2", "  NBA "), event("3", "atp"),
                               event("4", "Bundesliga"), event("5", std::nullopt), event("6", "   "),
                               event("7", "atp")});
    // "  NBA " is trimmed, the missing and the blank league drop out, and the two "atp" become
    // one. Sorting without case puts atp before Bundesliga; NBA would come third by that order but
    // is moved to the front.
    EXPECT_EQ(s.availableLeagues(), (std::vector<std::string>{"NBA", "atp", "Bundesliga", "Premier League"}));

    // "NBA" and "nba" are two leagues; the chip NBA matches exactly.
    s = stateWith({event("1", "nba", true), event("2", "NBA", true), event("3", "NBA")});
    EXPECT_EQ(s.availableLeagues().size(), 2u);
    s.selectedLeague = "NBA";
    // The results are positions in the event list, not ids: "nba" at 0 is left out, while 1 and 2
    // match exactly.
    EXPECT_EQ(s.filteredIndices(), (std::vector<int>{1, 2}));
    s.liveOnly = true;
    EXPECT_EQ(s.filteredIndices(), (std::vector<int>{1}));
    s.selectedLeague = "nba";
    // The only event matches the selected league, so it is the live filter, still on from above,
    // that empties the result.
    s.events = std::make_shared<const std::vector<SportsEvent>>(std::vector{event("1", "nba")});
    EXPECT_TRUE(s.filteredIndices().empty()) << "live only with no live event";
}

TEST(SportsKickoff, TextsByDistanceAndDay) {
    // Local times, as the badge shows them.
    const auto at = [](int month, int day, int hour, int minute, int second = 0) {
        // Built in the machine's own time zone, so the expected clock texts hold wherever the test
        // runs.
        return QDateTime(QDate(2026, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
    };
    const std::int64_t noon = at(3, 14, 12, 0);
    const std::int64_t late = at(3, 14, 22, 30);
    struct Case {
        std::int64_t now, kickoffMs;
        std::string text;
    };
    // Minutes are rounded down, so 30 seconds gives "In 0m". Three hours from noon is still the
    // same day and reads "Today 15:00", but three hours from 22:30 is 01:30 on the next day, so
    // the date is shown although the distance is equal.
    const Case cases[] = {
        {noon, noon + 30'000, "In 0m"},
        {noon, noon + 59 * 60'000, "In 59m"},
        {noon, noon + 3 * 3'600'000, "Today 15:00"},
        {late, late + 3 * 3'600'000, "03/15 01:30"},
        {noon, at(4, 2, 9, 5), "04/02 09:05"},
        {noon, noon - 1000, "Started"},
    };
    // The kickoff goes in as seconds and the current time as milliseconds; every kickoff here is a
    // whole second, so the division loses nothing.
    for (const Case& c : cases) EXPECT_EQ(formatKickoff(c.kickoffMs / 1000, c.now), c.text) << c.text;
    // A kickoff of zero gives no text at all, rather than "Started".
    EXPECT_EQ(formatKickoff(0, noon), "");
}

// A feed whose answers arrive after a delay per category, counting calls.
struct ScriptedFeed {
    std::map<std::string, std::vector<SportsEvent>> events;
    std::map<std::string, int> delayMs;
    std::set<std::string> failing;
    int calls = 0;
    // Goes up when an answer is due, including one that fails, so tests can wait for a load whose
    // result is dropped.
    int answered = 0;

    // The returned function holds a pointer to this feed, so the feed must outlive the notifier
    // that uses it.
    SportsServices services() {
        return {[this](std::string category, bool) -> QCoro::Task<std::vector<SportsEvent>> {
                    ++calls;
                    // Delay, failure and events are all read before the wait, so a change to the
                    // maps affects later calls only. A category without entries answers at once
                    // with an empty list.
                    const int delay = delayMs[category];
                    const bool fail = failing.count(category) > 0;
                    std::vector<SportsEvent> answer = events[category];
                    co_await QCoro::sleepFor(std::chrono::milliseconds(delay));
                    ++answered;
                    if (fail) throw std::runtime_error("Playable streams feed: expected JSON array");
                    co_return answer;
                },
                {}};
    }
};

TEST(SportsNotifier, OnlyTheNewestLoadOfTheCurrentCategoryPublishes) {
    ScriptedFeed feed;
    feed.events["basketball"] = {event("b1", "NBA", true)};
    feed.events["soccer"] = {event("s1", "Premier League"), event("s2", "Bundesliga")};
    feed.delayMs["basketball"] = 150;
    feed.delayMs["soccer"] = 10;
    SportsNotifier notifier(feed.services());
    // Both loads are under way together: the first takes 150 ms and the second 10 ms, so the
    // answers arrive in the reverse order of the calls.
    notifier.loadEvents();
    notifier.selectCategory("soccer");
    // The slow basketball answer lands after soccer's and is dropped.
    ASSERT_TRUE(waitUntil([&] { return feed.answered == 2; }));
    EXPECT_EQ(notifier.state().selectedCategory, "soccer");
    ASSERT_EQ(notifier.state().events->size(), 2u);
    EXPECT_EQ((*notifier.state().events)[0].id, "s1");

    // A refresh keeps a league that still exists and falls back to "all" otherwise.
    notifier.selectLeague("Bundesliga");
    run(notifier.refresh());
    EXPECT_EQ(notifier.state().selectedLeague, "Bundesliga");
    // The new list has no Bundesliga, so the selection from the previous refresh has nothing left
    // to match.
    feed.events["soccer"] = {event("s3", "Serie A")};
    run(notifier.refresh());
    EXPECT_EQ(notifier.state().selectedLeague, "all");

    // A failure keeps the events; the next change clears the error.
    feed.failing.insert("soccer");
    run(notifier.refresh());
    EXPECT_EQ(notifier.state().error.value_or(""), "Playable streams feed: expected JSON array");
    // The one event is "s3" from the last refresh that succeeded.
    EXPECT_EQ(notifier.state().events->size(), 1u);
    EXPECT_FALSE(notifier.state().isLoading);
    notifier.toggleLiveOnly();
    EXPECT_FALSE(notifier.state().error);

    // A new category resets the league before its load; a disposed holder publishes nothing more.
    notifier.selectLeague("Serie A");
    // The delay keeps the load unanswered until after dispose() below.
    feed.delayMs["hockey"] = 50;
    notifier.selectCategory("hockey");
    EXPECT_EQ(notifier.state().selectedLeague, "all");
    EXPECT_TRUE(notifier.state().isLoading);
    const int before = feed.answered;
    notifier.dispose();
    ASSERT_TRUE(waitUntil([&] { return feed.answered == before + 1; }));
    // The answer has come, yet the loading flag stays set, because even the end of the load is not
    // published after dispose().
    EXPECT_TRUE(notifier.state().isLoading);
}

IptvChannel channel(std::string name, std::string group, std::optional<std::string> number = std::nullopt) {
    IptvChannel c;
    c.id = name;
    c.name = name;
    c.group = std::move(group);
    c.channelNumber = std::move(number);
    c.streamUrl = "https://tv.example/" + c.id + ".m3u8";
    return c;
}

TEST(IptvNotifier, GroupsSearchAndFailures) {
    // The order matters: the expected results below are positions in this list. The last channel's
    // own group is called "All", the same as the choice that shows every channel.
    std::vector<IptvChannel> playlist = {channel("Harbour News", "News", "101"), channel("Goal TV", "Sports"),
                                         channel("Evening News", "News"), channel("Cartoon Bay", "Kids"),
                                         channel("Everything", "All", "7")};
    bool fail = false;
    // The playlist and the failure flag are captured by reference and read on each call, so
    // changing them sets what the next load gets.
    IptvNotifier notifier({[&](bool) -> QCoro::Task<std::vector<IptvChannel>> {
                               if (fail) throw std::runtime_error("HTTP 503");
                               co_return std::vector<IptvChannel>(playlist);  // QCoro moves lvalues
                           },
                           {}});
    run(notifier.loadChannels());
    // Groups keep the order in which the playlist first names them, News appears once, and the
    // channel group "All" adds no entry of its own.
    EXPECT_EQ(notifier.state().groups, (std::vector<std::string>{"News", "Sports", "Kids"}));
    EXPECT_EQ(notifier.state().filteredIndices().size(), 5u) << "the \"All\" channel shows under All";

    struct Case {
        std::string group, query;
        std::vector<int> shown;
    };
    // A query of blanks filters nothing. "10" finds channel 0 through its number 101, and "sports"
    // finds channel 1 through its group, since its name is Goal TV. With a group selected, both
    // the group and the query must match.
    const Case cases[] = {
        {"All", "   ", {0, 1, 2, 3, 4}}, {"All", "NEWS", {0, 2}}, {"All", "10", {0}},
        {"Kids", "", {3}},               {"News", "evening", {2}}, {"All", "sports", {1}},
    };
    // Group and query are both set for each case, so nothing carries over from the one before.
    for (const Case& c : cases) {
        notifier.selectGroup(c.group);
        notifier.setSearchQuery(c.query);
        EXPECT_EQ(notifier.state().filteredIndices(), c.shown) << c.group << " / " << c.query;
    }

    // A refresh without the selected group keeps it selected and shows nothing.
    notifier.selectGroup("Kids");
    notifier.setSearchQuery("");
    // Removes "Everything", then Cartoon Bay at position 3, the only Kids channel; three channels
    // remain.
    playlist.pop_back();
    playlist.erase(playlist.begin() + 3);
    run(notifier.loadChannels(true));
    EXPECT_EQ(notifier.state().selectedGroup, "Kids");
    EXPECT_TRUE(notifier.state().filteredIndices().empty());

    fail = true;
    run(notifier.loadChannels(true));
    EXPECT_EQ(notifier.state().error.value_or(""), "HTTP 503");
    // The three channels from the last good load stay beside the error, and the next selection
    // clears the error.
    EXPECT_EQ(notifier.state().channels->channels.size(), 3u);
    notifier.selectGroup("All");
    EXPECT_FALSE(notifier.state().error);
}

TEST(IptvChannelUrl, OnlyAbsoluteWebAddressesWithAHostPlay) {
    const std::pair<const char*, bool> cases[] = {
        {"https://tv.example/live.m3u8", true}, {"http://tv.example:8080/a.ts", true},
        {"HTTPS://TV.EXAMPLE/x", true},         {"file:///etc/passwd", false},
        {"rtmp://tv.example/live", false},      {"/live/stream.m3u8", false},
        {"https:///nohost", false},             {"", false},
        {"javascript:alert(1)", false},         {"tv.example/live.m3u8", false},
    };
    for (const auto& [url, playable] : cases) EXPECT_EQ(isPlayableChannelUrl(url), playable) << url;
}

}  // namespace
}  // namespace zelvik::app::testing
