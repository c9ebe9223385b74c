// Formatting elements the parser copies (reopened after a misnested end tag, split by the
// adoption agency, recreated beside a table) carry their original's attribute values, whatever
// earlier parses left on the heap.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelvik/host_ops/extraction.hpp"

using namespace zelvik::host_ops;

namespace {

struct Case {
  std::string html;
  std::string selector;
  std::string attribute;
  std::vector<std::string> want;
};

// The smallest documents: one formatting element reopened after "</p>", with a value, no
// value, and an empty value.
const std::vector<Case>& minimal_cases() {
  static const std::vector<Case> cases = {
      {"x&<p><b title=t>a</p>b", "b", "title", {"t", "t"}},
      {"x&<p><b title>a</p>b", "b", "title", {"", ""}},
      {"x&<p><b title=\"\">a</p>b", "b", "title", {"", ""}},
  };
  return cases;
}

const std::vector<Case>& misnesting_cases() {
  static const std::vector<Case> cases = {
      // Reopened with references decoded once, in the original's value.
      {"<p><b title=\"a&amp;b &notin x\">a</p>b", "b", "title", {"a&b &notin x", "a&b &notin x"}},
      {"<p><b title=t id>a</p> ", "b", "id", {"", ""}},
      {"<p><b id=1><i id=2 class><u id=\"3&amp;\">a</p>b", "u", "id", {"3&", "3&"}},
      {"<p><b id=1><i id=2 class><u id=\"3&amp;\">a</p>b", "i", "class", {"", ""}},
      // The adoption agency: the formatting element and the ones inside it are copied.
      {"<a href=\"u&amp;v\" title>1<div>2</a>3</div>", "a", "href", {"u&v", "u&v"}},
      {"<a href=\"u&amp;v\" title>1<div>2</a>3</div>", "a", "title", {"", ""}},
      {"<b class=c1><i class=\"c&amp;2\" title><div>x</b>y</div>", "i", "class", {"c&2", "c&2"}},
      {"<b class=c1><i class=\"c&amp;2\" title><div>x</b>y</div>", "i", "title", {"", ""}},
      {"<b class=c1><i class=\"c&amp;2\" title><div>x</b>y</div>", "b", "class", {"c1", "c1"}},
      // Tables: text moved in front of the table, and text after it, reopen the element.
      {"<table><b title=\"t&amp;u\">x<tr><td>a</td></tr>y</table>", "b", "title", {"t&u", "t&u"}},
      {"<table><b title=\"\"><tr><td>a</td></tr></table> x", "b", "title", {"", ""}},
      {"<table><b title=t><tr><td>a</td></tr> </table>", "b", "title", {"t"}},
  };
  return cases;
}

// Freed memory holds what its last user wrote, which a parse may read back where it reads
// memory it never wrote. Fills a freed block with the word 1 and keeps glibc from handing it
// back to the system, so that the next parse's allocations find that word in it: a source
// position (1, 1) is the "&" of the first documents above. AddressSanitizer fills new blocks
// itself and does not hand freed ones out again soon.
void dirty_heap() {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kBytes = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, 2 * kBytes);
  mallopt(M_TRIM_THRESHOLD, 4 * kBytes);
  auto* block = static_cast<std::size_t*>(std::malloc(kBytes));
  ASSERT_NE(block, nullptr);
  volatile std::size_t* words = block;
  for (std::size_t i = 0; i < kBytes / sizeof(std::size_t); ++i) words[i] = 1;
  std::free(block);
#endif
}

// Runs every case `rounds` times, one after the other, each on a dirtied heap.
// Reports each case's first wrong answer.
void run_rounds(const std::vector<Case>& cases, int rounds) {
  std::vector<bool> failed(cases.size(), false);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      dirty_heap();
      const Case& c = cases[i];
      auto got = html_select(c.html, c.selector, c.attribute);
      ASSERT_TRUE(got.ok()) << got.error().message();
      if (!failed[i] && *got != c.want) {
        failed[i] = true;
        ADD_FAILURE() << "round " << round << ": " << c.html << " | " << c.selector << " | "
                      << c.attribute << " gave " << ::testing::PrintToString(*got);
      }
    }
  }
}

TEST(HtmlSelectClones, MinimalDocuments) { run_rounds(minimal_cases(), 1); }

TEST(HtmlSelectClones, RepeatedCallsGiveTheSameValues) {
  std::vector<Case> all = minimal_cases();
  all.insert(all.end(), misnesting_cases().begin(), misnesting_cases().end());
  run_rounds(all, 300);
}

// valgrind sees reads of memory nothing wrote, which a clean heap hides from the answers.
TEST(HtmlSelectClones, MinimalDocumentsReadOnlyWrittenMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
  if (std::system("command -v valgrind > /dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command = "valgrind -q --error-exitcode=1 '" + self +
                              "' --gtest_filter=HtmlSelectClones.MinimalDocuments";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command << " ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

}  // namespace
