// The broadcast deck's queue: what enters it and in which order, and how the selection follows
// its entry across rebuilds.
#include "features/home/providers/home_deck_stage_model.hpp"

#include "stage_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// These tests cover what enters the broadcast deck's queue, how the selection survives a rebuild,
// and the texts each entry shows. buildDeckQueue turns one HomeStageInputs into an ordered list of
// entries; DeckQueue takes such a list through sync and keeps the selected index and key;
// DeckStageModel does both behind a Qt list model. deckEntryView works apart from them, turning a
// single entry, a language and an optional progress fraction into display strings. Queues are
// compared by key, which encodes the kind, the media type and the id, so this helper reduces
// entries to their keys in order.
std::vector<std::string> keys(const std::vector<DeckQueueEntry>& entries) {
    std::vector<std::string> out;
    for (const DeckQueueEntry& e : entries) out.push_back(e.key());
    return out;
}

TEST(DeckQueue, ResumeTwoEventsOneChannelThenCataloguePicksUpToSeven) {
    // Film 7 takes the resume place, e1 and e2 the event places and c1 the channel place, which
    // leaves three for the catalogue. Trending gives 20 and 21 (7 is already queued), then popular
    // movies skips the repeated 21 and gives 22. The queue is then full at seven, so 23 and top
    // rated's 8 stay out.
    HomeStageInputs in;
    in.history = {film(7), film(8)};
    in.events = {event("e1"), event("e2"), event("e3")};
    in.channels = {channel("c1", "http://tv/1"), channel("c2", "http://tv/2"), channel("c3", "http://tv/3")};
    // The latest history item is also the first trending one; 21 is in trending and popular movies.
    setList(in.feed, HomeFeedSection::trending, {film(7), film(20), film(21)});
    setList(in.feed, HomeFeedSection::popularMovies, {film(21), film(22), film(23)});
    setList(in.feed, HomeFeedSection::topRated, {film(8)});

    // The resume entry's key has its own prefix, media_resume_, so film 7 must be recognised by
    // its item and not by comparing entry keys; otherwise media_movie_7 would follow as a second
    // entry.
    EXPECT_EQ(keys(buildDeckQueue(in)),
              (std::vector<std::string>{"media_resume_movie_7", "sports_e1", "sports_e2", "iptv_c1_http://tv/1",
                                        "media_movie_20", "media_movie_21", "media_movie_22"}));

    // Without history, events or channels the catalogue fills all seven; an item further back in
    // the history is queued like any other.
    HomeStageInputs catalogue;
    catalogue.history = {};
    // A series and a film that share id 1 are both queued, since identity is the media type
    // together with the id.
    setList(catalogue.feed, HomeFeedSection::popularTv, {film(1, "tv"), film(1, "movie")});
    setList(catalogue.feed, HomeFeedSection::anime, {film(2, "anime")});
    setList(catalogue.feed, HomeFeedSection::asianDrama, {film(3, "asian_drama")});
    // Four entries come before this list, so three places are left: 4, 5 and 6 enter, while 9 and
    // 10 are cut.
    setList(catalogue.feed, HomeFeedSection::topRated, {film(4), film(5), film(6), film(9), film(10)});
    EXPECT_EQ(keys(buildDeckQueue(catalogue)),
              (std::vector<std::string>{"media_tv_1", "media_movie_1", "media_anime_2", "media_asian_drama_3",
                                        "media_movie_4", "media_movie_5", "media_movie_6"}));
    EXPECT_TRUE(buildDeckQueue(HomeStageInputs{}).empty());
}

