// The sign-in pages' device-code flows against the account server's stand-in, on a clock the
// tests move: poll periods, no overlapping polls, expiry by lifetime and by the server's answer,
// success only with a signed-in account, e-mail sign-in, and answers that arrive too late.
#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_auth_service.hpp"
#include "core/async/ui_clock.hpp"
#include "core/platform/platform_services.hpp"
#include "features/auth/providers/device_code_model.hpp"

#include "account-sync-updater/account_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// The signals a model sent: succeeded's "announce" flags, and the expiry notices.
struct Seen {
    std::vector<bool> succeeded;
    std::vector<QString> expired;
    explicit Seen(DeviceCodeModel* model) {
        QObject::connect(model, &DeviceCodeModel::succeeded, [this](bool announce) { succeeded.push_back(announce); });
        QObject::connect(model, &DeviceCodeModel::codeExpired, [this](const QString& n) { expired.push_back(n); });
    }
};

// Lets the event loop run for `ms` of real time (answers the stand-in holds back).
void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    waitUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

class SignInFlow : public AccountTest {
protected:
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    std::unique_ptr<AuthNotifier> account;
    std::unique_ptr<AnilistAuthService> anilistService;
    std::unique_ptr<AnilistAuthNotifier> anilist;
    std::unique_ptr<AuthProviders> providers;

    void SetUp() override {
        AccountTest::SetUp();
        account = std::make_unique<AuthNotifier>(*auth, nullptr, [](AuthUser) -> QCoro::Task<bool> { co_return true; });
        ASSERT_TRUE(waitUntil([&] { return !account->isLoading(); }));
        anilistService = std::make_unique<AnilistAuthService>(*storage, *auth, quickClient());
        anilist = std::make_unique<AnilistAuthNotifier>(
            *anilistService, [this] { return account->state(); }, nullptr,
            [](AniListViewer) -> QCoro::Task<bool> { co_return true; });
        ASSERT_TRUE(waitUntil([&] { return !anilist->isLoading(); }));
        providers = std::make_unique<AuthProviders>(auth.get(), account.get(), anilist.get(), clock);
    }
    void TearDown() override {
        providers.reset();
        anilist.reset();
        anilistService.reset();
        account.reset();
        AccountTest::TearDown();
    }

    DeviceCodeModel* current = nullptr;  // the last page opened

    template <typename Model>
    std::unique_ptr<Model> open() {
        auto model = std::make_unique<Model>();
        model->setProviders(providers.get());
        EXPECT_TRUE(waitUntil([&] { return !model->loading(); }));
        current = model.get();
        return model;
    }
    // Until the page's poll has its answer (or the page has gone).
    void settle() {
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return !current || !current->polling(); }));
        QCoreApplication::processEvents();
    }
    // The device codes the polls of `path` sent, in order.
    std::vector<std::string> polled(const char* path, const char* field) const {
        std::vector<std::string> codes;
        for (const auto& r : server.requests(path)) codes.push_back(json::value_to<std::string>(json::parse(r.body).at(field)));
        return codes;
    }
    std::vector<std::string> tokenPolls() const { return polled("/api/auth/device/token", "device_code"); }
    // Moves the clock and lets the polls it started be answered.
    void step(std::chrono::milliseconds by, std::size_t expectedPolls) {
        clock->advance(by);
        EXPECT_TRUE(waitUntil([&] { return tokenPolls().size() >= expectedPolls; })) << expectedPolls;
        settle();
    }
};

TEST(DeviceUserCode, Display) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABCD-1234", "ABCD - 1234"}, {" AB-CD-12-34 ", "ABCD - 1234"}, {"ABC123", "ABC123"}, {"ZLVK-12", "ZLVK12"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formatDeviceUserCode(in), out) << in;
}

// The server's interval sets the period (none and 0: 3 s); the first poll comes one period in.
TEST_F(SignInFlow, PollPeriodFollowsTheServersInterval) {
    const std::pair<std::optional<int>, int> cases[] = {{std::nullopt, 3000}, {0, 3000}, {5, 5000}};
    for (const auto& [interval, periodMs] : cases) {
        server.set_device_interval(interval);
        server.origin().clear_log();
        auto model = open<AccountSignInModel>();
        EXPECT_EQ(model->pollPeriodMs(), periodMs);
        step(std::chrono::milliseconds(periodMs - 1), 0);
        EXPECT_TRUE(tokenPolls().empty());
        step(1ms, 1);
        step(std::chrono::milliseconds(periodMs), 2);
        EXPECT_EQ(tokenPolls().size(), 2u);
        model.reset();
        current = nullptr;
        clock->advance(std::chrono::milliseconds(periodMs * 3));
        QCoreApplication::processEvents();
        EXPECT_EQ(tokenPolls().size(), 2u) << "a closed page polls no more";
    }
}

