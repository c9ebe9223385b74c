/*
 * Picks one stream variant by measuring throughput in two stages. select_with_context blocks its
 * caller while run_workers runs coroutines on the runtime's pool; they draw indices from one
 * shared Stage, first over the prioritised variants, then over a shortlist of finalists. In the
 * second stage a referee coroutine may end the work early through the Board. The samples of both
 * stages merge into a RankedList whose ranking names the winner; where nothing can be ranked, a
 * fallback variant goes out unmeasured. An outcome is returned with the proxy sessions of other
 * variants closed.
 */
#include "select.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <future>
#include <map>
#include <mutex>

#include "measure.hpp"
#include "settle.hpp"

namespace zelvik_selector {

SelectionRuntime::SelectionRuntime() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where select.hpp has made Impl complete; unique_ptr cannot delete an incomplete
// type. Destroying the runtime stops and joins both thread pools.
SelectionRuntime::~SelectionRuntime() = default;

namespace {

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";
constexpr const char* kSegmentType = "video/mp2t";

// How often a running second stage checks whether its answer is settled.
constexpr auto kSettleTick = std::chrono::milliseconds(5);

// The final ranking's input: stage-1 samples in their order, a later sample of the same key URL
// replacing the earlier one in place, excluded keys left out.
struct RankedList {
  std::vector<ThroughputSample> samples;
  std::map<std::string, std::size_t> slot;

  void place(ThroughputSample sample, const std::set<std::string>& excluded) {
    if (excluded.count(sample.key_url)) return;
    // The slot proposed is the size before the push, so a fresh key maps to the element about to
    // be appended. With A and B placed, C gets slot 2, while a second A keeps slot 0 and
    // overwrites samples[0]; slots handed out earlier stay valid.
    auto [it, fresh] = slot.try_emplace(sample.key_url, samples.size());
    if (fresh) {
      samples.push_back(std::move(sample));
    } else {
      samples[it->second] = std::move(sample);
    }
  }
};

// A sample without its captured bodies, for the settle checks.
ThroughputSample measurement_only(const ThroughputSample& s) {
  // s.prefetch is left behind, which keeps the copies made under the board's lock and in the
  // settle checks small.
  ThroughputSample out;
  out.variant = s.variant;
  out.key_url = s.key_url;
  out.error = s.error;
  out.elapsed = s.elapsed;
  out.ttfb = s.ttfb;
  out.bytes = s.bytes;
  out.status = s.status;
  return out;
}

// The second stage's finalists while they run. When no outcome of the open measurements could
// change the winner or the degraded flag, the stage ends: running probes are cut (their samples
// fail, which is one of the outcomes weighed) and finalists not yet begun are left out (their
// stage-1 samples stay, likewise weighed).
class Board {
 public:
  // Seeds the ranked list with stage 1, so that a finalist that is not run still has its earlier
  // sample there.
  Board(const std::vector<ThroughputSample>& stage1, const std::vector<ThroughputSample>& finalists,
        std::set<std::string> excluded, std::size_t byte_cap, std::uint32_t preferred_height)
      : excluded_(std::move(excluded)),
        max_bytes_(max_counted_bytes(byte_cap)),
        preferred_height_(preferred_height),
        entries_(finalists.size()) {
    for (const auto& s : stage1) ranked_.place(measurement_only(s), excluded_);
    for (std::size_t i = 0; i < finalists.size(); ++i) {
      entries_[i].proxied = finalists[i].variant.proxy.has_value();
      // at() throws for a key that was not placed, so finalists must come from stage1 and must not
      // be excluded; select_with_context erases the excluded ones before it builds the board.
      entries_[i].slot = ranked_.slot.at(finalists[i].key_url);
    }
  }

