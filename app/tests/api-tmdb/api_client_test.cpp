// The factory's clients against a scriptable origin on loopback: the retry rule, time-outs,
// redirects, header checks, query encoding and cancellation.
#include "core/api/api_client_factory.hpp"
#include "core/net/request_safety.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <algorithm>
#include <future>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>

#include <gtest/gtest.h>

using namespace zelvik::app;
using zelvik::app::testing::run;
using zelvik::testkit::FakeOrigin;
using zelvik::testkit::Reply;
using std::chrono::milliseconds;

namespace {

// Takes the place of the real back-off delay: it notes the requested time and finishes at once, so
// retries run back to back. Both arguments are taken by value, which keeps the log alive in the
// coroutine frame.
QCoro::Task<> recordWait(std::shared_ptr<std::vector<milliseconds>> log, milliseconds delay) {
    log->push_back(delay);
    co_return;
}

// Collects the delays a client asks for between attempts. The log sits behind a shared pointer
// because the hooks are moved into the client and write to it from there, while the test reads it
// through this object.
struct Waits {
    std::shared_ptr<std::vector<milliseconds>> log = std::make_shared<std::vector<milliseconds>>();
    // Captures a copy of the pointer, not `this`, so the returned hooks stay valid even if this
    // object goes first. An empty `random` is passed on as it is.
    RetryHooks hooks(std::function<int(int)> random = {}) const {
        auto l = log;
        return RetryHooks{[l](milliseconds d) { return recordWait(l, d); }, std::move(random)};
    }
};

// A factory client over `baseUrl`; `tweak` sets the other options.
ApiClient make(QString baseUrl, const std::function<void(ApiClientOptions&)>& tweak = {}) {
    ApiClientOptions options;
    options.baseUrl = std::move(baseUrl);
    if (tweak) tweak(options);
    return ApiClientFactory::create(std::move(options));
}

// Leaves the body empty; a caller that needs one sets it afterwards, as post() does.
RequestOptions request(QString path, HttpHeaders headers = {}, QByteArray method = "GET") {
    RequestOptions r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
}

// Ends without a slash, so paths given to such a client start with one.
QString base(const FakeOrigin& origin) { return QStringLiteral("http://127.0.0.1:%1").arg(origin.port()); }

// Late by far more than kShortReceiveLimit, so that a loaded machine cannot make it look on time.
Reply slow(std::string body) {
    Reply r = Reply::text(std::move(body));
    r.head_delay = milliseconds(6000);
    return r;
}
// Must stay well under the 6000 ms of slow(). Each timed-out attempt costs this long in real time,
// so three in a row take about 4.5 seconds.
constexpr milliseconds kShortReceiveLimit(1500);

// Runs the task and hands back its exception as a value, so a test can check the kind, text and
// response. An exception of another type passes through and fails the test.
ApiException fails(QCoro::Task<ApiResponse> task) {
    try {
        run(std::move(task));
    } catch (const ApiException& e) {
        return e;
    }
    // ADD_FAILURE records the failure without returning, which lets it stand in a function with a
    // result; the placeholder below then keeps the caller's checks running.
    ADD_FAILURE() << "the request succeeded";
    return ApiException(ApiErrorKind::unknown, "none", {});
}

RequestOptions post(QString path) {
    RequestOptions r = request(std::move(path), {}, "POST");
    r.body = QByteArray("{}");
    return r;
}

// A port on which nothing listens.
std::uint16_t closedPort() {
    // The port is left at zero, so the kernel picks a free one at bind; getsockname then reads it
    // back, and the socket is closed without ever listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // An in-out argument: it must hold the size of the buffer before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A listener that never accepts, its queue filled, so that a new connection never completes.
class FullListener {
public:
    FullListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 0);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // A backlog of 0 can still let the kernel complete a connection, so several are opened to
        // use up whatever room there is. They are non-blocking because a connect that finds the
        // queue full would otherwise hang the constructor.
        for (int i = 0; i < 4; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(c);
        }
    }
    ~FullListener() {
        for (int c : m_fillers) ::close(c);
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port;
    // Kept open until destruction, since they are what occupies the queue.
    std::vector<int> m_fillers;
};

}  // namespace

