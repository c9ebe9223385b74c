// A service that never answers costs one deadline, however many repeats the retry rule allows.
#include "core/api/api_client_factory.hpp"
#include "limit_stand_in.hpp"
#include "storage_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// Runs each case through a client from the factory and compares three things: whether the call
// failed, with which kind of error, and how many requests reached the origin.
TEST(SlowReplyTest, RepeatsStayInsideTheRequestsOneDeadline) {
    FakeOrigin origin;
    origin.route("/silent", stallingReply("never", 0));

    const struct {
        const char* name;
        const char* path;
        std::vector<Reply> replies;
        milliseconds deadline;
        // Empty means the call has to succeed.
        std::optional<ApiErrorKind> failure;
        std::size_t requests;
    } cases[] = {
        {"never answering: one attempt fills the deadline", "/silent", {}, milliseconds(1500),
         ApiErrorKind::receiveTimeout, 1},
        {"a repeatable status inside the deadline is still repeated", "/busy",
         {Reply::text("busy", 503), Reply::text("{}")}, milliseconds(60'000), std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "/silent" keeps the route set above; only a case with replies of its own scripts its
        // path.
        if (!c.replies.empty()) origin.script(c.path, c.replies);
        ApiClientOptions options;
        // Only the deadline can end the silent reply.
        options.connectTimeout = milliseconds(600'000);
        options.receiveTimeout = milliseconds(600'000);
        options.deadline = c.deadline;
        // The first hook returns at once, so waiting between attempts uses up none of the
        // deadline.
        options.retryHooks = RetryHooks{[](milliseconds) -> QCoro::Task<> { co_return; }, [](int) { return 0; }};
        ApiClient client = ApiClientFactory::create(options);
        try {
            run(client.get(addressOn(origin, c.path)));
            EXPECT_FALSE(c.failure);
        } catch (const ApiException& e) {
            ASSERT_TRUE(c.failure) << e.what();
            EXPECT_EQ(e.kind(), *c.failure) << e.what();
            // The error kind alone could also come from the receive timeout; the text shows that
            // the deadline ended the call.
            EXPECT_NE(std::string(e.what()).find("deadline"), std::string::npos) << e.what();
        }
        // A 503 followed by "{}" makes two requests, while the silent path must see no second one
        // after its 1.5 seconds.
        EXPECT_EQ(origin.requests(c.path).size(), c.requests);
    }
}

}  // namespace
}  // namespace zelvik::app::testing
