/*
 * Times two passes over streaming text held in memory: dropping ad cues from a WebVTT track and
 * parsing the rest, and applying an audio language preference to an HLS playlist. Each stands
 * beside a yardstick on the same input, a regular expression followed by the same parser for the
 * first and a plain line-by-line copy for the second. The inputs are static strings built on first
 * use, which the benchmarks only read.
 */
#include "core/services/audio_language_preference.hpp"
#include "core/services/caption_file.hpp"

#include <QRegularExpression>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace zelvik::app;

// Formats milliseconds as a WebVTT time: 3,723,004 becomes 01:02:03.004. That is 12 characters and
// the terminator, which fits the buffer for values from 0 to under 100 hours.
std::string timestamp(int ms) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

// 8,000 ad-free cues, as a converted archive track looks.
const std::string& cues() {
    static const std::string text = [] {
        std::string t = "WEBVTT\n\n";
        for (int i = 0; i < 8000; ++i) {
            // Cue i starts at 2 * i seconds and lasts 1.5, so cues never overlap; the last one
            // ends at 04:26:39.500.
            t += std::to_string(i + 1) + "\n" + timestamp(i * 2000) + " --> " + timestamp(i * 2000 + 1500) +
                 "\nLine number " + std::to_string(i) + " of the dialogue\nand its second line\n\n";
        }
        return t;
    }();
    return text;
}

void StripAndParse_Ours(benchmark::State& state) {
    for (auto _ : state) {
        const auto captions = parseWebVtt(stripAdCues(cues()));
        benchmark::DoNotOptimize(captions.data());
    }
}

// The pattern the one-pass strip replaces, in Qt's PCRE2, then the same parser.
void StripAndParse_PatternItReplaces(benchmark::State& state) {
    // Static, so the pattern object is built once. The cues hold none of the ad words, so an
    // attempt from a cue's header can scan to the end of the text before failing, and the cost
    // grows roughly with the square of the cue count.
    static const QRegularExpression ad(
        QStringLiteral("(?:^|\\n\\n)(?:ad-\\d+|\\d+)?\\s*\\n\\d{2}:\\d{2}:\\d{2}[\\.,]\\d{3}\\s*-->\\s*\\d{2}:\\d{2}:\\d{2}"
                       "[\\.,]\\d{3}[^\\n]*\\n.*?(?:1tube|watch free movies).*?(?=\\n\\n|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromStdString(cues());
    for (auto _ : state) {
        QString stripped = text;
        stripped.remove(ad);
        // The conversion back to UTF-8 is timed as part of this route; the one to QString is done
        // before the loop.
        const auto captions = parseWebVtt(stripped.trimmed().toStdString());
        benchmark::DoNotOptimize(captions.data());
    }
}

// A master with two audio renditions followed by 10,000 relative segment lines.
const std::string& playlist() {
    static const std::string text = [] {
        std::string t =
            "#EXTM3U\n#EXT-X-VERSION:3\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"eng\",NAME=\"English\",DEFAULT=YES,URI=\"eng.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"jpn\",NAME=\"Japanese\",DEFAULT=NO,URI=\"jpn.m3u8\"\n"
            "#EXT-X-TARGETDURATION:4\n";
        for (int i = 0; i < 10000; ++i)
            t += "#EXTINF:4.000,\nseg_" + std::to_string(i) + ".ts?token=abc123&exp=1700000000\n";
        return t + "#EXT-X-ENDLIST\n";
    }();
    return text;
}

void AudioTransform_10000Segments(benchmark::State& state) {
    // The playlist names its languages with three-letter codes, and its default rendition is
    // English, not the Japanese preferred here.
    const std::vector<std::string> preferences{"ja", "en"};
    for (auto _ : state) {
        std::string out = applyHlsAudioPreference(playlist(), preferences, "https://cdn.example/show/ep1/master.m3u8");
        benchmark::DoNotOptimize(out.data());
    }
}

// The floor for the transform: splits the playlist into one string per line and joins them again,
// changing nothing.
void CopyLines_10000Segments(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        out.reserve(playlist().size());
        std::string_view rest = playlist();
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const std::string line(rest.substr(0, newline));
            out += line;
            out += '\n';
            // Skips the line and its newline. A last line without one gives npos, and dropping all
            // that is left ends the loop.
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(StripAndParse_Ours)->Unit(benchmark::kMillisecond);
// Held to a single iteration because of the long scans described at the pattern.
BENCHMARK(StripAndParse_PatternItReplaces)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(AudioTransform_10000Segments)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyLines_10000Segments)->Unit(benchmark::kMillisecond);

}  // namespace

// The stock main is enough here: QString and QRegularExpression need no Qt application object.
BENCHMARK_MAIN();