TEST(ApiClientFactory, DefaultsUserAgentAndCallerHeaders) {
    FakeOrigin origin;
    origin.route("/ua", Reply::text("ok"));
    ApiClient plain = make(base(origin));
    EXPECT_EQ(plain.options().connectTimeout, milliseconds(15000));
    EXPECT_EQ(plain.options().receiveTimeout, milliseconds(15000));
    EXPECT_EQ(plain.interceptorCount(), 1u);
    run(plain.get("/ua"));
    // The name is given in lower case on purpose: the caller's value must replace the default
    // field, not be sent beside it, whatever the case. The check on header_values below would see
    // a second field.
    ApiClient own = make(base(origin), [](ApiClientOptions& o) {
        o.headers = {{"user-agent", "Mozilla/5.0"}, {"Accept", "application/json"}};
    });
    run(own.get("/ua"));
    auto log = origin.requests("/ua");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header_values("User-Agent"), std::vector<std::string>{"ZelvikTV/1.0"});
    EXPECT_EQ(log[1].header_values("User-Agent"), std::vector<std::string>{"Mozilla/5.0"});
    EXPECT_EQ(log[1].header("Accept"), "application/json");
}

// The retry table: what is repeated, how often, and what the caller finally gets.
TEST(RetryInterceptor, RepeatsOnlyWhatTheRuleAllows) {
    // One row of the table. `expectedRequests` counts the first attempt too, so a row with 3
    // expects 2 waits. An empty `validate` leaves the decision to the client's default.
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        QByteArray method;
        std::function<bool(int)> validate;
        int expectedRequests;
        std::optional<ApiErrorKind> expectedKind;  // none: success
        std::string expectedBody;
    };
    std::vector<Case> cases;
    // Two attempts run into the limit and the third is answered, so the attempt counter ends at 2.
    cases.push_back({"GET times out twice, then answers", {slow("1"), slow("2"), Reply::text("3")}, "GET", {}, 3,
                     std::nullopt, "3"});
    cases.push_back({"GET times out three times", {slow("1"), slow("2"), slow("3")}, "GET", {}, 3,
                     ApiErrorKind::receiveTimeout, ""});
    // The server may already have acted on a POST it answered, so repeating it could do the work
    // twice.
    cases.push_back({"POST answered 503 is not repeated", {Reply::text("busy", 503)}, "POST", {}, 1,
                     ApiErrorKind::badResponse, "busy"});
    cases.push_back({"GET 404 fails at once", {Reply::text("none", 404)}, "GET", {}, 1, ApiErrorKind::badResponse,
                     "none"});
    // The bodies differ so that the test can tell which attempt reached the caller.
    cases.push_back({"GET 503 three times fails with the third",
                     {Reply::text("a", 503), Reply::text("b", 503), Reply::text("c", 503)}, "GET", {}, 3,
                     ApiErrorKind::badResponse, "c"});
    cases.push_back({"GET 429 then 200", {Reply::text("slow down", 429), Reply::text("ok")}, "GET", {}, 2,
                     std::nullopt, "ok"});
    // The validator is asked before the retry rule: 503 is below 600, so it counts as success and
    // a status that is otherwise repeated ends after one request.
    cases.push_back({"a status the validator accepts is an answer", {Reply::text("later", 503)}, "GET",
                     [](int s) { return s < 600; }, 1, std::nullopt, "later"});
    // The lower-case method checks that the rule does not depend on the spelling.
    cases.push_back({"PUT 502 is repeated", {Reply::text("x", 502), Reply::text("y")}, "put", {}, 2, std::nullopt,
                     "y"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh origin and log for each row, so the counts start from zero.
        FakeOrigin origin;
        origin.script("/r", c.replies);
        Waits waits;
        // Only the cases about late replies race a short limit; the others' replies have all the
        // time a loaded machine needs.
        const bool late = std::any_of(c.replies.begin(), c.replies.end(),
                                      [](const Reply& r) { return r.head_delay.count() > 0; });
        ApiClient client = make(base(origin), [&](ApiClientOptions& o) {
            o.receiveTimeout = late ? kShortReceiveLimit : milliseconds(30000);
            o.retryHooks = waits.hooks();
        });
        RequestOptions r = request("/r", {}, c.method);
        if (c.method == "POST") r.body = QByteArray("{}");
        r.validateStatus = c.validate;
        if (!c.expectedKind) {
            ApiResponse response = run(client.fetch(r));
            EXPECT_EQ(response.body.toStdString(), c.expectedBody);
            // The counter travels in the request's extras and holds the number of repeats: 0 after
            // a first-time success, 2 after three requests.
            EXPECT_EQ(response.request.extra.value(RetryInterceptor::kAttemptKey).toInt(), c.expectedRequests - 1);
        } else {
            ApiException e = fails(client.fetch(r));
            EXPECT_EQ(e.kind(), *c.expectedKind) << e.what();
            // A time-out has no answer to compare, so the body is checked only when the exception
            // carries one.
            if (e.response()) {
                EXPECT_EQ(e.response()->body.toStdString(), c.expectedBody);
            }
        }
        EXPECT_EQ(origin.requests("/r").size(), static_cast<size_t>(c.expectedRequests));
        // One wait lies between two attempts and none follows the last.
        EXPECT_EQ(waits.log->size(), static_cast<size_t>(c.expectedRequests - 1));
    }
}