TEST(DeckQueue, SelectionFollowsItsKeyElseKeepsItsPosition) {
    // Puts the ids into trending alone, so the queue holds exactly those films in that order. The
    // lists passed here have at most six ids and stay below the limit of seven.
    auto queueOf = [](std::vector<int> ids) {
        HomeStageInputs in;
        std::vector<MediaItem> items;
        for (int id : ids) items.push_back(film(id));
        setList(in.feed, HomeFeedSection::trending, items);
        return buildDeckQueue(in);
    };
    DeckQueue deck;
    // An empty queue reports index 0 without a key, so index 0 alone doesn't prove that an entry
    // exists.
    deck.sync({});
    EXPECT_EQ(deck.selectedIndex(), 0);
    EXPECT_FALSE(deck.selectedKey());

    deck.sync(queueOf({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(deck.selectedKey(), "media_movie_1");
    // select returns true just when the selection changes. Index 6 is one past the end of the six
    // entries, and neither refused call moves the selection.
    EXPECT_FALSE(deck.select(0)) << "already selected";
    EXPECT_FALSE(deck.select(6)) << "outside the queue";
    EXPECT_TRUE(deck.select(4));

    deck.sync(queueOf({1, 5, 2, 3, 4, 6}));  // the selected entry moves from 4 to 1
    EXPECT_EQ(deck.selectedIndex(), 1);
    EXPECT_EQ(deck.selectedKey(), "media_movie_5");

    // Index 4 now holds film 4, because the previous sync reordered the queue. The next list lacks
    // film 4, so the index stays at 4, where film 7 stands.
    EXPECT_TRUE(deck.select(4));
    deck.sync(queueOf({1, 2, 3, 6, 7, 8}));  // dropped: position 4 stays, with what is there
    EXPECT_EQ(deck.selectedIndex(), 4);
    EXPECT_EQ(deck.selectedKey(), "media_movie_7");

    // Film 7 is gone and index 4 lies beyond the two entries, so the index is clamped to 1.
    deck.sync(queueOf({1, 2}));  // shrunk: the last index
    EXPECT_EQ(deck.selectedIndex(), 1);
    EXPECT_EQ(deck.selectedKey(), "media_movie_2");
    deck.sync({});
    EXPECT_EQ(deck.selectedIndex(), 0);
    EXPECT_FALSE(deck.selectedKey());
}

TEST(DeckStageModel, ANewEventListWithTheSameEventsKeepsTheSelectionAndTheRows) {
    DeckStageModel model;
    HomeStageInputs in;
    in.events = {event("e1"), event("e2")};
    setList(in.feed, HomeFeedSection::trending, {film(1), film(2)});
    // The first inputs give the rows e1, e2, film 1 and film 2, so the select(1) that follows
    // picks e2. The signal counters are connected after that and count changes to an already
    // filled model.
    model.setInputs(in);
    ASSERT_TRUE(model.select(1));
    int inserted = 0, removed = 0;
    QObject::connect(model.queue(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(model.queue(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });

    in.events = {event("e1"), event("e2")};  // a new list of the same events
    // The events are new objects with equal ids. Rows are matched by key, so the list model must
    // send no insert or remove signal, which would make a view rebuild its delegates.
    model.setInputs(in, false);
    EXPECT_EQ(model.selectedKey(), "sports_e2");
    EXPECT_EQ(model.selected().value("title").toString(), "Event e2");
    EXPECT_EQ(inserted + removed, 0) << "no row is made again";

    // e0 comes in front: only e0 and e1 enter, so e2 leaves and index 1 (now e1) is selected.
    in.events = {event("e0"), event("e1"), event("e2")};
    model.setInputs(in, false);
    EXPECT_EQ(model.queue()->keys(), (QStringList{"sports_e0", "sports_e1", "media_movie_1", "media_movie_2"}));
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_EQ(model.selectedKey(), "sports_e1");
    // Going from e1, e2 to e0, e1 costs one insertion and one removal; e1 and both films keep
    // their rows. A reset or a full refill would give other counts.
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 1);
}

TEST(DeckEntryView, TextsOfEachEntryKind) {
    // A resumed series with no rating and an empty overview: the score falls back to the year with
    // the label VOD, and the synopsis to the fixed sentence for the language.
    DeckQueueEntry resume;
    resume.item = film(7, "tv");
    resume.item.voteAverage = 0;
    resume.item.releaseDate = "2019-04-01";
    resume.item.overview = "";
    resume.isResume = true;
    DeckEntryView v = deckEntryView(resume, "en", 0.42);
    EXPECT_EQ(v.subtitle, "RESUME · SERIES · 42%");
    EXPECT_EQ(v.trailing, "RESUME");
    EXPECT_EQ(v.synopsis, "No overview available.");
    // Paired fields are joined with a separator so that one comparison checks both and a failure
    // prints both.
    EXPECT_EQ(v.scoreValue + "/" + v.scoreLabel, "2019/VOD");
    EXPECT_EQ(v.badgeLeft + "|" + v.badgeRight, "RESUME · HD · READY|SERIES · 2019");
    // Progress is shown as a percentage with a floor: 0.42 reads 42%, but 0.01 reads 5% and not
    // 1%. With no progress value the percentage is left out altogether.
    EXPECT_EQ(deckEntryView(resume, "en", 0.01).subtitle, "RESUME · SERIES · 5%");
    EXPECT_EQ(deckEntryView(resume, "en", std::nullopt).subtitle, "RESUME · SERIES");

    // A film without rating, year and artwork.
    DeckQueueEntry bare;
    bare.item = item(3, "movie", "Bare");
    // With neither rating nor year the word FILM stands in for both the score and the trailing
    // text. The synopsis sentence follows the language, while FILM and VOD stay the same in
    // Vietnamese.
    v = deckEntryView(bare, "vi", std::nullopt);
    EXPECT_EQ(v.scoreValue + "/" + v.scoreLabel, "FILM/VOD");
    EXPECT_EQ(v.trailing + "|" + v.trailingRole, "FILM|muted");
    EXPECT_EQ(v.artUrl, "");
    EXPECT_EQ(v.fallbackLabel + "|" + v.fallbackTitle, "FILM|Bare");
    EXPECT_EQ(v.synopsis, "Không có tóm tắt nội dung.");

    DeckQueueEntry sports;
    sports.kind = DeckQueueEntry::Kind::sports;
    sports.event = event("e1");
    // The accented letter checks that upper-casing handles more than ASCII: é must become É. The
    // synopsis keeps the league as written.
    sports.event.league = "Liga é";
    sports.event.sources = {SportsStreamSource{}};
    v = deckEntryView(sports, "en", std::nullopt);
    EXPECT_EQ(v.subtitle, "● LIVE SPORTS · LIGA É");
    EXPECT_EQ(v.synopsis, "Liga é · Football · 1 stream");
    EXPECT_EQ(v.badgeRight, "LIGA É");
    // The stream count picks the singular for one source and the plural for three. With no sources
    // the text becomes Watch Live, and with no league the category takes the league's place.
    sports.event.sources.resize(3);
    EXPECT_EQ(deckEntryView(sports, "en", std::nullopt).synopsis, "Liga é · Football · 3 streams");
    sports.event.sources.clear();
    sports.event.league.reset();
    v = deckEntryView(sports, "en", std::nullopt);
    EXPECT_EQ(v.synopsis, "Football · Watch Live");
    EXPECT_EQ(v.badgeRight, "FOOTBALL");
    sports.event.thumbnailUrl = "file:///etc/passwd";
    EXPECT_EQ(deckEntryView(sports, "en", std::nullopt).artUrl, "") << "only http(s) artwork loads";

    DeckQueueEntry iptv;
    iptv.kind = DeckQueueEntry::Kind::iptv;
    iptv.channel = channel("c1", "http://tv/1");
    // Without a channel number the group fills the subtitle and the score reads ON AIR. Once
    // number 12 is set, CH 12 takes the subtitle and the right badge, 12 becomes the score, and
    // the group moves to the synopsis.
    iptv.channel.group = "News";
    v = deckEntryView(iptv, "en", std::nullopt);
    EXPECT_EQ(v.subtitle, "IPTV · NEWS");
    EXPECT_EQ(v.scoreValue, "ON AIR");
    EXPECT_EQ(v.trailing, "IPTV");
    iptv.channel.channelNumber = "12";
    v = deckEntryView(iptv, "en", std::nullopt);
    EXPECT_EQ(v.subtitle + "|" + v.synopsis + "|" + v.scoreValue + "|" + v.badgeRight, "IPTV · CH 12|CH 12 · News|12|CH 12");
}

}  // namespace
}  // namespace zelvik::app::testing
