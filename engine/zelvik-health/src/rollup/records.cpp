/*
 * Turns loosely shaped record fields into one form: media types given as a JSON array, as the text
 * of one or as comma-separated text become plain strings, and a run's several time fields become
 * one millisecond value.
 */
#include "detail.hpp"
#include "zelvik/health/rollup.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {
namespace {

// Skips elements that are not strings and names that are blank; order and duplicates stay.
void add_string_elements(const support::Json& array, std::vector<std::string>& out) {
  for (const support::Json& element : array) {
    if (!element.is_string()) continue;
    const std::string_view name = support::trim(element.get_ref<const std::string&>());
    if (!name.empty()) out.emplace_back(name);
  }
}

std::string_view trim_brackets(std::string_view text) noexcept {
  auto strip = [](char c) { return c == '"' || c == '[' || c == ']'; };
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string RollupCheck::status_upper() const { return detail::ascii_upper(status); }

std::vector<std::string> normalize_media_types(const support::Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    add_string_elements(value, out);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Text such as [vod, "live"] is not valid JSON and goes on to the comma split below, as does
    // text that parses to something other than an array.
    if (auto parsed = support::parse_json(text); parsed && parsed->is_array()) {
      add_string_elements(*parsed, out);
      return out;
    }
    std::string_view rest = text;
    while (true) {
      const std::size_t comma = rest.find(',');
      // The inner trim must come first, or trim_brackets would stop at a blank: the piece '
      // "live"]' gives live.
      const std::string_view piece =
          support::trim(trim_brackets(support::trim(rest.substr(0, comma))));
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// An unreadable finished_at falls through to started_at.
std::optional<std::int64_t> run_finished_ms(const RunSummaryRow& run) {
  if (run.finished_ms) return run.finished_ms;
  if (run.finished_at) {
    if (auto t = parse_iso_ms(*run.finished_at)) return t;
  }
  if (run.started_at) return parse_iso_ms(*run.started_at);
  return std::nullopt;
}

}  // namespace zelvik::health
