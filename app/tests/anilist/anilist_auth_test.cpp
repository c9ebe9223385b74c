// The AniList link through the account server's stand-in: device link, ticket exchange with
// its confirmation, the link on the device and on the account, and the deep links it takes.
#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_auth_service.hpp"
#include "core/platform/platform_services.hpp"

#include "account-sync-updater/account_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

// Shared by the ticket and device tests, which assert its token, expiry and viewer literally, so a
// changed value here must be changed in their expectations too.
const std::string kLink =
    R"({"accessToken":"ani-token","expiresAt":1750000500000,"viewer":{"id":77,"name":"Mika","avatarUrl":"https://a/m.png","scoreFormat":"POINT_100"}})";

// Builds the real service on the base fixture's storage and auth, and lets a test steer the
// notifier through plain fields. The callbacks read those fields when they are called, so a test
// can change an answer after the notifier exists.
class AniListLink : public AccountTest {
protected:
    std::unique_ptr<AnilistAuthService> service;
    std::shared_ptr<DeepLinkStream> links = std::make_shared<DeepLinkStream>();
    bool signedIn = false;
    bool confirmAnswer = true;
    // Each viewer put to the user, in order, recorded even when the answer is no.
    std::vector<AniListViewer> asked;

    // The base goes first because the service is built from the storage and auth it dereferences
    // here.
    void SetUp() override {
        AccountTest::SetUp();
        service = std::make_unique<AnilistAuthService>(*storage, *auth, quickClient());
    }
    // The reverse order of SetUp: the service goes before the objects it was built on. A notifier
    // held in a test body is already gone by then, as the body's locals end first.
    void TearDown() override {
        service.reset();
        AccountTest::TearDown();
    }
    // A holder over the service, as the container builds it, once it has loaded.
    std::unique_ptr<AnilistAuthNotifier> makeNotifier() {
        // The viewer is taken by value so that it lives in the coroutine's own frame.
        auto confirm = [this](AniListViewer viewer) -> QCoro::Task<bool> {
            asked.push_back(viewer);
            co_return confirmAnswer;
        };
        // While signed out this returns a default state with neither user nor token, which is how
        // the notifier learns there is no account to push to.
        auto account = [this] {
            AuthState state;
            if (signedIn) {
                state.user = AuthUser{ada.id, ada.name, ada.email, std::nullopt};
                state.token = adaToken;
            }
            return state;
        };
        auto notifier = std::make_unique<AnilistAuthNotifier>(*service, account, links, confirm);
        // Loading finishes on the event loop, so tests start from a settled state. EXPECT is used
        // because ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return !notifier->isLoading(); }));
        return notifier;
    }
    // Both halves are needed: the flag feeds the notifier's account callback, while the saved
    // token is what the auth object given to the service holds.
    void signIn() {
        signedIn = true;
        run(auth->saveToken(adaToken));
    }
    // Reads storage rather than the notifier's state, so a check on it proves what was persisted.
    std::optional<std::string> storedToken() { return run(storage->getAnilistAccessToken()); }
};

}  // namespace

