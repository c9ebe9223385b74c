// Usage: host_ops_bench <data dir> [benchmark flags]. The data dir holds data.bin (the plain
// bytes), data.deflate (the raw DEFLATE body of `gzip -n` of it), data.xz and big.png, all made
// by run.sh; the HTML page is made here.
#include <benchmark/benchmark.h>
#include <myhtml/myhtml.h>
#include <png.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "zelvik/host_ops/decode.hpp"
#include "zelvik/host_ops/extraction.hpp"

namespace hops = zelvik::host_ops;

namespace {

// Binary mode keeps every byte as it is, zero bytes included. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A catalogue page of about 1 MB: cards in a grid, links, a table, scripts and some misnesting.
std::string make_page(std::size_t target) {
  // The fixed seed makes the page identical from run to run, so timings can be compared.
  std::mt19937 rng(1);
  std::string page = "<!DOCTYPE html><html><head><title>Catalogue</title>"
                     "<script>var config = {a: 1, b: [1, 2, 3]};</script></head><body><div id=app>";
  // The size is tested before each card, so the body passes the target by less than one card and
  // its table.
  for (int i = 0; page.size() < target; ++i) {
    page += "<div class='card item-" + std::to_string(i % 7) + "' data-id=" + std::to_string(i) + ">";
    page += "<a class=title href='/watch/" + std::to_string(rng()) + "?ref=grid&amp;p=" + std::to_string(i) +
            "'><img src='/img/" + std::to_string(i) + ".jpg' alt=''><span>Episode " + std::to_string(i) +
            "</span></a>";
    page += "<p class=desc>Some <b>description</b> of <i>episode</i> " + std::to_string(i) +
            " with a few words of text &amp; an entity.</p>";
    // Card 0 gets a table too, then every fiftieth. Each has ten links in second cells, which is
    // what the 'td:nth-child(2) > a' selector finds.
    if (i % 50 == 0) {
      page += "<table><tr><th>Season</th><th>Episodes</th></tr>";
      for (int r = 0; r < 10; ++r) page += "<tr><td>" + std::to_string(r) + "</td><td><a href='#s" +
                                           std::to_string(r) + "'>list</a></td></tr>";
      page += "</table>";
    }
    // The list items are left unclosed on purpose of the test data: the parser has to end each one
    // where the next begins. The last item of each list then matches 'li:last-child' once per
    // card.
    page += "<ul class=tags><li>drama<li>crime<li>2024</ul></div>\n";
  }
  return page + "</div></body></html>";
}

// A null attr asks for the text of the matches, otherwise for that attribute's value. The match
// count is shown as a counter, so a selector that fails or finds nothing is visible as 0.
void BM_HtmlSelect(benchmark::State& state, const std::string& page, const char* selector, const char* attr) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = hops::html_select(page, selector, attr ? std::optional<std::string_view>(attr) : std::nullopt);
    found = r.ok() ? r->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// The peer: myhtml's parse alone, with no selection and no text gathering.
void BM_MyhtmlParseOnly(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    // Parser and tree are set up and torn down in every iteration, so their cost is part of the
    // figure. The single mode keeps parsing on this thread. The tree was initialised from the
    // parser and is destroyed first.
    myhtml_t* m = myhtml_create();
    myhtml_init(m, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    myhtml_tree_t* t = myhtml_tree_create();
    myhtml_tree_init(t, m);
    myhtml_parse(t, MyENCODING_UTF_8, page.data(), page.size());
    myhtml_tree_destroy(t);
    myhtml_destroy(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_ZlibInflate(benchmark::State& state, const std::string& packed, std::size_t plain) {
  for (auto _ : state) {
    auto r = hops::zlib_inflate(hops::bytes_of(packed), true, plain);
    // A result of the wrong length counts as a failure, even if the call itself reports success.
    if (!r.ok() || r->size() != plain) state.SkipWithError("inflate failed");
  }
  // Throughput is counted in unpacked bytes, not packed ones, here and for xz, so the two can be
  // compared on the same data.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
}

void BM_XzDecompress(benchmark::State& state, const std::string& packed, std::size_t plain) {
  for (auto _ : state) {
    auto r = hops::xz_decompress(hops::bytes_of(packed), plain);
    if (!r.ok() || r->size() != plain) state.SkipWithError("xz failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
}

void BM_PngDecode(benchmark::State& state, const std::string& png, std::uint8_t mode) {
  std::size_t out = 0;
  for (auto _ : state) {
    auto r = hops::png_decode(hops::bytes_of(png), mode);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    out = r.ok() ? r->size() : 0;
  }
  // One image is 4096 × 4096 pixels, about 16.78 million, and kIsRate divides the total by the
  // measured time. The size is fixed here, so big.png must have exactly these dimensions.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4096 * 4096 / 1e6,
                                                  benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(out);
}

// The peer: libpng's simplified API straight into RGBA.
void BM_LibpngSimplified(benchmark::State& state, const std::string& png) {
  // Kept outside the loop so that its memory is reused; assign still clears it each time.
  std::vector<std::uint8_t> buf;
  for (auto _ : state) {
    png_image image{};
    // The simplified API wants a zeroed struct with the version set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) state.SkipWithError("libpng");
    // Set after the header is read, which fills in the file's own format, and before the size is
    // computed from it: four bytes per pixel make 67,108,864 bytes.
    image.format = PNG_FORMAT_RGBA;
    buf.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) state.SkipWithError("libpng");
  }
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4096 * 4096 / 1e6,
                                                  benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: host_ops_bench <data dir> [benchmark flags]\n";
    return 2;
  }
  const std::string dir = argv[1];
  // The inputs are prepared once, before any timing. The shift gives 1,048,576 bytes.
  static const std::string page = make_page(1 << 20);
  static const std::string plain = read_file(dir + "/data.bin");
  static const std::string deflated = read_file(dir + "/data.deflate");
  static const std::string xz = read_file(dir + "/data.xz");
  static const std::string png = read_file(dir + "/big.png");

  benchmark::RegisterBenchmark("html_select/1MB/'a.title' href", BM_HtmlSelect, page, "a.title", "href");
  benchmark::RegisterBenchmark("html_select/1MB/'div.card p.desc' text", BM_HtmlSelect, page, "div.card p.desc",
                               nullptr);
  benchmark::RegisterBenchmark("html_select/1MB/'td:nth-child(2) > a, li:last-child' text", BM_HtmlSelect, page,
                               "td:nth-child(2) > a, li:last-child", nullptr);
  benchmark::RegisterBenchmark("peer: myhtml parse only/1MB", BM_MyhtmlParseOnly, page);
  // Only the length of data.bin is used, as the expected output size for both decompressors.
  benchmark::RegisterBenchmark("zlib_inflate/raw", BM_ZlibInflate, deflated, plain.size());
  benchmark::RegisterBenchmark("xz_decompress", BM_XzDecompress, xz, plain.size());
  benchmark::RegisterBenchmark("png_decode/4096x4096/RGB", BM_PngDecode, png, std::uint8_t{0});
  benchmark::RegisterBenchmark("png_decode/4096x4096/RGBA", BM_PngDecode, png, std::uint8_t{1});
  benchmark::RegisterBenchmark("peer: libpng simplified/4096x4096/RGBA", BM_LibpngSimplified, png);

  // Drops the data directory from the arguments. From "prog dir --flag" the library sees "prog
  // --flag" with a count of 2. The directory was copied into a string above, so its slot can be
  // overwritten.
  int bargc = argc - 1;
  argv[1] = argv[0];
  benchmark::Initialize(&bargc, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
