/*
 * Runs fuzzed patterns through the translation alone and then through a full capture, trapping if
 * the capture outgrows the text.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include "regex_translate.hpp"
#include "zelvik/host_ops/extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small group numbers, 0 included, whether or not the pattern has that many.
  const std::uint64_t group = in.ConsumeIntegralInRange<std::uint64_t>(0, 12);
  const std::string pattern = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();
  (void)zelvik::host_ops::detail::translate_pattern(pattern);
  auto result = zelvik::host_ops::regex_capture(text, pattern, group);
  // A capture is always a piece of the text.
  if (result.ok() && result->size() > text.size()) __builtin_trap();
  return 0;
}