TEST_F(AniListLink, DevicePollsReadOnlyACompleteLink) {
    // Set before the code is requested, so that the reply lacks both optional fields and the
    // defaults show: an interval of 3, and the plain address in place of the complete one.
    server.set_device_interval(std::nullopt);
    server.set_device_complete_uri(false);
    const AniListDeviceCode code = run(service->requestDeviceCode());
    EXPECT_EQ(code.interval, 3);
    EXPECT_FALSE(code.verificationUri.empty());
    EXPECT_EQ(code.verificationUriComplete, code.verificationUri);
    EXPECT_FALSE(code.userCode.empty());

    struct Case {
        const char* name;
        std::function<void()> arrange;
        AniListDevicePollStatus expected;
    };
    // The order matters because all cases poll the same device code. Those expected to be pending
    // come before "linked", since they also check that no token is stored, and "expired" comes
    // last.
    const Case cases[] = {
        {"not linked yet", [] {}, AniListDevicePollStatus::pending},
        {"no token", [&] { server.link_anilist_device(code.deviceCode, R"({"viewer":{"id":77,"name":"Mika"}})"); },
         AniListDevicePollStatus::pending},
        {"viewer id 0", [&] { server.link_anilist_device(code.deviceCode, R"({"accessToken":"t","viewer":{"id":0}})"); },
         AniListDevicePollStatus::pending},
        {"server error", [&] { server.fail_next("/api/anilist/device/poll", 500, "{}"); }, AniListDevicePollStatus::pending},
        {"dropped", [&] { server.drop_next("/api/anilist/device/poll"); }, AniListDevicePollStatus::pending},
        {"linked", [&] { server.link_anilist_device(code.deviceCode, kLink); }, AniListDevicePollStatus::success},
        {"expired", [&] { server.expire_anilist_device(code.deviceCode); }, AniListDevicePollStatus::expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arranged directly before its own poll, because a failure or drop is set up for the next
        // request to that path.
        c.arrange();
        const AniListDevicePollResult result = run(service->pollDeviceToken(code.deviceCode));
        // Names are compared instead of enum values so that a failure prints readable words.
        EXPECT_EQ(anilistPollStatusName(result.status), anilistPollStatusName(c.expected));
        EXPECT_EQ(result.authState.has_value(), c.expected == AniListDevicePollStatus::success);
        // Limited to pending, because by the time "expired" runs the token from "linked" is
        // already stored.
        if (c.expected == AniListDevicePollStatus::pending) { EXPECT_FALSE(storedToken()); }
    }
    const json::value body = json::parse(server.requests("/api/anilist/device/poll").back().body);
    EXPECT_EQ(body, json::parse(R"({"deviceCode":")" + code.deviceCode + R"("})"));

    // The success stored the link.
    EXPECT_EQ(storedToken(), "ani-token");
    EXPECT_EQ(credentials->entries.count("anilist_access_token"), 1u) << "the token lives in the credential store";
    // The stored viewer is the payload's viewer with the top-level expiry merged in; the token is
    // left out of it.
    EXPECT_EQ(json::value(*storage->getAnilistViewer()),
              json::parse(R"({"id":77,"name":"Mika","avatarUrl":"https://a/m.png","scoreFormat":"POINT_100","expiresAt":1750000500000})"));
    EXPECT_EQ(storage->getAnilistLinkUpdatedAt(), nowMs);
    EXPECT_FALSE(storage->getAnilistUnlinkedAt());
}

TEST_F(AniListLink, AFailedDeviceStartLeavesAnError) {
    auto notifier = makeNotifier();
    server.fail_next("/api/anilist/device/start", 503, "{}");
    // The failure is reported twice, as a false result and as an error in the state. It applies to
    // one request only, so the second start gets through.
    EXPECT_FALSE(run(notifier->startDeviceLink()));
    EXPECT_EQ(notifier->state().error, "Could not start AniList device linking.");
    EXPECT_TRUE(run(notifier->startDeviceLink())) << "the next start works";
}

TEST_F(AniListLink, ATicketLinksOnlyOnceTheUserConfirmsItsAccount) {
    signIn();
    auto notifier = makeNotifier();
    std::vector<AniListAuthState> published;
    QObject::connect(notifier.get(), &AnilistAuthNotifier::stateChanged,
                     [&](const AniListAuthState&, const AniListAuthState& next) { published.push_back(next); });

    // Declined: the token is dropped, nothing stored or pushed.
    confirmAnswer = false;
    // Declining returns false like a failure but sets no error, since it is the user's choice.
    EXPECT_FALSE(run(notifier->exchangeTicket(server.issue_anilist_ticket(kLink))));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "Mika");
    EXPECT_FALSE(notifier->linked());
    EXPECT_FALSE(notifier->state().error);
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAnilistViewer());
    EXPECT_TRUE(server.requests("/api/anilist/link").empty());

    // Confirmed: stored, published and pushed to the account.
    confirmAnswer = true;
    const std::string ticket = server.issue_anilist_ticket(kLink);
    // The surrounding spaces must be trimmed: the body checked next holds the bare ticket.
    EXPECT_TRUE(run(notifier->exchangeTicket("  " + ticket + " ")));
    EXPECT_EQ(json::parse(server.requests("/api/anilist/auth/exchange").back().body),
              json::parse(R"({"ticket":")" + ticket + R"("})"));
    EXPECT_TRUE(notifier->linked());
    EXPECT_EQ(notifier->viewerName(), "Mika");
    EXPECT_EQ(notifier->state().expiresAt, 1750000500000);
    EXPECT_EQ(storedToken(), "ani-token");
    ASSERT_TRUE(server.anilist_link(adaToken));
    const json::object pushed = json::parse(*server.anilist_link(adaToken)).as_object();
    EXPECT_EQ(pushed.at("accessToken"), "ani-token");
    EXPECT_EQ(pushed.at("expiresAt"), 1750000500000);
    EXPECT_EQ(pushed.at("viewer").at("name"), "Mika");
    EXPECT_EQ(pushed.at("updatedAt"), nowMs);
    EXPECT_EQ(server.requests("/api/anilist/link").back().header("Authorization"), "Bearer " + adaToken);
    // Guards the index below, which would wrap around with fewer than two entries. The last entry
    // is the finished link and the one before it is the loading state.
    ASSERT_GE(published.size(), 2u);
    EXPECT_TRUE(published[published.size() - 2].isLoading) << "linking shows as loading";

    // A used ticket, and blank ones, fail with the link error; blank ones send nothing.
    const std::size_t exchanges = server.requests("/api/anilist/auth/exchange").size();
    EXPECT_FALSE(run(notifier->exchangeTicket(ticket)));
    EXPECT_EQ(notifier->state().error, "AniList link failed. Please try again.");
    EXPECT_TRUE(notifier->linked()) << "a failed exchange keeps the link there is";
    for (const char* blank : {"", "   "}) EXPECT_FALSE(run(notifier->exchangeTicket(blank)));
    // The one extra request is the used ticket's; the empty and all-space tickets were turned away
    // before sending.
    EXPECT_EQ(server.requests("/api/anilist/auth/exchange").size(), exchanges + 1);
    EXPECT_FALSE(notifier->isLoading());
}

TEST_F(AniListLink, WithoutAnAccountTheLinkStaysOnTheDevice) {
    auto notifier = makeNotifier();
    EXPECT_TRUE(run(notifier->exchangeTicket(server.issue_anilist_ticket(kLink))));
    EXPECT_TRUE(notifier->linked());
    EXPECT_EQ(storedToken(), "ani-token");
    run(notifier->disconnect());
    // Covers both the link and the disconnect above, neither of which may contact the account when
    // there is none.
    EXPECT_TRUE(server.requests("/api/anilist/link").empty()) << "no account: nothing sent";
    // A signed-out service call answers false unsent too.
    EXPECT_FALSE(run(service->saveRemoteLink("t", std::nullopt, std::nullopt)));
    EXPECT_FALSE(run(service->clearRemoteLink()));
    EXPECT_TRUE(server.requests("/api/anilist/link").empty());
}

TEST_F(AniListLink, DisconnectClearsTheDeviceAndTheAccount) {
    signIn();
    auto notifier = makeNotifier();
    ASSERT_TRUE(run(notifier->exchangeTicket(server.issue_anilist_ticket(kLink))));
    // Queued so that clearing it can be seen; an empty queue would pass the check below
    // regardless.
    run(storage->setAnilistScrobbleQueue({json::object{{"mediaId", 1}, {"episodeNumber", 2}}}));
    // Moves the clock past the link time, so the two timestamps below can only match if the
    // disconnect wrote them.
    nowMs += 5000;
    run(notifier->disconnect());
    EXPECT_FALSE(notifier->linked());
    EXPECT_EQ(notifier->state(), AniListAuthState::empty());
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAnilistViewer());
    EXPECT_TRUE(storage->getAnilistScrobbleQueue().empty());
    EXPECT_EQ(storage->getAnilistUnlinkedAt(), nowMs);
    EXPECT_EQ(storage->getAnilistLinkUpdatedAt(), nowMs);
    EXPECT_EQ(server.requests("/api/anilist/link").back().method, "DELETE");
    EXPECT_FALSE(server.anilist_link(adaToken));
}