  // False when the stage is settled and finalist `i` need not run.
  bool begin(std::size_t i, const CancellationToken& token) {
    std::lock_guard lock(mu_);
    // Tested under the same lock that review sets it under: a finalist either registers its token
    // before the cut and is cancelled, or sees the flag and does not start.
    if (settled_) return false;
    entries_[i].state = State::Running;
    entries_[i].token = token;
    return true;
  }
  void started(std::size_t i, Clock::time_point at) {
    std::lock_guard lock(mu_);
    // Until this is set the entry's throughput bound stays infinite, so a probe that has not
    // reported its start is weighed as if it could reach any speed.
    entries_[i].started = at;
  }
  void timed_read(std::size_t i, const std::string& key) {
    std::lock_guard lock(mu_);
    entries_[i].reading = key;
  }
  bool was_cut(std::size_t i) {
    std::lock_guard lock(mu_);
    return entries_[i].cut;
  }
  void done(std::size_t i, const ThroughputSample& sample) {
    // State and sample change in one locked step, so a review cannot see a finished entry without
    // its result.
    std::lock_guard lock(mu_);
    entries_[i].state = State::Done;
    ranked_.place(measurement_only(sample), excluded_);
  }
  void worker_ended() {
    std::lock_guard lock(mu_);
    ++workers_ended_;
  }

  // One check; true when there is nothing more to check (every worker ended, or settled).
  bool review(std::size_t workers) {
    // Tokens are collected under the lock and cancelled after its release, since cancel() runs
    // registered callbacks and these should not run while mu_ is held.
    std::vector<CancellationToken> cut;
    {
      std::lock_guard lock(mu_);
      if (workers_ended_ >= workers || settled_) return true;
      const auto now = Clock::now();
      std::vector<OpenMeasurement> open;
      for (const auto& e : entries_) {
        if (e.state == State::Done) continue;
        // A proxied probe's key is known only once its segment read begins; until then its
        // sample might land beside the slot's rather than replace it.
        if (e.proxied &&
            (e.state == State::Waiting || !e.reading ||
             *e.reading != ranked_.samples[e.slot].key_url))
          return false;
        OpenMeasurement o;
        o.slot = e.slot;
        o.started = e.state == State::Running;
        // The bound falls as time passes: with max_bytes_ at 1,000,000 it is 2,000,000 bytes per
        // second after 500 ms and 500,000 after 2 s. That is why repeated checks can settle a
        // stage without a new sample.
        if (e.started) o.max_throughput = throughput_bound(max_bytes_, now - *e.started);
        open.push_back(o);
      }
      if (!answer_settled(ranked_.samples, open, preferred_height_)) return false;
      // Set before the lock is released, so no waiting finalist can begin once the answer has been
      // weighed.
      settled_ = true;
      for (auto& e : entries_) {
        if (e.state != State::Running) continue;
        // Lets the worker tell this cancellation from one made by the caller or by the probe's
        // timer.
        e.cut = true;
        cut.push_back(e.token);
      }
    }
    for (auto& token : cut) token.cancel();
    return true;
  }

 private:
  enum class State { Waiting, Running, Done };
  struct Entry {
    State state = State::Waiting;
    bool proxied = false;
    // Index into ranked_.samples; it stays right because samples there are replaced or appended,
    // not moved or removed.
    std::size_t slot = 0;
    std::optional<Clock::time_point> started;
    std::optional<std::string> reading;
    CancellationToken token;
    bool cut = false;
  };

