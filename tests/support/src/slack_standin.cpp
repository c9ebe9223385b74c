/*
 * Answers the Slack API and webhook paths on an origin that it borrows. Either route first uses up
 * the replies scripted for it, then falls back to a built-in answer. Requests are read back from
 * the origin, which must therefore outlive this object.
 */
#include "zelvik/testkit/slack_standin.hpp"

#include <deque>
#include <mutex>

namespace zelvik::testkit {

struct SlackStandIn::State {
  // Guards the two queues. `token` is set before the routes exist and stays as it is, so handlers
  // read it without the lock.
  std::mutex mutex;
  std::string token;
  std::deque<Reply> api;
  std::deque<Reply> webhook;

  std::optional<Reply> next(std::deque<Reply>& queue) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    Reply r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
};

SlackStandIn::SlackStandIn(FakeOrigin& origin, std::string bot_token)
    : origin_(origin), state_(std::make_shared<State>()) {
  state_->token = std::move(bot_token);
  origin.route(kApiPath, [state = state_](const RecordedRequest& req) {
    // Scripted replies go out before the token is looked at, so they reach callers with a wrong
    // token too.
    if (auto scripted = state->next(state->api)) return *scripted;
    if (req.header("Authorization") != "Bearer " + state->token) {
      // The refusal has status 200, so a client must read "ok" in the body to notice it.
      return Reply::text(R"({"ok":false,"error":"invalid_auth"})", 200, "application/json");
    }
    return Reply::text(R"({"ok":true,"channel":"C0123ALERTS","ts":"1700000000.000100"})", 200, "application/json");
  });
  origin.route(kWebhookPath, [state = state_](const RecordedRequest&) {
    if (auto scripted = state->next(state->webhook)) return *scripted;
    return Reply::text("ok", 200);
  });
}

void SlackStandIn::script_api(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  // Replaces what is left of an earlier script. After two scripted replies, the third request gets
  // the built-in answer.
  state_->api.assign(replies.begin(), replies.end());
}

void SlackStandIn::script_webhook(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->webhook.assign(replies.begin(), replies.end());
}

std::vector<RecordedRequest> SlackStandIn::api_requests() const { return origin_.requests(kApiPath); }
std::vector<RecordedRequest> SlackStandIn::webhook_requests() const { return origin_.requests(kWebhookPath); }

}  // namespace zelvik::testkit