TEST_F(SignInFlow, ASlowPollIsNotOverlapped) {
    server.set_device_interval(1);
    server.set_device_token_delay(400ms);
    auto model = open<AccountSignInModel>();
    clock->advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return tokenPolls().size() == 1; }));
    // Its answer is still on the way: these ticks are skipped.
    clock->advance(1000ms);
    clock->advance(1000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(tokenPolls().size(), 1u);
    settle();  // the slow answer arrives
    step(1000ms, 2);
    EXPECT_EQ(tokenPolls().size(), 2u);
}

// Approval signs in: the account holds the user and the token, and the page is told to pop.
TEST_F(SignInFlow, ApprovalSucceedsOnlyWithASignedInAccount) {
    auto model = open<AccountSignInModel>();
    Seen seen(model.get());
    EXPECT_EQ(model->userCode(), "ZLVK - 0001");
    server.approve_device("ZLVK-0001", ada.email);
    step(5000ms, 1);
    ASSERT_TRUE(waitUntil([&] { return seen.succeeded.size() == 1; }));
    EXPECT_TRUE(seen.succeeded.at(0));
    EXPECT_TRUE(account->isSignedIn());
    step(20000ms, 1);
    EXPECT_EQ(tokenPolls().size(), 1u);

    // Approved, but the session check refuses the token: the error and Retry, no success.
    run(account->signOut());
    auto second = open<AccountSignInModel>();
    Seen secondSeen(second.get());
    server.approve_device("ZLVK-0002", ada.email);
    server.fail_next("/api/auth/get-session", 401, R"({"error":"Unauthorized"})");
    clock->advance(5000ms);
    ASSERT_TRUE(waitUntil([&] { return !second->error().isEmpty(); }));
    EXPECT_TRUE(secondSeen.succeeded.empty());
    EXPECT_FALSE(account->isSignedIn());
    EXPECT_FALSE(second->hasCode());
    const auto stateError = account->state().error;
    EXPECT_EQ(second->error(), stateError ? QString::fromStdString(*stateError)
                                          : QString::fromLatin1(AccountSignInModel::kSignInFailed));
    second->retry();
    ASSERT_TRUE(waitUntil([&] { return second->hasCode(); }));
    EXPECT_EQ(second->userCode(), "ZLVK - 0003");
}

// A code's lifetime running out, or the server's "expired_token", brings a new code with the
// notice; the old code is polled no more, and an answer for it that comes late is dropped.
TEST_F(SignInFlow, AnExpiredCodeIsReplaced) {
    server.set_device_expires_in(12);
    auto model = open<AccountSignInModel>();
    Seen seen(model.get());
    step(5000ms, 1);
    step(5000ms, 2);
    clock->advance(2000ms);
    ASSERT_TRUE(waitUntil([&] { return model->hasCode() && model->userCode() == "ZLVK - 0002"; }));
    EXPECT_EQ(seen.expired.size(), 1u);
    EXPECT_EQ(model->notice(), "Code expired — generating a new one");
    step(5000ms, 3);
    EXPECT_EQ(tokenPolls(), (std::vector<std::string>{"dev-1", "dev-1", "dev-2"}));

    server.expire_device("ZLVK-0002");
    step(5000ms, 4);
    ASSERT_TRUE(waitUntil([&] { return model->userCode() == "ZLVK - 0003"; }));
    EXPECT_EQ(seen.expired.size(), 2u);
    EXPECT_EQ(model->notice(), "Code expired — generating a new one");
    // The third code outlives the 12 s lifetime of the second's timer: that timer went with it.
    step(5000ms, 5);
    step(5000ms, 6);
    EXPECT_EQ(tokenPolls().back(), "dev-3");
    EXPECT_EQ(seen.expired.size(), 2u);
    // Retry drops the notice.
    server.set_device_expires_in(std::nullopt);
    model->retry();
    ASSERT_TRUE(waitUntil([&] { return model->userCode() == "ZLVK - 0004"; }));
    EXPECT_TRUE(model->notice().isEmpty());
}

TEST_F(SignInFlow, CodeRequestFailureOffersRetry) {
    server.fail_next("/api/auth/device/code", 400, R"({"error":"invalid_client"})");
    auto model = open<AccountSignInModel>();
    EXPECT_FALSE(model->hasCode());
    EXPECT_EQ(model->error(), "Failed to generate sign-in code. Please check server connection.");
    model->setLocale("vi");
    EXPECT_EQ(model->texts().value("codeError").toString(),
              QString::fromUtf8("Không thể tạo mã đăng nhập. Vui lòng kiểm tra kết nối máy chủ."));
    clock->advance(30000ms);
    EXPECT_TRUE(tokenPolls().empty());
    model->retry();
    ASSERT_TRUE(waitUntil([&] { return model->hasCode(); }));
    EXPECT_TRUE(model->error().isEmpty());
}