TEST(RetryInterceptor, BacksOffExponentiallyWithJitter) {
    FakeOrigin origin;
    // A single scripted reply serves every attempt of this test, so all of them see 503.
    origin.script("/r", {Reply::text("a", 503)});
    // The jitter is random here, hence the repetition. The first wait is 300 ms plus 0 to 199, the
    // second 600 ms plus 0 to 199.
    for (int round = 0; round < 20; ++round) {
        Waits waits;
        ApiClient client = make(base(origin), [&](ApiClientOptions& o) { o.retryHooks = waits.hooks(); });
        fails(client.get("/r"));
        // Fatal, because the lines below index both entries.
        ASSERT_EQ(waits.log->size(), 2u);
        EXPECT_GE((*waits.log)[0], milliseconds(300));
        EXPECT_LE((*waits.log)[0], milliseconds(499));
        EXPECT_GE((*waits.log)[1], milliseconds(600));
        EXPECT_LE((*waits.log)[1], milliseconds(799));
    }
    Waits fixed;
    ApiClient client = make(base(origin), [&](ApiClientOptions& o) {
        // Returns the largest value under the bound, which pins the sums: 300 + 199 = 499 and 600
        // + 199 = 799.
        o.retryHooks = fixed.hooks([](int bound) {
            EXPECT_EQ(bound, 200);
            return bound - 1;
        });
    });
    fails(client.get("/r"));
    EXPECT_EQ(*fixed.log, (std::vector<milliseconds>{milliseconds(499), milliseconds(799)}));
}

TEST(RetryInterceptor, RealWaitDoesNotBlockTheLoop) {
    FakeOrigin origin;
    origin.script("/r", {Reply::text("a", 503), Reply::text("b")});
    // No hooks are set, so the client really waits.
    ApiClient client = make(base(origin));
    int ticks = 0;
    QTimer ticker;
    // The slot runs only while the event loop turns. In 300 ms a 20 ms timer could fire about 15
    // times; asking for 5 leaves room for a busy machine, while a blocking sleep would give almost
    // none.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(client.get("/r")).body, "b");
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_GE(ticks, 5);
}

TEST(RetryInterceptor, RepeatsConnectionFailuresOfEveryMethod) {
    Waits waits;
    ApiClient refused = make(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()),
                           [&](ApiClientOptions& o) { o.retryHooks = waits.hooks(); });
    // A POST may be repeated here because no connection was made, so the server cannot have seen
    // it.
    ApiException e = fails(refused.fetch(post("/x")));
    EXPECT_EQ(e.kind(), ApiErrorKind::connectionError) << e.what();
    EXPECT_EQ(waits.log->size(), 2u);

    FullListener full;
    Waits connectWaits;
    ApiClient hanging = make(QStringLiteral("http://127.0.0.1:%1").arg(full.port()), [&](ApiClientOptions& o) {
        // Short, as all three attempts have to run out: about 0.6 seconds in total.
        o.connectTimeout = milliseconds(200);
        o.retryHooks = connectWaits.hooks();
    });
    ApiException t = fails(hanging.fetch(post("/x")));
    EXPECT_EQ(t.kind(), ApiErrorKind::connectionTimeout) << t.what();
    EXPECT_EQ(connectWaits.log->size(), 2u);
}

