/*
 * Checks the markdown that render_stream_health_md writes for a Rollup, once as exact bytes and
 * once as a markdown parser sees it. sample() sends fixture records through build_rollup, and both
 * the exact-text test and the reader test render its result, so a change to that data has to be
 * carried into the expected text and the cell counts. The remaining test renders an empty rollup
 * and a hand-filled one to reach cell forms that sample() does not produce. The reader test
 * depends on the external cmark-gfm program, which turns a temporary file into HTML whose table
 * rows are then counted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "rollup_fixture.hpp"
#include "zelvik/health/rollup.hpp"

namespace zelvik::health {
namespace {

using namespace fixture;

// The records are picked so that the tables show their special cases: pi has no run and appears
// offline, while delta has a lifecycle record but no check and gets dashes for its nodes.
Rollup sample() {
  RollupInput in;
  in.now_ms = kT0;
  in.stale_minutes = 35;
  in.broken_after = 2;
  in.nodes = {node("lan-linux", "LAN box"), node("cloud-linux", "Cloud"), node("android-phone", "Pixel 8"),
              node("pi", "pi")};
  in.runs = {run("lan-linux", kT0 - 5 * kMinute), run("cloud-linux", kT0 - 10 * kMinute),
             run("android-phone", kT0 - kMinute)};
  // alpha fails and then passes on lan-linux. The newer PASS decides the cell, yet the error text
  // of the older FAIL still reaches the Note column.
  in.checks = {check("alpha", "lan-linux", "FAIL", kT0 - 200), check("alpha", "lan-linux", "PASS", kT0 - 100, 840),
               check("alpha", "cloud-linux", "FAIL_RESOLVE", kT0 - 90), check("alpha", "android-phone", "pass", kT0 - 80),
               check("beta", "lan-linux", "FAIL", kT0 - 50), check("gamma_board", "lan-linux", "PASS", kT0 - 10, 1200)};
  // The rendered note turns "|" into "/" and each line-break character into one space, so "\n"
  // leaves one space and "\r\n" leaves two, as in "two  line three".
  in.checks[0].error_message = "line one\nline | two\r\nline three";
  in.checks[4].note = "http 503";
  // This stage makes the unified status FAIL although the LAN cell keeps its PASS 1200ms.
  in.checks[5].stage = "board_stale_schedule";
  in.lifecycle = {lifecycle("beta", "RECOVERING"), lifecycle("gamma_board", "QUARANTINED"),
                  lifecycle("delta", "QUARANTINED")};
  // With recovery_target left at its default of 6, this prints as "RECOVERING 2/6".
  in.lifecycle[0].recovery_passes = 2;
  in.lifecycle[0].manual_override = "FORCE_ACTIVE";
  in.lifecycle[0].reason = "first pass after quarantine";
  in.lifecycle[0].next_probe_at = "2023-11-14T22:43:20.000Z";
  in.lifecycle[1].reason = "3 consecutive fails | retry";
  in.lifecycle[1].failure_class = "STRUCTURAL";
  in.lifecycle[1].next_probe_at = "2023-11-14T23:13:20.000Z";
  return build_rollup(in);
}

TEST(Report, ByteExact) {
  // Node rows come out by node id, not in input order. Resolver rows follow severity: delta is
  // quarantined, gamma_board broken, beta transient after a single failure, and alpha healthy.
  const std::string want =
      "# ZelvikResolvers unified health \u2014 vod\n"
      "\n"
      "Generated: 2023-11-14T22:13:20.000Z \u00b7 stale after 35m \u00b7 threshold 2\n"
      "\n"
      "## Probe nodes\n"
      "\n"
      "| Node | Status | Last full run |\n"
      "| --- | --- | --- |\n"
      "| Pixel 8 (android-phone) | online | 2023-11-14T22:12:20.000Z |\n"
      "| Cloud (cloud-linux) | online | 2023-11-14T22:03:20.000Z |\n"
      "| LAN box (lan-linux) | online | 2023-11-14T22:08:20.000Z |\n"
      "| pi (pi) | offline | \u2014 |\n"
      "\n"
      "## Resolvers (4)\n"
      "\n"
      "| Resolver | Kind | Unified | LAN | Cloud | Android Playback | Latency | Note |\n"
      "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
      "| delta |  | QUARANTINED | \u2014 | \u2014 | \u2014 | \u2014 |  |\n"
      "| gamma_board | wasm | FAIL | PASS 1200ms | \u2014 | \u2014 | 1200ms | board_stale_schedule |\n"
      "| beta | wasm | FAIL | FAIL | \u2014 | \u2014 | \u2014 | http 503 |\n"
      "| alpha | wasm | PASS | PASS 840ms | FAIL_RESOLVE | PASS | 840ms | cloud_blocked \u00b7 line one line / two  line three |\n"
      "\n"
      "## Quarantined / Recovering (3)\n"
      "\n"
      "| Resolver | State | Class | Reason | Next probe |\n"
      "| --- | --- | --- | --- | --- |\n"
      "| delta | QUARANTINED | \u2014 | \u2014 | \u2014 |\n"
      "| gamma_board | QUARANTINED | STRUCTURAL | 3 consecutive fails / retry | 2023-11-14T23:13:20.000Z |\n"
      "| beta \u00b7 manual override | RECOVERING 2/6 | \u2014 | first pass after quarantine | 2023-11-14T22:43:20.000Z |\n"
      "\n";
  EXPECT_EQ(render_stream_health_md(sample()), want);
}

TEST(Report, EmptyRollupAndCellForms) {
  // With no data the first two sections keep their table headers, but the Quarantined / Recovering
  // section is left out altogether.
  EXPECT_EQ(render_stream_health_md(build_rollup(RollupInput{})),
            "# ZelvikResolvers unified health \u2014 vod\n\n"
            "Generated: 1970-01-01T00:00:00.000Z \u00b7 stale after 35m \u00b7 threshold 2\n\n"
            "## Probe nodes\n\n| Node | Status | Last full run |\n| --- | --- | --- |\n\n"
            "## Resolvers (0)\n\n"
            "| Resolver | Kind | Unified | LAN | Cloud | Android Playback | Latency | Note |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n\n");

  Rollup r;
  r.domain = "sports";
  ResolverSummary s;
  s.label = "x|y";  // the "|" rule covers only the note and reason cells
  s.lifecycle_state = "ACTIVE";
  s.note = "a|b";
  // A reason that is set but empty renders as a blank cell, whereas the unset failure class beside
  // it becomes a dash.
  s.lifecycle_reason = "";
  r.resolvers.push_back(s);
  // The heading prints this field and does not count the vector, which holds one resolver here.
  r.total = -3;
  const std::string md = render_stream_health_md(r);
  EXPECT_NE(md.find("| x|y |  | \u2014 | \u2014 | \u2014 | \u2014 | \u2014 | a/b |\n"), std::string::npos) << md;
  EXPECT_NE(md.find("## Resolvers (-3)"), std::string::npos);
  EXPECT_EQ(md.find("Quarantined"), std::string::npos);
  r.resolvers[0].lifecycle_state = "active";  // compared exactly: listed
  EXPECT_NE(render_stream_health_md(r).find("| x|y | active | \u2014 |  | \u2014 |\n"), std::string::npos);
}

// Cells of each table row, as a markdown reader renders the document.
std::vector<std::vector<int>> table_cells(const std::string& markdown) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes that run side by side from overwriting one another's file.
  const auto path = dir / ("zelvik_report_" + std::to_string(::getpid()) + ".md");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(path) << markdown;
  const std::string command = "cmark-gfm -e table '" + path.string() + "'";
  std::string html;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) html.append(buf, n);
    // A missing program shows up here as a nonzero shell status. EXPECT does not return, so the
    // temporary file is still removed.
    EXPECT_EQ(::pclose(pipe), 0) << "cmark-gfm failed (scripts/install-deps.sh installs it)";
  }
  std::filesystem::remove(path);
  std::vector<std::vector<int>> tables;
  // Starting from tbody leaves the header row out of the counts.
  for (std::size_t t = html.find("<tbody>"); t != std::string::npos; t = html.find("<tbody>", t + 1)) {
    const std::size_t end = html.find("</tbody>", t);
    std::vector<int> rows;
    // npos is the largest size_t, so a search that finds nothing also ends this loop.
    for (std::size_t r = html.find("<tr>", t); r < end; r = html.find("<tr>", r + 1)) {
      const std::size_t row_end = html.find("</tr>", r);
      int cells = 0;
      for (std::size_t c = html.find("<td", r); c < row_end; c = html.find("<td", c + 1)) ++cells;
      rows.push_back(cells);
    }
    tables.push_back(rows);
  }
  return tables;
}

TEST(Report, MarkdownReaderKeepsOneRowPerResolver) {
  const auto tables = table_cells(render_stream_health_md(sample()));
  // Must be fatal, because the lines below index three tables.
  ASSERT_EQ(tables.size(), 3u);
  // One entry per body row, holding its cell count: four nodes with three columns. A raw line
  // break inside a cell would add an entry.
  EXPECT_EQ(tables[0], (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(tables[1], (std::vector<int>{8, 8, 8, 8}));  // the three-line error stays in its row
  EXPECT_EQ(tables[2], (std::vector<int>{5, 5, 5}));
}

}  // namespace
}  // namespace zelvik::health
