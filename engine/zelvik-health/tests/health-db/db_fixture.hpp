// A health database behind the Hrana stand-in: a SQLite file in a fresh folder, served on a plain
// HTTP fake origin, with the test schema applied, and a client on a fixed clock. `sql` reads the
// file with the sqlite3 shell, as an operator would.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "zelvik/health/hrana.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/hrana_standin.hpp"

namespace zelvik::health::testing_db {

inline constexpr std::int64_t kNow = 1717200000000;  // 2024-06-01T00:00:00.000Z
inline constexpr const char* kToken = "secret-token-123";

inline std::filesystem::path fresh_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("zelvik_health_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct ShellRun {
  int exit = -1;       // -1 when it did not end by itself
  std::string output;  // standard output and error
};

inline ShellRun shell(const std::string& command) {
  ShellRun r;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int status = ::pclose(pipe);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// Runs `query` on the file with the sqlite3 shell; rows on lines, cells joined by "|".
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& query) {
  const auto file = db.parent_path() / "query.sql";
  std::ofstream(file) << query << "\n";
  return shell(std::string(ZELVIK_SQLITE3) + " -batch -noheader '" + db.string() + "' < '" + file.string() + "'").output;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir();
    standin_ = std::make_unique<testkit::HranaStandIn>(origin_, dir_ / "health.db", kToken);
    client_.emplace(make_client());
    auto applied = client().apply_schema(testkit::health_schema_sql());
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    origin_.clear_log();
  }
  void TearDown() override {
    standin_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(origin_.port()); }

  HranaClient make_client(std::uint64_t timeout_ms = 10000) {
    HranaOptions options;
    options.timeout_ms = timeout_ms;
    options.clock = [this] { return now_; };
    auto c = HranaClient::create_with_options(base(), kToken, std::move(options));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  const HranaClient& client() const { return *client_; }
  testkit::HranaStandIn& standin() { return *standin_; }
  std::string sql(const std::string& query) const { return sqlite3_cli(dir_ / "health.db", query); }

  // The JSON bodies of the pipeline calls made since the log was last cleared.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& r : origin_.requests("/v2/pipeline")) out.push_back(Json::parse(r.body));
    return out;
  }

  std::filesystem::path dir_;
  testkit::FakeOrigin origin_;
  std::unique_ptr<testkit::HranaStandIn> standin_;
  std::optional<HranaClient> client_;
  std::int64_t now_ = kNow;
};

}  // namespace zelvik::health::testing_db
