// A GET of one of the engine proxy's local URLs, over a plain socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>

namespace zelvik::ffi::testing {

// GET of a local URL over a plain socket: the status line's code and the body, or none.
inline std::optional<std::pair<int, std::string>> http_get(const std::string& url) {
  static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/.*))");
  std::smatch m;
  if (!std::regex_match(url, m, form)) return std::nullopt;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  const std::string request = "GET " + m[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + m[1].str() +
                              "\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  close(fd);
  const std::size_t head_end = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  return std::make_pair(std::stoi(response.substr(9, 3)), response.substr(head_end + 4));
}

}  // namespace zelvik::ffi::testing