  std::mutex mu_;
  const std::set<std::string> excluded_;
  const std::uint64_t max_bytes_;
  const std::uint32_t preferred_height_;
  RankedList ranked_;
  std::vector<Entry> entries_;
  std::size_t workers_ended_ = 0;
  bool settled_ = false;
};

// What the workers of one stage share.
struct Stage {
  ProbeStage marker = ProbeStage::Stage1;
  std::shared_ptr<ProbeContext> ctx;
  // The caller's cancellation, forwarded to the probes' own tokens. A probe's timeout or cut does
  // not touch it.
  CancellationToken token;
  Clock::time_point deadline;
  std::chrono::nanoseconds probe_timeout{0};
  std::size_t byte_cap = 0;
  std::uint32_t preferred_height = 0;
  // Stage 1: the prioritised variants. Stage 2: the finalists' samples.
  std::vector<StreamVariant> variants;
  std::vector<ThroughputSample> finalists;
  // Next index to hand out. It may run past planned(), which is how workers learn that the work
  // has run out.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> completed{0};
  // Set on a strong stage-1 winner: the other workers finish the probe they are on and take no
  // further one.
  std::atomic<bool> stop{false};
  // This and progress point to locals of select_with_context. They stay valid because run_workers
  // waits for the workers before it returns.
  std::mutex* progress_mu = nullptr;
  const ProgressCallback* progress = nullptr;
  // Stage 2 with early end only.
  std::unique_ptr<Board> board;

