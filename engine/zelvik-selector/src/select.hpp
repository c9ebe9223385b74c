// The selection itself over a given probe context, and the runtime's threads.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "context.hpp"
#include "zelvik/selector/selector.hpp"

namespace zelvik_selector {

struct SelectionRuntime::Impl {
  asio::thread_pool workers{2};
  // Declared last so it is joined first: a lookup still running completes onto the workers.
  asio::thread_pool blocking{2};
};

// With `early_end` the second stage ends once no further bytes could change its answer;
// without it every finalist is measured to its cap or limit (the answers are the same).
std::variant<SelectionOutcome, SelectorError> select_with_context(
    SelectionRuntime& runtime, std::shared_ptr<ProbeContext> ctx, SelectionRequest request,
    ProgressCallback progress, bool early_end = true);

}  // namespace zelvik_selector
