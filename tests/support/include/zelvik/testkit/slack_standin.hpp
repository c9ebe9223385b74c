// A stand-in of Slack's Web API method chat.postMessage and of an incoming webhook on a
// FakeOrigin. chat.postMessage checks the bearer token like Slack does (200 with "ok": false and
// "invalid_auth" otherwise) and answers {"ok":true,"channel":...,"ts":...}; the webhook answers
// 200 "ok". Scripted replies take the place of these answers, in order.
#pragma once

#include <string>
#include <vector>

#include "zelvik/testkit/fake_origin.hpp"

namespace zelvik::testkit {

class SlackStandIn {
 public:
  static constexpr const char* kApiPath = "/api/chat.postMessage";
  static constexpr const char* kWebhookPath = "/services/T000/B000/hooksecret";

  SlackStandIn(FakeOrigin& origin, std::string bot_token);

  // The n-th call gets the n-th reply; after the last, the default answer again.
  void script_api(std::vector<Reply> replies);
  void script_webhook(std::vector<Reply> replies);

  std::vector<RecordedRequest> api_requests() const;
  std::vector<RecordedRequest> webhook_requests() const;

 private:
  struct State;
  FakeOrigin& origin_;
  std::shared_ptr<State> state_;
};

}  // namespace zelvik::testkit
