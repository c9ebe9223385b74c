/*
 * Condenses probe history into current health and past outages. build_rollup_ref settles the clock
 * and the thresholds, builds the node bar, groups checks by resolver and node, then picks one node
 * to speak for each resolver and adds its lifecycle row. The node bar comes first because its
 * freshness flags decide which node may be picked. build_incidents works apart from this and turns
 * runs of failed checks into outages. Both group through string views and pointers into the
 * caller's rows, so those must stay alive and unmoved during a call.
 */
#include <algorithm>
#include <unordered_map>

#include "detail.hpp"
#include "saturate.hpp"
#include "zelvik/health/rollup.hpp"

namespace zelvik::health {

using detail::is_failed_status;
using detail::sat_mul;
using detail::sat_sub;

namespace {

constexpr std::string_view kLan = "lan-linux";
constexpr std::string_view kCloud = "cloud-linux";
constexpr std::string_view kAndroid = "android-phone";

// Expects upper case. A failure is BROKEN only once the streak reaches broken_after: with 2, the
// first failure gives TRANSIENT and the second BROKEN. A status not named here also gives
// TRANSIENT, whatever the streak.
std::string verdict_of(std::string_view upper_status, std::int64_t streak, std::int64_t broken_after) {
  if (upper_status == "PASS") return "HEALTHY";
  if (upper_status == "FAIL" || upper_status == "FAIL_RESOLVE" || upper_status == "FAIL_PLAYBACK") {
    return streak < broken_after ? "TRANSIENT" : "BROKEN";
  }
  if (upper_status == "UNSUPPORTED" || upper_status == "NO_LIVE_STREAMS") return std::string(upper_status);
  return "TRANSIENT";
}

// A check without a time counts as 0, so it sorts before those dated after 1970.
std::int64_t time_of(const RollupCheck* c) { return c->checked_ms.value_or(0); }

// The sort is stable: checks with equal times keep their input order, and the last one given
// counts as the latest.
void sort_by_time(std::vector<const RollupCheck*>& checks) {
  std::stable_sort(checks.begin(), checks.end(),
                   [](const RollupCheck* a, const RollupCheck* b) { return time_of(a) < time_of(b); });
}

// The checks of one resolver on one node, in time order once sorted.
struct NodeChecks {
  std::string_view node_id;
  std::vector<const RollupCheck*> checks;
};

// Nodes are held as indices because node_lists may reallocate while the groups are being filled.
struct ResolverGroup {
  std::string_view resolver_id;
  std::vector<std::size_t> nodes;  // indices into the node lists
  const LifecycleRow* lifecycle = nullptr;
};

struct PairKey {
  std::string_view resolver;
  std::string_view node;
  bool operator==(const PairKey&) const = default;
};

struct PairHash {
  // A plain XOR would give 0 whenever both ids are equal; the added terms avoid that and make the
  // order of the two matter.
  std::size_t operator()(const PairKey& k) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(k.resolver);
    return a ^ (std::hash<std::string_view>{}(k.node) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// Missing metadata, a missing key and a value that is not a boolean all count as not expired.
bool all_expired(const std::optional<support::Json>& meta) {
  if (!meta || !meta->is_object()) return false;
  auto it = meta->find("allExpired");
  return it != meta->end() && it->is_boolean() && it->get<bool>();
}

bool lists_sports(const std::vector<std::string>& media_types) {
  return std::find(media_types.begin(), media_types.end(), "sports") != media_types.end();
}

}  // namespace

// Sort rank of the resolver list, lowest first. Lifecycle states are ranked too, since a resolver
// without a usable check carries its state as the verdict. Unknown names go last with 99.
int severity(std::string_view status) noexcept {
  if (status == "BROKEN" || status == "QUARANTINED") return 0;
  if (status == "TRANSIENT" || status == "RECOVERING") return 1;
  if (status == "NO_LIVE_STREAMS") return 2;
  if (status == "UNSUPPORTED") return 3;
  if (status == "HEALTHY") return 4;
  if (status == "DISABLED") return 5;
  return 99;
}

std::string node_display(std::string_view node_id) {
  if (node_id == kLan) return "LAN";
  if (node_id == kCloud) return "Cloud";
  if (node_id == kAndroid) return "Android";
  return std::string(node_id);
}

// Listed nodes enter first and bring their names; runs then add nodes that are not listed and
// supply the time of the last full run. The map puts the result in node_id order. A node without a
// dated full run stays "offline", however recent its last_seen_at.
std::vector<NodeSummary> build_node_bar_ref(std::span<const ProbeNodeRow> nodes,
                                            std::span<const RunSummaryRow* const> runs, std::int64_t now_ms,
                                            std::int64_t stale_minutes) {
  std::map<std::string, NodeSummary, std::less<>> bar;
  auto fresh_entry = [](std::string_view id) {
    NodeSummary s;
    s.node_id = std::string(id);
    s.label = node_display(id);
    s.status = "offline";
    s.is_lan = id == kLan;
    return s;
  };
  for (const ProbeNodeRow& node : nodes) {
    if (node.node_id.empty()) continue;
    NodeSummary s = fresh_entry(node.node_id);
    s.display_name = node.display_name.empty() ? node.node_id : node.display_name;
    s.node_kind = node.node_kind.empty() ? "node-cloud" : node.node_kind;
    s.last_seen_at = node.last_seen_at;
    // A repeated node_id replaces the earlier row.
    bar.insert_or_assign(node.node_id, std::move(s));
  }
  for (const RunSummaryRow* run : runs) {
    if (run->node_id.empty()) continue;
    auto it = bar.find(run->node_id);
    if (it == bar.end()) {
      NodeSummary s = fresh_entry(run->node_id);
      s.display_name = run->node_id;
      s.node_kind = "node-cloud";
      it = bar.emplace(run->node_id, std::move(s)).first;
    }
    // An empty run_type counts as full. Runs of another type have already put their node in the
    // bar above, but do not affect its freshness.
    if (run->run_type != "full" && !run->run_type.empty()) continue;
    const auto t = run_finished_ms(*run);
    if (!t) continue;
    NodeSummary& s = it->second;
    if (!s.last_full_run_ms || *s.last_full_run_ms < *t) s.last_full_run_ms = t;
  }

  // 35 minutes give a limit of 2100000 ms; a huge setting stops at the 64-bit maximum.
  const std::int64_t limit = sat_mul(stale_minutes, 60000);
  std::vector<NodeSummary> out;
  out.reserve(bar.size());
  for (auto& [id, s] : bar) {
    if (s.last_full_run_ms) {
      s.last_full_run_at = format_iso_ms(*s.last_full_run_ms);
      // A run dated after now_ms makes d negative: its age then shows as 0, and with a limit of 0
      // or more it counts as fresh.
      const std::int64_t d = sat_sub(now_ms, *s.last_full_run_ms);
      s.age_ms = std::max<std::int64_t>(0, d);
      s.fresh = d <= limit;
      s.status = s.fresh ? "online" : "stale";
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<NodeSummary> build_node_bar(std::span<const ProbeNodeRow> nodes, std::span<const RunSummaryRow> runs,
                                        std::int64_t now_ms, std::int64_t stale_minutes) {
  std::vector<const RunSummaryRow*> refs;
  refs.reserve(runs.size());
  for (const RunSummaryRow& run : runs) refs.push_back(&run);
  return build_node_bar_ref(nodes, refs, now_ms, stale_minutes);
}

Rollup build_rollup(const RollupInput& in) {
  return build_rollup_ref(in.domain, in.nodes, in.runs, in.checks, in.lifecycle, in.now_ms, in.stale_minutes,
                          in.broken_after);
}

Rollup build_rollup_ref(std::string_view domain_in, std::span<const ProbeNodeRow> nodes,
                        std::span<const RunSummaryRow> runs, std::span<const RollupCheck> checks,
                        std::span<const LifecycleRow> lifecycle, std::int64_t now_ms, std::int64_t stale_minutes,
                        std::int64_t broken_after) {
  Rollup out;
  const std::string_view domain = domain_in.empty() ? std::string_view("vod") : domain_in;
  out.domain = std::string(domain);
  // With a clock of 0 the newest check time takes its place, looked up over the checks of every
  // domain. If none is dated after 1970, it stays 0.
  if (now_ms == 0) {
    for (const RollupCheck& c : checks) {
      if (c.checked_ms && *c.checked_ms > now_ms) now_ms = *c.checked_ms;
    }
  }
  out.now_ms = now_ms;
  // The defaults must be in place before the node bar is built, which uses stale_minutes as it
  // comes.
  out.stale_minutes = stale_minutes < 1 ? 35 : stale_minutes;
  out.broken_after = broken_after < 1 ? 2 : broken_after;
  out.generated_at = format_iso_ms(now_ms);

  std::vector<const RunSummaryRow*> domain_runs;
  for (const RunSummaryRow& run : runs) {
    // A row without a domain belongs to whichever domain is asked for; the checks below follow the
    // same rule.
    if (run.domain.empty() || run.domain == domain) domain_runs.push_back(&run);
  }
  out.nodes = build_node_bar_ref(nodes, domain_runs, out.now_ms, out.stale_minutes);
  bool lan_fresh = false;
  bool cloud_fresh = false;
  for (const NodeSummary& n : out.nodes) {
    if (n.node_id == kLan) lan_fresh = n.fresh;
    if (n.node_id == kCloud) cloud_fresh = n.fresh;
  }

  // Checks by resolver, then by node.
  std::vector<ResolverGroup> groups;
  // The maps hold positions in the vectors, not pointers, so they stay valid while the vectors
  // grow.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<NodeChecks> node_lists;
  std::unordered_map<PairKey, std::size_t, PairHash> list_of;
  group_of.reserve(checks.size() / 8 + 16);
  list_of.reserve(checks.size() / 4 + 16);
  for (const RollupCheck& c : checks) {
    if (c.resolver_id.empty() || !(c.domain.empty() || c.domain == domain)) continue;
    auto [git, new_group] = group_of.try_emplace(c.resolver_id, groups.size());
    if (new_group) groups.push_back({c.resolver_id, {}, nullptr});
    auto [lit, new_list] = list_of.try_emplace(PairKey{c.resolver_id, c.node_id}, node_lists.size());
    if (new_list) {
      node_lists.push_back({c.node_id, {}});
      groups[git->second].nodes.push_back(lit->second);
    }
    node_lists[lit->second].checks.push_back(&c);
  }
  // A lifecycle row can add a resolver that has no checks at all. With several rows for one
  // resolver, the last one wins.
  for (const LifecycleRow& row : lifecycle) {
    if (!row.resolver_id) continue;
    auto [git, new_group] = group_of.try_emplace(*row.resolver_id, groups.size());
    if (new_group) groups.push_back({*row.resolver_id, {}, nullptr});
    groups[git->second].lifecycle = &row;
  }

  out.resolvers.reserve(groups.size());
  for (ResolverGroup& group : groups) {
    const LifecycleRow* row = group.lifecycle;
    const std::string_view state = row ? detail::normal_state(row->state) : kActive;

    ResolverSummary s;
    const NodeChecks* primary = nullptr;
    const NodeCell* primary_cell = nullptr;
    const NodeCell* cloud_cell = nullptr;
    const NodeChecks* lan_list = nullptr;
    const NodeChecks* cloud_list = nullptr;
    const NodeChecks* fallback = nullptr;
    const NodeCell* lan_cell = nullptr;
    const NodeCell* fallback_cell = nullptr;
    // node_lists no longer grows from here on, so pointers to its lists hold. The pointers to
    // cells also need s.cells to leave its elements in place when others are inserted.
    for (std::size_t index : group.nodes) {
      NodeChecks& list = node_lists[index];
      sort_by_time(list.checks);
      NodeCell cell;
      // Counts back from the newest check to the first that did not fail, so the list must be
      // sorted by now: FAIL, PASS, FAIL, FAIL gives 2.
      for (auto it = list.checks.rbegin(); it != list.checks.rend() && is_failed_status((*it)->status); ++it) {
        ++cell.fail_streak;
      }
      const RollupCheck& latest = *list.checks.back();
      cell.status = latest.status_upper();
      cell.verdict = verdict_of(cell.status, cell.fail_streak, out.broken_after);
      cell.latency_ms = latest.latency_ms;
      cell.checked_ms = latest.checked_ms;
      cell.checked_at = latest.checked_at;
      const NodeCell* placed = &s.cells.insert_or_assign(std::string(list.node_id), std::move(cell)).first->second;
      if (list.node_id == kLan) {
        lan_list = &list;
        lan_cell = placed;
      }
      // A cloud cell is kept for the choice below only while cloud is fresh. The fallback that
      // follows is less strict: any node but Android, stale or not, whose latest check is the
      // newest. On a tie the first one seen stays.
      if (list.node_id == kCloud && cloud_fresh) {
        cloud_list = &list;
        cloud_cell = placed;
      }
      if (list.node_id != kAndroid &&
          (!fallback || time_of(list.checks.back()) > time_of(fallback->checks.back()))) {
        fallback = &list;
        fallback_cell = placed;
      }
    }
    // Fresh LAN wins, then fresh cloud, then the fallback. If LAN last ran 50 minutes ago, cloud
    // 10 minutes ago and the limit is 35, cloud speaks for the resolver.
    if (lan_list && lan_fresh) {
      primary = lan_list;
      primary_cell = lan_cell;
    } else if (cloud_cell) {
      primary = cloud_list;
      primary_cell = cloud_cell;
    } else {
      primary = fallback;
      primary_cell = fallback_cell;
    }
    // With no checks, or checks from Android alone, there is no primary. An active resolver is
    // then left out of the rollup; one in another state stays listed, with that state as both
    // status and verdict.
    if (!primary && state == kActive) continue;

    s.resolver_id = std::string(group.resolver_id);
    s.label = s.resolver_id;
    s.lifecycle_state = std::string(state);
    if (primary_cell) {
      s.source_node = std::string(primary->node_id);
      s.unified_status = primary_cell->status;
      s.verdict = primary_cell->verdict;
      s.fail_streak = primary_cell->fail_streak;
    } else {
      s.unified_status = s.lifecycle_state;
      s.verdict = s.lifecycle_state;
    }

    // cloud_cell is set only for a fresh cloud node, so a stale cloud list used as fallback gets
    // no note. In the second branch a set cloud_cell means that fresh LAN was picked: LAN has an
    // answer while cloud fails.
    if (!primary || primary->node_id == kCloud) {
      if (cloud_cell) s.note = "cloud_only_fallback";
    } else if (cloud_cell && is_failed_status(cloud_cell->status) &&
               (s.unified_status == "PASS" || s.unified_status == "UNSUPPORTED" ||
                s.unified_status == "NO_LIVE_STREAMS")) {
      s.note = "cloud_blocked";
    }

    if (primary) {
      const RollupCheck& latest = *primary->checks.back();
      s.kind = latest.kind;
      s.latency_ms = latest.latency_ms;
      s.probe_status = latest.probe_status;
      s.checked_ms = latest.checked_ms;
      s.stage = latest.stage;
      s.checked_at = latest.checked_at;
      s.is_board = s.resolver_id.ends_with("_board") || (latest.kind == "html" && lists_sports(latest.media_types));
      // An outdated board is reported broken even after a passing check, without waiting for
      // broken_after. This comes after the notes above because it replaces them. The entry in
      // s.cells and the streak keep their values, so a node column can show PASS beside a unified
      // FAIL.
      if (s.is_board && s.unified_status != "FAIL" &&
          (latest.stage == "board_stale_schedule" || all_expired(latest.board_meta))) {
        s.unified_status = "FAIL";
        s.verdict = "BROKEN";
        s.note = "board_stale_schedule";
      }
      // Takes the newest failure, which may be older than the latest check, so a healthy resolver
      // can still carry an error. The search ends there even if that check has no text.
      for (auto it = primary->checks.rbegin(); it != primary->checks.rend(); ++it) {
        if (!is_failed_status((*it)->status)) continue;
        s.last_error = (*it)->error_message ? (*it)->error_message : (*it)->note;
        break;
      }
    }

    if (row) {
      s.lifecycle_reason = row->reason;
      s.failure_class = row->failure_class;
      s.next_probe_at = row->next_probe_at;
      s.manual_override = row->manual_override;
      s.recovery_passes = row->recovery_passes;
      // A target of 0 is taken as unset and becomes 6.
      s.recovery_target = row->recovery_target == 0 ? 6 : row->recovery_target;
    }
    out.resolvers.push_back(std::move(s));
  }

  // Worst verdict first. Each resolver_id occurs once, so using it as the second key gives a fixed
  // order although std::sort is not stable.
  std::sort(out.resolvers.begin(), out.resolvers.end(), [](const ResolverSummary& a, const ResolverSummary& b) {
    const int sa = severity(a.verdict), sb = severity(b.verdict);
    return sa != sb ? sa < sb : a.resolver_id < b.resolver_id;
  });

  out.total = static_cast<std::int64_t>(out.resolvers.size());
  // Lifecycle counts overlap the verdict counts: a quarantined resolver whose chosen node passes
  // adds to both healthy and quarantined, so the counts need not sum to total.
  for (const ResolverSummary& s : out.resolvers) {
    if (s.verdict == "HEALTHY") ++out.healthy;
    if (s.verdict == "TRANSIENT") ++out.transient;
    if (s.verdict == "BROKEN") ++out.broken;
    if (s.verdict == "UNSUPPORTED") ++out.unsupported;
    if (s.verdict == "NO_LIVE_STREAMS") ++out.no_live_streams;
    if (s.lifecycle_state == kQuarantined) ++out.quarantined;
    if (s.lifecycle_state == kRecovering) ++out.recovering;
  }

  const RunSummaryRow* latest_run = nullptr;
  std::int64_t latest_time = 0;
  for (const RunSummaryRow* run : domain_runs) {
    const std::int64_t t = run_finished_ms(*run).value_or(0);
    // Runs of every type count here, unlike for node freshness. An undated run counts as time 0,
    // and on a tie the later row wins.
    if (!latest_run || t >= latest_time) {
      latest_run = run;
      latest_time = t;
    }
  }
  if (latest_run) out.latest_run = *latest_run;
  return out;
}

// Rebuilds outages by walking the checks of each resolver in time order: the first failure opens
// an incident, the next check that did not fail closes it, and one left at the end is kept as
// open. Checks of all nodes form one sequence, so a success on one node ends an incident begun on
// another.
std::vector<Incident> build_incidents(std::span<const RollupCheck> checks, std::int64_t window_days,
                                      std::size_t limit, std::int64_t min_failures, std::int64_t now_ms) {
  const std::int64_t start = sat_sub(now_ms, sat_mul(window_days, kDayMs));
  const std::int64_t needed = std::max<std::int64_t>(min_failures, 1);

  std::vector<std::vector<const RollupCheck*>> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (const RollupCheck& c : checks) {
    if (c.resolver_id.empty()) continue;
    // An undated check counts as time 0: it is left out when the window starts after 1970 and kept
    // otherwise.
    if (c.checked_ms ? *c.checked_ms < start : start > 0) continue;
    auto [it, fresh] = group_of.try_emplace(c.resolver_id, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&c);
  }

  std::vector<Incident> out;
  auto keep = [&](Incident& incident) {
    if (incident.failure_count < needed) return;
    const auto end = incident.ended_at ? parse_iso_ms(*incident.ended_at) : std::nullopt;
    const auto begin = parse_iso_ms(incident.started_at);
    // An open incident is measured up to now_ms. An unreadable start also becomes now_ms, which
    // gives an open incident a length of 0.
    incident.duration_ms = std::max<std::int64_t>(0, sat_sub(end.value_or(now_ms), begin.value_or(now_ms)));
    out.push_back(std::move(incident));
  };
  for (auto& group : groups) {
    sort_by_time(group);
    std::optional<Incident> open;
    for (const RollupCheck* c : group) {
      if (!is_failed_status(c->status)) {
        if (open) {
          // The end is the time of the first good check, not of the last failure: failures at
          // 10:00 and 10:05 with a pass at 10:10 last 10 minutes.
          open->ended_at = c->checked_at;
          open->open = false;
          keep(*open);
          open.reset();
        }
        continue;
      }
      if (!open) {
        open.emplace();
        open->resolver_id = c->resolver_id;
        open->node_id = c->node_id;
        open->kind = c->kind;
        open->media_types = c->media_types;
        open->started_at = c->checked_at.value_or("");
        open->open = true;
      }
      open->failure_count = detail::sat_add(open->failure_count, 1);
      // The stage follows the latest failure that has one, while the error stays the first text
      // found.
      if (c->stage) open->stage = c->stage;
      if (!open->error) open->error = c->error_message ? c->error_message : c->note;
    }
    if (open) keep(*open);
  }

  // Open incidents come first, then longer ones, then later starts. started_at is compared as
  // text, which follows time only while the stamps share one format.
  std::stable_sort(out.begin(), out.end(), [](const Incident& a, const Incident& b) {
    if (a.open != b.open) return a.open;
    if (a.duration_ms != b.duration_ms) return a.duration_ms > b.duration_ms;
    return a.started_at > b.started_at;
  });
  // Must follow the sort, so that the top entries survive. A limit of 0 still keeps one.
  if (out.size() > std::max<std::size_t>(limit, 1)) out.resize(std::max<std::size_t>(limit, 1));
  return out;
}

}  // namespace zelvik::health