TEST(RetryInterceptor, CancellationIsNeverRepeated) {
    FakeOrigin origin;
    // The reply is held until the case ends, and the token cancelled once the origin has the
    // request: the cancellation always lands while the answer is awaited.
    std::promise<void> release;
    // Shared, because the handler that captures it has to be copyable and may wait on it more than
    // once.
    std::shared_future<void> released = release.get_future().share();
    // Declared after the origin, so it is destroyed first: a handler still waiting is let go
    // before the origin is torn down, even if the test leaves early.
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    } releaseAtEnd{release};
    origin.route("/held", [released](const zelvik::testkit::RecordedRequest&) {
        released.wait();
        return Reply::text("late");
    });
    Waits waits;
    ApiClient client = make(base(origin), [&](ApiClientOptions& o) { o.retryHooks = waits.hooks(); });
    auto token = CancelToken::create();
    QTimer arrived;
    QObject::connect(&arrived, &QTimer::timeout, [&] {
        if (origin.requests("/held").empty()) return;
        // Stopped first, so that the token is cancelled once.
        arrived.stop();
        token->cancel("left the screen");
    });
    arrived.start(5);
    ApiException e = fails(client.get("/held", {}, token));
    EXPECT_EQ(e.kind(), ApiErrorKind::cancel);
    EXPECT_STREQ(e.what(), "left the screen");
    EXPECT_TRUE(waits.log->empty());
    // A token cancelled before the request sends nothing.
    ApiException again = fails(client.get("/held", {}, token));
    EXPECT_EQ(again.kind(), ApiErrorKind::cancel);
    // Still the one request from the first call.
    EXPECT_EQ(origin.requests("/held").size(), 1u);
}

TEST(ApiClient, RedirectsKeepCredentialsToTheirOrigin) {
    // Both listen on the same address, so the port alone makes them different origins.
    FakeOrigin a, b;
    b.route("/b", Reply::text("on b"));
    a.route("/away", Reply::redirect(302, "http://127.0.0.1:" + std::to_string(b.port()) + "/b"));
    a.route("/here", Reply::redirect(307, "/final"));
    a.route("/final", Reply::text("on a"));
    ApiClient client = make(base(a));

    RequestOptions secret = request("/away", {{"Authorization", "Bearer s3cret"}});
    // Following would carry the credentials to another origin, so the 302 itself comes back as a
    // bad response and `b` hears nothing.
    ApiException kept = fails(client.fetch(secret));
    EXPECT_EQ(kept.kind(), ApiErrorKind::badResponse);
    ASSERT_TRUE(kept.response());
    EXPECT_EQ(kept.response()->statusCode, 302);
    EXPECT_TRUE(b.requests().empty());

    // The same redirect without credentials is followed.
    EXPECT_EQ(run(client.get("/away")).body, "on b");
    ASSERT_EQ(b.requests("/b").size(), 1u);
    EXPECT_FALSE(b.requests("/b")[0].header("Authorization"));

    // The relative target resolves to the same scheme, host and port, so the header goes along.
    // The response's url is that of the last hop, not the one requested.
    ApiResponse same = run(client.fetch(request("/here", {{"Authorization", "Bearer s3cret"}})));
    EXPECT_EQ(same.body, "on a");
    EXPECT_EQ(same.url.path(), "/final");
    ASSERT_EQ(a.requests("/final").size(), 1u);
    EXPECT_EQ(a.requests("/final")[0].header("Authorization"), "Bearer s3cret");
}

TEST(ApiClient, FollowsAtMostFiveRedirects) {
    FakeOrigin origin;
    origin.redirect_chain("/five", 5);
    origin.redirect_chain("/six", 6);
    ApiClient client = make(base(origin));
    EXPECT_EQ(run(client.get("/five/0")).body, "end of chain");
    // The first request and five followed redirects fetch /six/0 to /six/5; the redirect from
    // there would be the sixth, so /six/6 is not asked for.
    ApiException e = fails(client.get("/six/0"));
    EXPECT_EQ(e.kind(), ApiErrorKind::unknown);
    EXPECT_STREQ(e.what(), "too many redirects");
    EXPECT_EQ(origin.requests("/six/5").size(), 1u);
    EXPECT_TRUE(origin.requests("/six/6").empty());
}