TEST_F(SignInFlow, EmailSignIn) {
    auto model = open<AccountSignInModel>();
    Seen seen(model.get());
    // Blanks send nothing.
    for (const auto& [email, password] : {std::pair{"   ", "analytical"}, std::pair{"ada@example.com", ""}}) {
        model->signInWithEmail(email, password);
        EXPECT_EQ(model->emailError(), QString::fromLatin1(AccountSignInModel::kMissingFields));
        EXPECT_FALSE(model->signingIn());
    }
    EXPECT_TRUE(server.requests("/api/auth/sign-in/email").empty());

    model->signInWithEmail("ada@example.com", "wrong");
    EXPECT_TRUE(model->signingIn());
    model->signInWithEmail("ada@example.com", "analytical");  // one at a time: ignored
    ASSERT_TRUE(waitUntil([&] { return !model->signingIn(); }));
    EXPECT_EQ(server.requests("/api/auth/sign-in/email").size(), 1u);
    EXPECT_EQ(model->emailError(), QString::fromStdString(account->state().error.value_or("")));
    EXPECT_FALSE(model->emailError().isEmpty());
    EXPECT_TRUE(seen.succeeded.empty());

    model->signInWithEmail("  ada@example.com ", "analytical");
    ASSERT_TRUE(waitUntil([&] { return seen.succeeded.size() == 1; }));
    EXPECT_FALSE(seen.succeeded.at(0));  // no device snack bar
    EXPECT_EQ(json::parse(server.requests("/api/auth/sign-in/email").back().body).at("email"), "ada@example.com");
    // The device flow stops with it.
    const std::size_t polls = tokenPolls().size();
    clock->advance(30000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(tokenPolls().size(), polls);
}

class AnilistLinkFlow : public SignInFlow {
protected:
    std::vector<std::string> linkPolls() const { return polled("/api/anilist/device/poll", "deviceCode"); }
    void stepLink(std::chrono::milliseconds by, std::size_t expected) {
        clock->advance(by);
        EXPECT_TRUE(waitUntil([&] { return linkPolls().size() >= expected; })) << expected;
        settle();
    }
};

TEST_F(AnilistLinkFlow, PeriodIsAtLeastTwoSeconds) {
    const std::pair<std::optional<int>, int> cases[] = {{1, 2000}, {std::nullopt, 3000}, {5, 5000}};
    for (const auto& [interval, periodMs] : cases) {
        server.set_device_interval(interval);
        auto model = open<AnilistLinkModel>();
        EXPECT_EQ(model->pollPeriodMs(), periodMs);
    }
    server.set_device_interval(1);
    server.origin().clear_log();
    auto model = open<AnilistLinkModel>();
    stepLink(1999ms, 0);
    EXPECT_TRUE(linkPolls().empty());
    stepLink(1ms, 1);
    EXPECT_TRUE(model->userCode().startsWith("ANI-")) << model->userCode().toStdString();  // as given
}

TEST_F(AnilistLinkFlow, ExpiryRestartsWithTheNoticeAndApprovalLinks) {
    auto model = open<AnilistLinkModel>();
    Seen seen(model.get());
    const QString first = model->userCode();
    server.expire_anilist_device("anilist-dev-" + first.mid(4).toStdString());
    stepLink(5000ms, 1);
    ASSERT_TRUE(waitUntil([&] { return model->hasCode() && model->userCode() != first; }));
    EXPECT_EQ(seen.expired.size(), 1u);
    EXPECT_EQ(model->notice(), "Code expired — generating a new one");
    model->setLocale("zh");
    EXPECT_EQ(model->texts().value("codePrefix").toString(), QString::fromUtf8("代码："));

    server.link_anilist_device("anilist-dev-" + model->userCode().mid(4).toStdString(),
                               R"({"accessToken":"ani-token","viewer":{"id":77,"name":"Mika","avatarUrl":null}})");
    stepLink(5000ms, 2);
    ASSERT_TRUE(waitUntil([&] { return seen.succeeded.size() == 1; }));
    EXPECT_TRUE(anilist->linked());
    EXPECT_EQ(anilist->viewerName(), "Mika");
    EXPECT_EQ(linkPolls(), (std::vector<std::string>{"anilist-dev-" + first.mid(4).toStdString(),
                                                     "anilist-dev-" + model->userCode().mid(4).toStdString()}));
}

// Cancel while a code is being asked for: its late answer starts nothing.
TEST_F(AnilistLinkFlow, ALateAnswerAfterCancelIsIgnored) {
    auto model = std::make_unique<AnilistLinkModel>();
    model->setProviders(providers.get());
    EXPECT_TRUE(model->loading());
    model->dispose();
    ASSERT_TRUE(waitUntil([&] { return server.requests("/api/anilist/device/start").size() == 1; }));
    spin(200);
    EXPECT_FALSE(model->hasCode());
    EXPECT_EQ(clock->pending(), 0u);
    clock->advance(30000ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(linkPolls().empty());
}

}  // namespace
