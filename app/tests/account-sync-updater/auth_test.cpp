// Account sign-in against the account server's stand-in: session, e-mail, device code, sign-out,
// and sign-in links, which are checked with the server and adopted only when confirmed.
#include "core/auth/auth_config.hpp"

#include "account_fixture.hpp"

#include <QUrl>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

TEST(AuthConfigTest, SanitizeUrlTrimsAndDropsTrailingSlashes) {
    // Blanks have to go before slashes: in the first case the two slashes are at the end only once
    // the blanks behind them are cut. A text of blanks and one slash comes down to nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"  https://a.example//  ", "https://a.example"},
        {"https://a.example/api/", "https://a.example/api"},
        {"https://a.example", "https://a.example"},
        {" / ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(AuthConfig::sanitizeUrl(in), out) << in;
}

TEST(AuthUserTest, MapFormTextsAndEquality) {
    // The server may send the id as a number: 42 is kept as the text "42" and written back as a
    // string. A null image becomes an empty optional and is written as null again.
    const AuthUser user = AuthUser::fromMap(json::parse(R"({"id":42,"name":"A","email":"a@x","image":null})").as_object());
    EXPECT_EQ(user.id, "42");
    EXPECT_EQ(user.image, std::nullopt);
    EXPECT_EQ(json::serialize(user.toMap()), R"({"id":"42","name":"A","email":"a@x","image":null})");
    // A map without any fields gives empty texts instead of throwing.
    EXPECT_EQ(AuthUser::fromMap({}).email, "");
    // One user: id and e-mail, whatever the name.
    EXPECT_EQ((AuthUser{"1", "A", "a@x", {}}), (AuthUser{"1", "B", "a@x", "img"}));
    EXPECT_NE((AuthUser{"1", "A", "a@x", {}}), (AuthUser{"1", "A", "b@x", {}}));
    // Users that compare equal must hash alike, or an unordered container would hold the same
    // account twice.
    EXPECT_EQ(AuthUserHash()(AuthUser{"1", "A", "a@x", {}}), AuthUserHash()(AuthUser{"1", "B", "a@x", "i"}));
}

using AuthServiceTest = AccountTest;

TEST_F(AuthServiceTest, SessionWithoutTokenSendsNothing) {
    // Without a token the answer is known locally, so the guest state must come back without a
    // request reaching the server.
    const AuthState state = run(auth->getSession());
    EXPECT_TRUE(state.isGuest());
    EXPECT_FALSE(state.token);
    EXPECT_TRUE(server.requests("/api/auth/get-session").empty());
}

TEST_F(AuthServiceTest, SessionStoresTheUserAndA401SignsOut) {
    run(auth->saveToken(adaToken));
    AuthState state = run(auth->getSession());
    ASSERT_TRUE(state.isSignedIn());
    EXPECT_EQ(state.user->name, "Ada Lovelace");
    EXPECT_EQ(server.requests("/api/auth/get-session").at(0).header("Authorization"), "Bearer " + adaToken);
    ASSERT_TRUE(storage->getAuthUser());
    EXPECT_EQ(json::serialize(*storage->getAuthUser()),
              R"({"id":"u-1","name":"Ada Lovelace","email":"ada@example.com","image":null})");

    // From here the server answers 401. That reply ends the session, unlike the failures in the
    // next test, which keep it.
    server.revoke_token(adaToken);
    state = run(auth->getSession());
    EXPECT_TRUE(state.isGuest());
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAuthUser());
    // Looks at the credential store itself, so a token that is merely no longer reported would
    // still be noticed.
    EXPECT_TRUE(credentials->entries.empty());
}

// Offline or a failing server: the last known user stays signed in.
TEST_F(AuthServiceTest, ServerFailuresKeepTheStoredUser) {
    run(auth->saveToken(adaToken));
    // One good check first, so that a stored user exists for the failures below to fall back on.
    run(auth->getSession());
    // `script` sets up the server's next answers and `requests` is how many calls one session
    // check may make. For 503 that is three, one call and two repeats, which use up exactly the
    // three scripted failures and leave none for the next case.
    struct Case {
        const char* name;
        std::function<void()> script;
        std::size_t requests;
    } cases[] = {
        {"503 three times", [&] { for (int i = 0; i < 3; ++i) server.fail_next("/api/auth/get-session", 503); }, 3},
        // A connection dropped after the request went out is not repeated.
        {"dropped", [&] { server.drop_next("/api/auth/get-session"); }, 1},
        {"200 without user", [&] { server.fail_next("/api/auth/get-session", 200, "{\"session\":null}"); }, 1},
        {"429 is an answer, not repeated", [&] { server.fail_next("/api/auth/get-session", 429); }, 1},
    };
    for (auto& c : cases) {
        // Empties the request log so that each case counts from zero.
        server.origin().clear_log();
        c.script();
        const AuthState state = run(auth->getSession());
        EXPECT_TRUE(state.isSignedIn()) << c.name;
        EXPECT_EQ(state.token, adaToken) << c.name;
        EXPECT_EQ(server.requests("/api/auth/get-session").size(), c.requests) << c.name;
    }
    // No network at all.
    pointAt("http://127.0.0.1:9");
    EXPECT_TRUE(run(auth->getSession()).isSignedIn());
}