TEST_F(AniListLink, AStoredLinkExpiresAtItsMillisecond) {
    run(storage->setAnilistAccessToken(std::string("stored")));
    // Expires one millisecond from now, so the link still holds at this instant and is expired
    // once the clock equals the expiry, not just after passing it.
    run(storage->setAnilistViewer(json::object{{"id", 5}, {"name", "Old"}, {"avatarUrl", nullptr}, {"expiresAt", nowMs + 1}}));
    EXPECT_TRUE(run(service->loadLocalAuth()).isLinked()) << "a millisecond before";
    run(storage->setAnilistScrobbleQueue({json::object{{"mediaId", 1}, {"episodeNumber", 2}}}));
    nowMs += 1;
    auto notifier = makeNotifier();
    EXPECT_FALSE(notifier->linked());
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAnilistViewer());
    EXPECT_TRUE(storage->getAnilistScrobbleQueue().empty());
    EXPECT_EQ(storage->getAnilistUnlinkedAt(), nowMs) << "recorded as an unlink for synchronisation";

    // No expiry: never expires on the device.
    run(storage->setAnilistAccessToken(std::string("stored")));
    run(storage->setAnilistViewer(json::object{{"id", 5}, {"name", "Old"}, {"avatarUrl", nullptr}}));
    nowMs += 10 * kDayMs * 365;
    // Judges the stored link again at the new time, ten years on, without building another
    // notifier.
    run(notifier->reloadFromStorage());
    EXPECT_TRUE(notifier->linked());
    EXPECT_EQ(notifier->state().viewer->name, "Old");
    EXPECT_FALSE(notifier->state().expiresAt);
}