  std::size_t planned() const {
    return marker == ProbeStage::Stage1 ? variants.size() : finalists.size();
  }
};

// Holding the lock through the callback keeps calls from different workers from overlapping, so a
// slow callback holds up the other workers. done can stay below planned() when a stage ends early.
void emit(Stage& stage, std::size_t done) {
  std::lock_guard lock(*stage.progress_mu);
  if (*stage.progress) (*stage.progress)(stage.marker, done, stage.planned());
}

// One measurement under its own limit: a timer cancels the probe's own token when the limit runs
// out, and the abandoned probe's sample becomes a "probe timeout" one.
asio::awaitable<ThroughputSample> measure_limited(Stage& stage, StreamVariant variant,
                                                  std::optional<std::string> known_target,
                                                  std::string timeout_key,
                                                  std::chrono::nanoseconds limit,
                                                  CancellationToken probe_token,
                                                  const ProbeWatch* watch) {
  const auto started = Clock::now();
  // Shared with the timer handler, since the handler of a cancelled wait can still be delivered
  // after this coroutine's frame is gone.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // Held until the probe has returned, so that cancelling the stage reaches it. Nothing links back
  // from probe_token to the stage, so a timeout ends just this probe.
  auto forward = stage.token.on_cancel([probe_token] { probe_token.cancel(); });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  timer.async_wait([probe_token, timed_out](boost::system::error_code ec) {
    // ec is set when the wait was withdrawn by timer.cancel() below: the probe ended first and
    // there is nothing to cancel.
    if (ec) return;
    timed_out->store(true);
    probe_token.cancel();
  });
  ThroughputSample sample = co_await measure_variant(*stage.ctx, variant, probe_token,
                                                     stage.byte_cap, std::move(known_target),
                                                     watch);
  timer.cancel();
  // A probe that finished just as the limit ran out keeps its real sample, and a cancellation by
  // the caller is not passed off as a timeout.
  if (timed_out->load() && !stage.token.is_cancelled() && sample.error == "cancelled") {
    ThroughputSample t;
    t.variant = std::move(variant);
    // In stage 2 this is the finalist's key, so the failure lands in the finalist's own slot of
    // the ranked list.
    t.key_url = std::move(timeout_key);
    t.error = "probe timeout";
    t.elapsed = Clock::now() - started;
    co_return t;
  }
  co_return sample;
}

// One worker's loop. It ends on cancellation, the deadline, exhausted indices, a settled board or
// a strong winner, and returns the samples gathered so far. The shared_ptr taken by value keeps
// the stage alive while the coroutine is suspended.
asio::awaitable<std::vector<ThroughputSample>> run_stage(std::shared_ptr<Stage> stage) {
  std::vector<ThroughputSample> out;
  const bool first = stage->marker == ProbeStage::Stage1;
  Board* board = stage->board.get();
  // Counting in a destructor includes a worker that leaves by an exception; without that the
  // referee could go on waiting for it.
  struct Ended {
    Board* board;
    ~Ended() {
      if (board) board->worker_ended();
    }
  } ended{board};
  for (;;) {
    if (stage->token.is_cancelled() || (first && stage->stop.load())) break;
    const auto now = Clock::now();
    if (now >= stage->deadline) break;
    const std::size_t i = stage->next.fetch_add(1);
    if (i >= stage->planned()) break;
    // A probe gets no more than what is left of the stage: with 3 s to the deadline and a probe
    // timeout of 5 s the limit is 3 s. The deadline check above keeps it positive.
    const auto limit =
        std::min<std::chrono::nanoseconds>(stage->deadline - now, stage->probe_timeout);
    CancellationToken probe_token;
    ThroughputSample sample;
    if (first) {
      // The reference is held across suspensions, here and for the finalist below, so the stage's
      // vectors must not change once workers run.
      const StreamVariant& variant = stage->variants[i];
      sample = co_await measure_limited(*stage, variant, std::nullopt, variant.url, limit,
                                        probe_token, nullptr);
    } else {
      const ThroughputSample& finalist = stage->finalists[i];
      if (board && !board->begin(i, probe_token)) break;
      ProbeWatch watch;
      if (board) {
        watch.started = [board, i](Clock::time_point at) { board->started(i, at); };
        watch.timed_read = [board, i](const std::string& key) { board->timed_read(i, key); };
      }
      std::optional<std::string> known;
      // A proxied finalist passes no known target, so the board has to wait for its timed_read
      // report to learn the key.
      if (!finalist.variant.proxy) known = finalist.key_url;
      sample = co_await measure_limited(*stage, finalist.variant, std::move(known),
                                        finalist.key_url, limit, probe_token, &watch);
      if (board) {
        // A cut can lose the race with the probe's own end. Such a sample already holds a real
        // result or a timeout and is kept; only a probe that was really stopped is relabelled.
        if (board->was_cut(i) && sample.error == "cancelled" && !stage->token.is_cancelled()) {
          // Cut once no outcome of it could change the answer: it counts as failed.
          ThroughputSample cut;
          cut.variant = finalist.variant;
          cut.key_url = finalist.key_url;
          cut.error = "not needed";
          cut.elapsed = sample.elapsed;
          sample = std::move(cut);
        }
        board->done(i, sample);
      }
    }
    // Must be read before the sample is moved into out.
    const bool strong = first && is_strong_preferred_winner(sample, stage->preferred_height);
    out.push_back(std::move(sample));
    emit(*stage, stage->completed.fetch_add(1) + 1);
    if (strong) {
      stage->stop.exchange(true);
      break;
    }
  }
  co_return out;
}

// Checks every tick whether the stage's answer is settled, until it is or the workers ended.
asio::awaitable<void> referee(std::shared_ptr<Stage> stage, std::size_t workers) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  do {
    // The wait comes first, so the earliest check falls one tick after the start of the stage.
    timer.expires_after(kSettleTick);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  } while (!stage->board->review(workers));
}

// Runs a stage to its end and blocks the calling thread meanwhile; called from one of the
// runtime's worker threads, it would take away a thread the probes need. The result is grouped by
// worker, not in the order of the variants.
std::vector<ThroughputSample> run_workers(SelectionRuntime& runtime, std::shared_ptr<Stage> stage,
                                          std::size_t concurrency) {
  // Between one and the number of planned probes: concurrency 8 with 3 variants gives 3 workers,
  // concurrency 0 gives 1.
  const std::size_t workers = std::min(std::max<std::size_t>(1, concurrency),
                                       std::max<std::size_t>(1, stage->planned()));
  std::vector<std::future<std::vector<ThroughputSample>>> running;
  for (std::size_t w = 0; w < workers; ++w) {
    // A strand per worker: a probe's sockets, timers and cancellations never run at once.
    running.push_back(asio::co_spawn(asio::make_strand(runtime.impl().workers),
                                     run_stage(stage), asio::use_future));
  }
  std::future<void> refereeing;
  if (stage->board)
    refereeing = asio::co_spawn(asio::make_strand(runtime.impl().workers), referee(stage, workers),
                                asio::use_future);
  std::vector<ThroughputSample> all;
  // The loop goes on after a failed worker because the others still use the stage's progress
  // pointers and must end before this function returns.
  for (auto& f : running) {
    try {
      auto list = f.get();
      std::move(list.begin(), list.end(), std::back_inserter(all));
    } catch (...) {
      // A worker that ended abnormally loses its samples; the others still count.
    }
  }
  // wait() and not get(), so that an exception in the referee does not discard the samples.
  if (refereeing.valid()) refereeing.wait();
  return all;
}

bool has_bodies(const Prefetch& p) {
  return p.master_playlist || p.media_playlist || p.segment_bytes;
}

// Hands bodies already downloaded for the winner to the proxy's warm cache. One sample supplies
// them: the winner's own if it has at least one body, otherwise the first stage-1 sample with the
// same key. Bodies of two samples are not mixed, and with none captured nothing is seeded.
void seed_winner(const ProbeContext& ctx, const std::string& session_id,
                 const ThroughputSample& winner, const std::vector<ThroughputSample>& stage1) {
  const Prefetch* source = &winner.prefetch;
  if (!has_bodies(*source)) {
    for (const auto& s : stage1) {
      if (s.key_url == winner.key_url) {
        source = &s.prefetch;
        break;
      }
    }
  }
  const Prefetch& p = *source;
  // The members are references into p, which outlives the loop. A body goes in under both its
  // upstream URL and its local key, as far as these are known.
  const struct {
    const std::optional<std::string>& key;
    const std::optional<std::string>& body;
    const char* type;
  } pairs[] = {
      {p.master_upstream_url, p.master_playlist, kPlaylistType},
      {p.master_local_key, p.master_playlist, kPlaylistType},
      {p.media_upstream_url, p.media_playlist, kPlaylistType},
      {p.media_local_key, p.media_playlist, kPlaylistType},
      {p.segment_upstream_url, p.segment_bytes, kSegmentType},
      {p.segment_local_key, p.segment_bytes, kSegmentType},
  };
  for (const auto& pair : pairs) {
    // A refused seed (a full warm cache, say) only costs the player a fetch.
    if (pair.key && pair.body)
      (void)ctx.media_proxy().seed_warm_entry(session_id, *pair.key, *pair.body, pair.type);
  }
}

// The unmeasured answer. A variant that plays only through its decoder keeps (or gets) its
// proxy session: its raw upstream URL would not play.
std::variant<SelectionOutcome, SelectorError> fallback(ProbeContext& ctx,
                                                       const StreamVariant& variant) {
  SelectionOutcome out = degraded_outcome(variant);
  // Without a decoder the upstream URL is the answer, even for a variant with a proxy, and no
  // session is left open.
  if (!variant.proxy || !variant.proxy->decoder_id) {
    ctx.close_sessions_except(std::nullopt);
    return out;
  }
  auto ensured = ctx.ensure_session(variant);
  if (auto* error = std::get_if<ProbeError>(&ensured)) {
    ctx.close_sessions_except(std::nullopt);
    return SelectorError::session(error->detail());
  }
  ctx.close_sessions_except(variant.url);
  const auto& info = std::get<zelvik::proxy::SessionInfo>(ensured);
  out.session_id = info.session_id;
  out.local_url = info.local_url;
  return out;
}

// For runs where stage 1 had live samples but no winner can be named. If the live samples were all
// excluded for their length there is no candidate, and the caller gets an error, not a stream of
// the wrong length.
std::variant<SelectionOutcome, SelectorError> fallback_from(
    ProbeContext& ctx, const std::vector<StreamVariant>& prioritized,
    const std::vector<ThroughputSample>& stage1, const std::set<std::string>& excluded) {
  auto candidate = fallback_candidate(prioritized, stage1, excluded);
  if (!candidate) {
    ctx.close_sessions_except(std::nullopt);
    return SelectorError::no_variants();
  }
  return fallback(ctx, *candidate);
}

}  // namespace