TEST_F(AuthServiceTest, RequestsGoToTheSanitisedAddressReadForEachRequest) {
    // The address changes after the service was built, so success shows that it is read again for
    // each request and not kept from construction.
    pointAt(" " + server.base_url() + "// ");
    run(auth->saveToken(adaToken));
    EXPECT_TRUE(run(auth->getSession()).isSignedIn());
    // The stored address ends in two slashes; joined on unsanitised, the target would begin with
    // extra slashes.
    EXPECT_EQ(server.requests("/api/auth/get-session").at(0).target, "/api/auth/get-session");
}

TEST_F(AuthServiceTest, EmailSignIn) {
    AuthState state = run(auth->signInWithEmail("  ada@example.com ", "analytical"));
    ASSERT_TRUE(state.isSignedIn());
    // The blanks around the typed address must be gone in what is sent.
    EXPECT_EQ(json::parse(server.requests("/api/auth/sign-in/email").at(0).body).at("email"), "ada@example.com");
    EXPECT_TRUE(server.token_valid(*storedToken()));
    EXPECT_TRUE(storage->getAuthUser());
    // The token never goes to the settings box.
    EXPECT_FALSE(storage->settingsListenable()->contains(std::string("auth_token")));

    // The error shown is the body's "message", else its "error", else the fixed text when the body
    // is empty. A 200 with a user but no token also fails, as there is no session to store.
    struct Case {
        unsigned status;
        std::string body;
        std::string error;
    } cases[] = {
        {401, R"({"message":"Invalid email or password"})", "Invalid email or password"},
        {401, R"({"error":"locked"})", "locked"},
        {401, "", "Failed to sign in. Please check your credentials."},
        {200, R"({"user":{"id":"1"}})", "Failed to sign in. Please check your credentials."},
        {500, R"({"message":"boom"})", "boom"},
    };
    for (const auto& c : cases) {
        // One scripted answer per sign-in. If the 500 were repeated, the second call would reach
        // the real check with the wrong password and answer "Invalid email or password" instead of
        // "boom".
        server.fail_next("/api/auth/sign-in/email", c.status, c.body);
        state = run(auth->signInWithEmail("ada@example.com", "x"));
        EXPECT_TRUE(state.isGuest()) << c.body;
        // A failed attempt must also end the loading state, or a screen that follows it would go
        // on waiting.
        EXPECT_FALSE(state.isLoading);
        EXPECT_EQ(state.error, c.error) << c.body;
    }
    pointAt("http://127.0.0.1:9");
    // An unreachable server gets a text of its own, so the user is not told to check the
    // credentials.
    EXPECT_EQ(run(auth->signInWithEmail("ada@example.com", "analytical")).error,
              "Network error: unable to connect to auth server.");
}

