// Serves the Hrana stand-in over a SQLite file on a loopback port, for manual runs and peers:
//   zelvik_hrana_standin <database file> [token] [--schema]
// Prints the base address ("http://127.0.0.1:PORT"), then serves until standard input closes.
#include <sqlite3.h>

#include <cstring>
#include <iostream>

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/hrana_standin.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: zelvik_hrana_standin <database file> [token] [--schema]\n";
    return 2;
  }
  const std::string token = argc > 2 && std::strcmp(argv[2], "--schema") != 0 ? argv[2] : "test-token";
  bool schema = false;
  for (int i = 2; i < argc; ++i) schema |= std::strcmp(argv[i], "--schema") == 0;
  if (schema) {
    sqlite3* db = nullptr;
    char* error = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK ||
        sqlite3_exec(db, zelvik::testkit::health_schema_sql().c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::cerr << "schema: " << (error ? error : sqlite3_errmsg(db)) << "\n";
      return 1;
    }
    sqlite3_close(db);
  }
  zelvik::testkit::FakeOrigin origin;
  zelvik::testkit::HranaStandIn standin(origin, argv[1], token);
  std::cout << "http://127.0.0.1:" << origin.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
