/*
 * Splits the input into a selector, an optional attribute name and a document, runs html_select on
 * them and traps on an implausibly long text.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include "zelvik/host_ops/extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool with_attribute = in.ConsumeBool();
  const std::string selector = in.ConsumeRandomLengthString(96);
  const std::string attribute = with_attribute ? in.ConsumeRandomLengthString(16) : std::string();
  const std::string html = in.ConsumeRemainingBytesAsString();
  auto result = zelvik::host_ops::html_select(
      html, selector, with_attribute ? std::optional<std::string_view>(attribute) : std::nullopt);
  if (result.ok()) {
    for (const std::string& text : *result) {
      // A 10-byte document allows 56 bytes per text. Attribute values are not measured.
      if (!with_attribute && text.size() > html.size() * 4 + 16) __builtin_trap();
    }
  }
  return 0;
}