TEST(ApiClient, RefusesHeaderFieldsThatWouldSplit) {
    FakeOrigin origin;
    origin.route("/h", Reply::text("ok"));
    ApiClient client = make(base(origin));
    // The explicit length of 3 matters: built from the literal alone, the value would end at the
    // NUL and look valid.
    for (HttpHeaders headers : std::vector<HttpHeaders>{{{"X-A", "v\r\nX-Injected: 1"}},
                                                         {{"X-A", QByteArray("v\0w", 3)}},
                                                         {{"X-A", "v\nw"}},
                                                         {{"Bad Name", "v"}},
                                                         {{"X-A:", "v"}}}) {
        ApiException e = fails(client.fetch(request("/h", headers)));
        EXPECT_EQ(e.kind(), ApiErrorKind::unknown);
        // Looks for the bare letter, so the message's own wording must do without a "v" as well; a
        // word such as "invalid" would fail here.
        EXPECT_EQ(std::string(e.what()).find('v'), std::string::npos) << "the value stays out of the message";
    }
    // Fields from the client's options pass the same check as those of a single request.
    ApiClient poisoned = make(base(origin), [](ApiClientOptions& o) { o.headers = {{"Authorization", "Bearer a\r\nb"}}; });
    fails(poisoned.get("/h"));
    // Counts connections rather than requests, which shows that the check comes before a socket is
    // opened.
    EXPECT_EQ(origin.connections(), 0u);
}

TEST(RequestSafety, HeaderAndRedirectRules) {
    EXPECT_TRUE(isHttpToken("X-Custom_1!#$%&'*+.^`|~"));
    EXPECT_FALSE(isHttpToken(""));
    EXPECT_FALSE(isHttpToken("a b"));
    EXPECT_FALSE(isHttpToken("a\"b"));
    EXPECT_FALSE(isHttpToken("caf\xc3\xa9"));
    EXPECT_FALSE(headerFieldProblem("Accept", "text/html, */*"));
    EXPECT_TRUE(headerFieldProblem("Accept", "a\rb"));

    struct Hop {
        const char* from;
        const char* to;
        bool credentials;
        RedirectVerdict verdict;
    };
    // A step down from https, or to another scheme, is refused even without credentials. With
    // them, a change of host, port or scheme hands the redirect response back. Host case and an
    // explicit default port make no difference, so A.test:443 is still a.test.
    for (const Hop& hop : std::initializer_list<Hop>{
             {"https://a.test/x", "http://a.test/y", false, RedirectVerdict::refuse},
             {"https://a.test/x", "ftp://a.test/y", false, RedirectVerdict::refuse},
             {"https://a.test/x", "https://b.test/y", false, RedirectVerdict::follow},
             {"https://a.test/x", "https://b.test/y", true, RedirectVerdict::keepResponse},
             {"https://a.test/x", "https://A.test:443/y", true, RedirectVerdict::follow},
             {"https://a.test/x", "https://a.test:8443/y", true, RedirectVerdict::keepResponse},
             {"http://a.test/x", "https://a.test/y", true, RedirectVerdict::keepResponse},
             {"http://a.test/x", "https://a.test/y", false, RedirectVerdict::follow},
         }) {
        EXPECT_EQ(judgeRedirect(QUrl(hop.from), QUrl(hop.to), hop.credentials), hop.verdict) << hop.from << " -> " << hop.to;
    }
}

TEST(ApiClient, EncodesQueriesAndMergesBaseOptions) {
    FakeOrigin origin;
    origin.route("/3/q", Reply::text("ok"));
    // The relative path is joined to the base, giving /3/q. The request's page=2 replaces the
    // default page=1 but keeps its place after language.
    ApiClient client = make(base(origin) + "/3/", [](ApiClientOptions& o) { o.queryParameters = {{"language", "en-US"}, {"page", 1}}; });
    // A list becomes one pair per element. The query value holds characters that would change the
    // meaning of the URL: a raw "&" would start a new pair, "#" would cut the query off, and "+"
    // is often read as a space.
    run(client.get("q", {{"with_genres", QVariantList{28, 12}},
                         {"page", 2},
                         {"query", QString::fromUtf8("a+b &c=d/\xc3\xa9#")},
                         {"include_adult", false}}));
    auto log = origin.requests("/3/q");
    ASSERT_EQ(log.size(), 1u);
    // Compares the raw target, so the order of the pairs counts as well as the encoding: defaults
    // first, then the request's own in the order given.
    EXPECT_EQ(log[0].target,
              "/3/q?language=en-US&page=2&with_genres=28&with_genres=12&query=a%2Bb%20%26c%3Dd%2F%C3%A9%23"
              "&include_adult=false");
}
