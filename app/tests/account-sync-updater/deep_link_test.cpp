// The link stream: earlier links reach each new listener once, then new ones; and the awaited
// prompts answer in order.
#include "core/platform/platform_services.hpp"
#include "core/widgets/modal_prompt.hpp"

#include "account_fixture.hpp"

using namespace zelvik::app;
using namespace zelvik::app::testing;

namespace {

// Links from the start-up arguments and links delivered later form one ordered history. Only
// arguments with the revoduzozede scheme enter it: the program name, the flag and the https
// address are passed over. The scheme matches in either case, and an upper-case link keeps its
// spelling.
TEST(DeepLinkStreamTest, ANewListenerGetsEarlierLinksOnceThenNewOnes) {
    DeepLinkStream stream;
    stream.setInitialArguments({"ZelvikTV", "--flag", "revoduzozede://auth?token=a", "https://other"});
    stream.deliverArguments({"ZelvikTV", "REVODUZOZEDE://auth/anilist?ticket=t"});
    // Asked after the second delivery, so the start-up link stands alone here and links delivered
    // later stay out.
    EXPECT_EQ(stream.initialLinks(), QStringList{"revoduzozede://auth?token=a"});

    QObject context;
    QStringList first, second;
    stream.listen(&context, [&](const QString& link) { first << link; });
    // Not inside listen(): the listener may still be setting up.
    EXPECT_TRUE(first.isEmpty());
    // This link arrives while the replay is still queued. It must come out once and in last place,
    // not once from the replay and again as a new link.
    stream.deliverArguments({"revoduzozede://auth?token=b"});  // before the replay ran
    QCoreApplication::processEvents();
    EXPECT_EQ(first, (QStringList{"revoduzozede://auth?token=a", "REVODUZOZEDE://auth/anilist?ticket=t",
                                  "revoduzozede://auth?token=b"}));

    // Only the new listener gets this replay. The first one stays at three links, which the count
    // of four further down confirms.
    auto connection = stream.listen(&context, [&](const QString& link) { second << link; });
    QCoreApplication::processEvents();
    EXPECT_EQ(second.size(), 3);
    QObject::disconnect(connection);
    stream.deliverArguments({"revoduzozede://auth?token=c"});
    EXPECT_EQ(first.size(), 4);
    EXPECT_EQ(second.size(), 3);

    // Only the newest links are kept for later listeners.
    for (int i = 0; i < 40; ++i) stream.deliverArguments({QString("revoduzozede://x/%1").arg(i)});
    // Four links went before these forty, 44 in all, so the test holds only while kKeptLinks is at
    // most 44.
    EXPECT_EQ(stream.earlierLinks().size(), DeepLinkStream::kKeptLinks);
    EXPECT_EQ(stream.earlierLinks().back(), "revoduzozede://x/39");
}

TEST(DeepLinkStreamTest, LoggedLinksLoseTheirQuery) {
    EXPECT_EQ(redactedLink("revoduzozede://auth?token=secret#frag"), "revoduzozede://auth");
    // The user name and password before the host go as well, since they are as secret as the
    // query.
    EXPECT_EQ(redactedLink("revoduzozede://user:pw@auth/anilist?ticket=t"), "revoduzozede://auth/anilist");
}

TEST(ModalPromptServiceTest, PromptsWaitTheirTurnAndAreAnsweredInOrder) {
    ModalPromptService prompts(nullptr);
    std::vector<std::pair<int, bool>> answers;
    // A QCoro task runs at once up to its first suspension, so both prompts are queued before any
    // answer is given. The message is taken by value to live on in the coroutine's frame.
    auto ask = [&](int n, QString message) -> QCoro::Task<> {
        auto asking = prompts.confirm({message, "OK", "Cancel"});
        answers.emplace_back(n, co_await asking);
    };
    auto first = ask(1, "one");
    auto second = ask(2, "two");
    EXPECT_TRUE(prompts.pending());
    EXPECT_EQ(prompts.message(), "one");
    prompts.answer(true);
    EXPECT_EQ(prompts.message(), "two");
    prompts.answer(false);
    EXPECT_FALSE(prompts.pending());
    prompts.answer(true);  // nothing shown: ignored
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
}

TEST(ModalPromptServiceTest, APromptStillWaitingWhenTheServiceGoesIsDeclined) {
    std::optional<bool> answer;
    {
        ModalPromptService prompts(nullptr);
        auto waiting = [&]() -> QCoro::Task<> {
            auto asking = prompts.confirm({"q", "OK", "Cancel"});
            answer = co_await asking;
        }();
    }
    // Nobody calls answer(), so the false can only come from the service's end. An optional that
    // was never set would fail this comparison.
    EXPECT_EQ(answer, false);
}

}  // namespace