TEST_F(AniListLink, OnlyAniListTicketLinksAreExchanged) {
    auto notifier = makeNotifier();
    const std::string ticket = server.issue_anilist_ticket(kLink);
    // Each link misses in one way: a trailing slash, another host, an empty ticket, another
    // scheme, or no ticket path at all. The real ticket must survive them, as it is used below.
    for (const std::string& link : {"revoduzozede://auth/anilist/?ticket=" + ticket, "revoduzozede://other/anilist?ticket=" + ticket,
                                   std::string("revoduzozede://auth/anilist?ticket="), "otherscheme://auth/anilist?ticket=" + ticket,
                                   std::string("revoduzozede://auth?token=abc")})
        links->deliverArguments({QString::fromStdString(link)});
    // The condition is never true, so the event loop runs for the whole wait and a wrongly started
    // exchange would have time to show up.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(server.requests("/api/anilist/auth/exchange").empty());

    // Created before the delivery so that it catches what is logged during the whole exchange.
    LogCatcher logs;
    links->deliverArguments({QString::fromStdString("revoduzozede://auth/anilist?ticket=" + ticket)});
    ASSERT_TRUE(waitUntil([&] { return notifier->linked(); }));
    EXPECT_EQ(asked.size(), 1u);
    // Neither the ticket nor the token it was exchanged for may reach the logs.
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(ticket), std::string::npos) << line;
        EXPECT_EQ(line.find("ani-token"), std::string::npos) << line;
    }
}
