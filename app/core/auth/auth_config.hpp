// Fixed values of the account service.
#pragma once

#include <string>
#include <string_view>

namespace zelvik::app {

struct AuthConfig {
    // The OAuth client id of the TV device-code flow.
    static constexpr const char* kDeviceClientId = "nwvuemacmvop-nr";
    static constexpr const char* kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
    // The credential-store item of the account token.
    static constexpr const char* kTokenKey = "auth_token";

    // Trims white space, then drops every trailing "/".
    static std::string sanitizeUrl(std::string_view address);
};

}  // namespace zelvik::app