TEST_F(AuthServiceTest, DeviceCodeFlow) {
    DeviceCodeResponse code = run(auth->requestDeviceCode());
    EXPECT_EQ(json::parse(server.requests("/api/auth/device/code").at(0).body).at("client_id"), "nwvuemacmvop-nr");
    EXPECT_EQ(code.interval, 5);
    // The complete address carries the user code in its query, so opening it saves typing the
    // code.
    EXPECT_EQ(code.verificationUriComplete, code.verificationUri + "?user_code=" + code.userCode);

    EXPECT_EQ(run(auth->pollDeviceToken(code.deviceCode)), std::nullopt);  // pending
    // The same device code that was pending a moment ago gives a token once the user code is
    // approved.
    server.approve_device(code.userCode, "ada@example.com");
    const auto token = run(auth->pollDeviceToken(code.deviceCode));
    ASSERT_TRUE(token);
    EXPECT_TRUE(server.token_valid(*token));
    const auto poll = json::parse(server.requests("/api/auth/device/token").back().body);
    // The grant type is the one the OAuth device flow defines for polling with a device code.
    EXPECT_EQ(poll.at("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");

    // The server now gives neither a polling interval nor a complete address. The client falls
    // back to 3 seconds, not the 5 seen above, and to the plain verification address.
    server.set_device_interval(std::nullopt);
    server.set_device_complete_uri(false);
    code = run(auth->requestDeviceCode());
    EXPECT_EQ(code.interval, 3);
    EXPECT_EQ(code.verificationUriComplete, code.verificationUri);
    EXPECT_EQ(code.expiresIn, 1800);
    // A code the server gave up on is told apart from a pending one.
    EXPECT_FALSE(run(auth->pollDeviceTokenStatus(code.deviceCode)).expired);
    server.expire_device(code.userCode);
    // Neither a pending nor an expired code has a token, so the flag is what tells a caller to
    // stop polling and ask for a new code.
    const DeviceTokenPoll expired = run(auth->pollDeviceTokenStatus(code.deviceCode));
    EXPECT_TRUE(expired.expired);
    EXPECT_FALSE(expired.token);
    server.set_device_expires_in(std::nullopt);
    // A missing lifetime stays empty; no default is put in its place, unlike the interval.
    EXPECT_FALSE(run(auth->requestDeviceCode()).expiresIn);

    // The status says success, but the body is an array where an object is expected; this must end
    // in the same kind of error as a refused request.
    server.fail_next("/api/auth/device/code", 201, "[]");
    try {
        run(auth->requestDeviceCode());
        // Without this line a call that returned normally would skip the catch block and the test
        // would pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to request TV device code");
    }
    pointAt("http://127.0.0.1:9");
    // A lost connection while polling reads like a pending code, so a short outage does not break
    // off the sign-in.
    EXPECT_EQ(run(auth->pollDeviceToken("dev-1")), std::nullopt);
}

TEST_F(AuthServiceTest, SignOutEndsTheSessionAndWithoutNetworkStillForgetsTheAccount) {
    run(auth->saveToken(adaToken));
    run(auth->getSession());
    run(auth->signOut());
    EXPECT_FALSE(server.token_valid(adaToken));
    // The request needs the token, so the token must be read before the local copy is deleted.
    EXPECT_EQ(server.requests("/api/auth/sign-out").at(0).header("Authorization"), "Bearer " + adaToken);
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAuthUser());

    // The first token ended with the sign-out above, so the second round needs a new one, and a
    // session check to store the user again.
    run(auth->saveToken(server.issue_token("ada@example.com")));
    run(auth->getSession());
    pointAt("http://127.0.0.1:9");
    run(auth->signOut());
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(storage->getAuthUser());
}

// The account holder with a stand-in for the prompt that records what it was asked.
class AuthNotifierTest : public AccountTest {
protected:
    std::shared_ptr<DeepLinkStream> links = std::make_shared<DeepLinkStream>();
    // One entry per prompt, so its size is the number of times the user was asked.
    std::vector<AuthUser> asked;
    // Read when the prompt runs, so a test can change the reply after the holder is built.
    bool answer = true;

    // Returns a holder that has finished its first session check, so a test starts from a settled
    // state. The prompt callback uses this fixture, which must outlive the holder.
    std::unique_ptr<AuthNotifier> makeNotifier() {
        auto notifier = std::make_unique<AuthNotifier>(*auth, links, [this](AuthUser user) -> QCoro::Task<bool> {
            asked.push_back(user);
            co_return answer;
        });
        EXPECT_TRUE(waitUntil([&] { return !notifier->isLoading(); }));
        QCoreApplication::processEvents();  // the link subscription's replay
        return notifier;
    }
    void deliver(const QString& link) {
        links->deliverArguments({link});
    }
};

TEST_F(AuthNotifierTest, StartsLoadingThenTakesTheSession) {
    run(auth->saveToken(adaToken));
    // Built directly, because makeNotifier would wait past the loading state this test looks at.
    // No link arrives here, so the prompt callback can stay empty.
    AuthNotifier notifier(*auth, links, {});
    EXPECT_TRUE(notifier.isLoading());
    ASSERT_TRUE(waitUntil([&] { return !notifier.isLoading(); }));
    EXPECT_TRUE(notifier.isSignedIn());
    EXPECT_EQ(notifier.userEmail(), "ada@example.com");
}

TEST_F(AuthNotifierTest, SignInAndSignOut) {
    auto notifier = makeNotifier();
    std::vector<std::pair<bool, bool>> transitions;
    // Each pair is signed-in before and after one change, so (false, true) marks a sign-in.
    QObject::connect(notifier.get(), &AuthNotifier::stateChanged, [&](const AuthState& a, const AuthState& b) {
        transitions.emplace_back(a.isSignedIn(), b.isSignedIn());
    });
    EXPECT_FALSE(run(notifier->signInWithEmail("ada@example.com", "wrong")));
    EXPECT_EQ(notifier->error(), "Invalid email or password");
    EXPECT_TRUE(run(notifier->signInWithEmail("ada@example.com", "analytical")));
    EXPECT_TRUE(notifier->error().isEmpty());
    run(notifier->signOut());
    EXPECT_FALSE(notifier->isSignedIn());
    EXPECT_FALSE(storedToken());
    // Exactly one sign-in may be seen: neither the wrong password nor the steps between loading
    // and result may look like another.
    EXPECT_EQ(std::count(transitions.begin(), transitions.end(), std::make_pair(false, true)), 1);
}