// Cancellation is looked at on entry and again after each stage that ran, where the sessions are
// closed as well.
std::variant<SelectionOutcome, SelectorError> select_with_context(
    SelectionRuntime& runtime, std::shared_ptr<ProbeContext> ctx, SelectionRequest request,
    ProgressCallback progress, bool early_end) {
  if (request.variants.empty()) return SelectorError::no_variants();
  if (request.cancel.is_cancelled()) return SelectorError::cancelled();

  // Explicit timing takes precedence over the speed profile. The budget then caps whichever was
  // chosen, and the concurrency override comes last, raised to at least one.
  SelectionTiming timing = request.timing ? *request.timing
                                          : SelectionTiming::for_profile(request.speed);
  if (request.budget) timing = timing.capped_to_budget(*request.budget);
  if (request.stage1_concurrency)
    timing.stage1_concurrency = std::max<std::size_t>(1, *request.stage1_concurrency);

  const std::vector<StreamVariant> prioritized =
      prioritize_variants(request.variants, request.preferred_height);
  const auto start = Clock::now();
  const auto total_deadline = start + timing.total_budget;
  // Stage 1 stops early enough to leave the reserve: a total of 10 s with a reserve of 3 s gives
  // it 7 s. With a reserve as large as the total, or larger, it may use the whole budget.
  const auto stage1_deadline = timing.total_budget > timing.stage2_reserve
                                   ? start + (timing.total_budget - timing.stage2_reserve)
                                   : total_deadline;
  std::mutex progress_mu;

  auto stage1 = std::make_shared<Stage>();
  stage1->marker = ProbeStage::Stage1;
  stage1->ctx = ctx;
  stage1->token = request.cancel;
  stage1->deadline = stage1_deadline;
  stage1->probe_timeout = timing.stage1_probe_timeout;
  stage1->byte_cap = timing.stage1_byte_cap;
  stage1->preferred_height = request.preferred_height;
  stage1->variants = prioritized;
  stage1->progress_mu = &progress_mu;
  stage1->progress = &progress;
  const std::vector<ThroughputSample> samples1 =
      run_workers(runtime, stage1, timing.stage1_concurrency);

  if (request.cancel.is_cancelled()) {
    ctx->close_sessions_except(std::nullopt);
    return SelectorError::cancelled();
  }
  // Also true for an empty list, for instance when the deadline passed before a probe began. The
  // first variant in priority order is then returned.
  if (std::none_of(samples1.begin(), samples1.end(),
                   [](const ThroughputSample& s) { return s.is_alive(); }))
    return fallback(*ctx, prioritized.front());

  std::vector<std::size_t> finalists =
      pick_finalists(samples1, request.preferred_height, timing.max_finalists);
  std::set<std::string> excluded;
  // Zero means that no length is expected, and nothing is excluded.
  if (request.expected_minutes != 0) {
    const double expected = request.expected_minutes * 60.0;
    // 15 percent, but at least 480 s. For 45 minutes (2700 s) 15 percent is 405 s, so 480 applies
    // and 2220 to 3180 s pass; for 120 minutes (7200 s) it is 1080 s, so 6120 to 8280 s pass. The
    // end points themselves pass.
    const double tolerance = std::max(expected * 0.15, 480.0);
    for (const auto& s : samples1) {
      // A sample whose length cannot be told, for lack of a media playlist or of a duration in it,
      // is kept.
      if (!s.is_alive() || !s.prefetch.media_playlist) continue;
      auto duration = playlist_duration_seconds(*s.prefetch.media_playlist);
      if (duration && std::abs(*duration - expected) > tolerance) excluded.insert(s.key_url);
    }
  }
  std::erase_if(finalists, [&](std::size_t i) { return excluded.count(samples1[i].key_url) > 0; });
  if (finalists.empty()) return fallback_from(*ctx, prioritized, samples1, excluded);

  std::vector<ThroughputSample> samples2;
  // A lone smooth finalist has no rival to be compared with, and past the deadline there is no
  // time left. samples2 then stays empty and stage 1 alone is ranked.
  const bool skip_stage2 = (finalists.size() == 1 && is_smooth(samples1[finalists[0]])) ||
                           Clock::now() >= total_deadline;
  if (!skip_stage2) {
    auto stage2 = std::make_shared<Stage>();
    stage2->marker = ProbeStage::Stage2;
    stage2->ctx = ctx;
    stage2->token = request.cancel;
    stage2->deadline = total_deadline;
    stage2->probe_timeout = timing.stage2_probe_timeout;
    stage2->byte_cap = timing.stage2_byte_cap;
    stage2->preferred_height = request.preferred_height;
    for (std::size_t i : finalists) stage2->finalists.push_back(samples1[i]);
    stage2->progress_mu = &progress_mu;
    stage2->progress = &progress;
    if (early_end) {
      // Built once finalists is filled, since a board entry and its finalist share an index, and
      // with the byte cap the probes get, on which the throughput bound rests.
      stage2->board = std::make_unique<Board>(samples1, stage2->finalists, excluded,
                                              timing.stage2_byte_cap, request.preferred_height);
    }
    samples2 = run_workers(runtime, stage2, timing.stage2_concurrency);
    if (request.cancel.is_cancelled()) {
      ctx->close_sessions_except(std::nullopt);
      return SelectorError::cancelled();
    }
  }

  // Stage-1 order, a stage-2 measurement replacing the stage-1 one of its key in place.
  RankedList final_list;
  // samples1 has to go first. With A, B, C from stage 1 and B measured again the list is A, new B,
  // C; a stage-2 failure replaces a stage-1 success in the same way.
  for (const std::vector<ThroughputSample>* list : {&samples1, &std::as_const(samples2)})
    for (const auto& s : *list) final_list.place(s, excluded);
  const std::vector<ThroughputSample>& ranked = final_list.samples;
  const Ranking ranking = rank_samples(ranked, request.preferred_height);
  // Flag 2 is a ranking without a winner, so its index must not be read.
  if (ranking.flag == 2) return fallback_from(*ctx, prioritized, samples1, excluded);
  const ThroughputSample& winner = ranked[ranking.index];

  SelectionOutcome out;
  out.variant = winner.variant;
  out.upstream_url = winner.key_url;
  out.bytes_per_sec = throughput_of(winner);
  out.degraded = ranking.flag == 1;
  if (winner.variant.proxy) {
    if (auto session = ctx->session_for_url(winner.variant.url)) {
      seed_winner(*ctx, session->session_id, winner, samples1);
      out.session_id = session->session_id;
      out.local_url = session->local_url;
    }
    // The losing variants' sessions end here; the winner's is spared because the player will use
    // its local_url.
    ctx->close_sessions_except(winner.variant.url);
  } else {
    ctx->close_sessions_except(std::nullopt);
  }
  return out;
}

std::variant<SelectionOutcome, SelectorError> StreamSelector::select_best(
    SelectionRuntime& runtime, SelectionRequest request, ProgressCallback progress) const {
  // Checked here as well, so that a request with nothing to do does not build a probe context.
  if (request.variants.empty()) return SelectorError::no_variants();
  if (request.cancel.is_cancelled()) return SelectorError::cancelled();
  auto ctx = std::make_shared<ProbeContext>(client_, proxy_, runtime.impl().blocking.get_executor());
  return select_with_context(runtime, std::move(ctx), std::move(request), std::move(progress));
}

}  // namespace zelvik_selector
