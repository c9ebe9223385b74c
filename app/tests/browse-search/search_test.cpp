// The search holder against the TMDB stand-in: the debounce, blank queries, Enter, stale
// answers, failures, and the holder the provider makes from the settings.
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/search/providers/search_model.hpp"
#include "features/search/providers/search_provider.hpp"

#include "browse_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::Reply;

namespace {

class Search : public BrowseContainerTest {
protected:
    std::unique_ptr<SearchNotifier> holder;

    // The base comes first because it provides the container that makes the holder; TearDown()
    // goes the other way round, so the holder is gone before the container is taken down.
    void SetUp() override {
        BrowseContainerTest::SetUp();
        holder = container->search().make();
    }
    void TearDown() override {
        holder.reset();
        BrowseContainerTest::TearDown();
    }
    const SearchState& state() const { return holder->state(); }
    std::vector<zelvik::testkit::RecordedRequest> searches() const { return tmdb.requests("/search/multi"); }
    // Gives the decoded query text of the i-th logged search, or an empty string if there are
    // fewer. In a target without a question mark, npos + 1 wraps to 0 and the whole target is
    // parsed.
    std::string queryOf(std::size_t i) const {
        const auto log = searches();
        if (i >= log.size()) return {};
        const auto question = log[i].target.find('?');
        return QUrlQuery(QString::fromStdString(log[i].target.substr(question + 1)))
            .queryItemValue("query", QUrl::FullyDecoded)
            .toStdString();
    }
};

}  // namespace

TEST_F(Search, KeystrokesWithinTheDebounceSendOneSearch) {
    holder->onQueryChanged("T");
    EXPECT_TRUE(state().isLoading) << "a pending search shows as loading";
    EXPECT_EQ(state().query, "T");
    // Follows the first keystroke with no wait, so "T" must never go out by itself.
    holder->onQueryChanged("Ti");
    ASSERT_TRUE(waitUntil([&] { return !state().isLoading; }));
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_EQ(queryOf(0), "Ti");
    EXPECT_FALSE(state().results->empty());
    EXPECT_EQ(state().query, "Ti");

    holder->onQueryChanged("   ");
    // Blank input takes effect within the call: loading ends, and the query and results are
    // emptied without waiting for the debounce.
    EXPECT_FALSE(state().isLoading);
    EXPECT_TRUE(state().query.empty());
    EXPECT_TRUE(state().results->empty());
    settle(600);
    EXPECT_EQ(searches().size(), 1u) << "a blank query is never sent";
}

TEST_F(Search, EnterSearchesAtOnceAndDropsThePendingDebounce) {
    // Leaves a debounced search for the same text pending. If executeSearch() did not drop it, a
    // second request would turn up during the settle() below.
    holder->onQueryChanged("Tide");
    run(holder->executeSearch("Tide"));
    EXPECT_FALSE(state().isLoading);
    EXPECT_EQ(searches().size(), 1u);
    settle(600);
    EXPECT_EQ(searches().size(), 1u);

    run(holder->executeSearch("  "));
    EXPECT_TRUE(state().query.empty()) << "a blank submission clears";
    EXPECT_TRUE(state().results->empty());
    EXPECT_EQ(searches().size(), 1u);
}

TEST_F(Search, OnlyTheLatestQueryPublishes) {
    tmdb.script("/search/multi", {{0, std::chrono::milliseconds(500)}});
    // The task is kept but not run to its end, so the next query arrives while this request is
    // still open.
    auto slow = holder->executeSearch("Tide");
    holder->onQueryChanged("zzzz-nothing");
    // The stand-in logs a request once answered: the dropped one never is.
    ASSERT_TRUE(waitUntil([&] { return !searches().empty() && !state().isLoading; }, 20000));
    EXPECT_EQ(state().query, "zzzz-nothing");
    EXPECT_TRUE(state().results->empty());
    settle(600);  // the slow answer would land now
    EXPECT_TRUE(state().results->empty());
    EXPECT_FALSE(state().error) << "a cancelled search reports nothing";
}

TEST_F(Search, AFailedSearchKeepsTheResultsBeforeAndRecordsItsText) {
    run(holder->executeSearch("Tide"));
    const std::size_t found = state().results->size();
    // With no results at first, the size comparison after the failure would hold even if the list
    // had been cleared.
    ASSERT_GT(found, 0u);
    tmdb.fail("/search/multi", 404, 1);
    run(holder->executeSearch("Tidewater"));
    EXPECT_FALSE(state().isLoading);
    ASSERT_TRUE(state().error);
    EXPECT_EQ(state().results->size(), found);
    // The query moves on to the failed text although the results are still those of "Tide".
    EXPECT_EQ(state().query, "Tidewater");
}

TEST_F(Search, TheProviderTakesTheScopeFromTheSettingsAndTheModelStoresANewOne) {
    run(container->settings().setSearchScope(SearchScope::anime));
    EXPECT_EQ(container->search().make()->state().scope, SearchScope::anime);

    SearchModel model;
    model.setProvider(&container->search());
    // In QML the engine calls this once the properties are set; here the test does, so the
    // provider has to be set before it.
    model.componentComplete();
    EXPECT_EQ(model.scope(), "anime");
    model.changeQuery("Tide");
    model.selectScope("moviesAndTv");
    // Read without a wait: choosing a scope must reach the settings within the call.
    EXPECT_EQ(container->settings().settings().searchScope, SearchScope::moviesAndTv);
    EXPECT_EQ(model.scope(), "moviesAndTv");
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    EXPECT_GT(model.results()->count(), 0) << "the query is searched again in the new scope";
    const int serial = model.holderSerial();
    run(container->settings().setLocaleCode("zh"));
    EXPECT_EQ(model.holderSerial(), serial + 1) << "a new TMDB service gives the page a new holder";
    // The typed text belongs to the holder, so it is gone with the old one.
    EXPECT_EQ(model.query(), "");
}