// Any page or program can open a sign-in link: its account is named and confirmed first.
TEST_F(AuthNotifierTest, SignInLinksAreCheckedAndConfirmedBeforeUse) {
    auto notifier = makeNotifier();
    // The declined and the confirmed case use the same token, so declining a link must leave the
    // token valid on the server.
    const std::string linkToken = server.issue_token("ada@example.com");
    LogCatcher log;
    // The cases share one holder and run in order. The confirmed one comes last because the holder
    // stays signed in after it, which would upset the rows that expect a guest.
    struct Case {
        std::string name;
        QString link;
        bool answer;
        std::size_t asks;     // prompts shown
        bool signedIn;
    } cases[] = {
        {"empty token", "revoduzozede://auth?token=", true, 0, false},
        {"another host", "revoduzozede://anilist?token=" + QString::fromStdString(linkToken), true, 0, false},
        {"AniList ticket", "revoduzozede://auth/anilist?ticket=t", true, 0, false},
        {"a token the server does not know", "revoduzozede://auth?token=forged", true, 0, false},
        {"declined", "revoduzozede://auth?token=" + QString::fromStdString(linkToken), false, 1, false},
        {"confirmed", "revoduzozede://auth?token=" + QString::fromStdString(linkToken), true, 1, true},
    };
    for (const auto& c : cases) {
        asked.clear();
        answer = c.answer;
        // The server's log grows over the cases, so the count is taken before each link and
        // compared afterwards.
        const std::size_t checks = server.requests("/api/auth/get-session").size();
        run(notifier->handleLink(c.link));
        EXPECT_EQ(asked.size(), c.asks) << c.name;
        // The link holds nothing but a token, so the name in the prompt has to come from the
        // server's answer.
        if (!asked.empty()) { EXPECT_EQ(asked[0].name, "Ada Lovelace") << c.name; }
        EXPECT_EQ(notifier->isSignedIn(), c.signedIn) << c.name;
        EXPECT_EQ(storedToken().has_value(), c.signedIn) << c.name;
        // These two links must be turned down before the server is asked. The forged token is
        // different: that it is unknown shows only in the server's reply.
        if (c.name == "empty token" || c.name == "another host") {
            EXPECT_EQ(server.requests("/api/auth/get-session").size(), checks) << c.name;
        }
    }
    EXPECT_EQ(storedToken(), linkToken);
    EXPECT_TRUE(log.contains("[auth] sign-in link received: revoduzozede://auth"));
    // Tokens must not reach the log, neither accepted nor refused ones; the received line stops
    // before the query.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(linkToken), std::string::npos) << line;
        EXPECT_EQ(line.find("forged"), std::string::npos) << line;
    }
}

TEST_F(AuthNotifierTest, AStartUpLinkReachesTheHolderOnceAfterItsSessionCheck) {
    // Start-up arguments begin with the program's name, as on a command line, and the link has to
    // be found behind it.
    links->setInitialArguments({"ZelvikTV", "revoduzozede://auth?token=" + QString::fromStdString(adaToken)});
    auto notifier = makeNotifier();
    ASSERT_TRUE(waitUntil([&] { return notifier->isSignedIn(); }));
    // One prompt only: the link kept for the holder must not be handed to it a second time.
    EXPECT_EQ(asked.size(), 1u);
    // A forwarded link from a second launch.
    run(notifier->signOut());
    // Signing out ended the first token, so the forwarded link carries a new one. It goes to the
    // same holder and asks again, which makes two prompts.
    deliver("revoduzozede://auth?token=" + QString::fromStdString(server.issue_token("ada@example.com")));
    ASSERT_TRUE(waitUntil([&] { return notifier->isSignedIn(); }));
    EXPECT_EQ(asked.size(), 2u);
    // After dispose the holder must ignore links, though the stream still delivers them.
    notifier->dispose();
    run(notifier->signOut());
    deliver("revoduzozede://auth?token=" + QString::fromStdString(server.issue_token("ada@example.com")));
    QCoreApplication::processEvents();
    // The wait is meant to run out: a third prompt within its 300 limit would mean that the
    // disposed holder still listens.
    EXPECT_FALSE(waitUntil([&] { return asked.size() > 2; }, 300));
}

}  // namespace
