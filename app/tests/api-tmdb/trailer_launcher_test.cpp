// The platform launcher: only https addresses leave the app, and a failure answers false.
#include "core/services/trailer_launcher.hpp"

#include "storage_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zelvik::app;
using zelvik::app::testing::run;

TEST(UrlLauncherExternalLauncher, OpensHttpsOnlyAndAnswersFalseOnFailure) {
    std::vector<QUrl> asked;
    bool answer = true;
    bool throws = false;
    // The address is recorded before the callback throws or answers, so a call that fails still
    // counts in asked.
    UrlLauncherExternalLauncher launcher([&](const QUrl& url) {
        asked.push_back(url);
        if (throws) throw std::runtime_error("no handler");
        return answer;
    });
    EXPECT_TRUE(run(launcher.open(QUrl("https://www.youtube.com/watch?v=k"))));
    // These must be refused before the callback is reached. The last one has the right scheme but
    // an empty host, so the scheme alone does not decide.
    for (const char* refused : {"http://www.youtube.com/watch?v=k", "file:///etc/passwd", "javascript:alert(1)",
                                "revoduzozede://x", "https:///no-host"}) {
        EXPECT_FALSE(run(launcher.open(QUrl(refused)))) << refused;
    }
    EXPECT_EQ(asked.size(), 1u);
    answer = false;
    EXPECT_FALSE(run(launcher.open(QUrl("https://a.test/"))));
    throws = true;
    EXPECT_FALSE(run(launcher.open(QUrl("https://a.test/"))));
    // One address was opened, one answered false and one threw: 1 + 1 + 1, with none from the
    // refused list.
    EXPECT_EQ(asked.size(), 3u);
}
