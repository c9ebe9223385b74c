/*
 * Turns current resolver alerts and the state kept from the previous run into lists of
 * notifications plus the state for the next run. One evaluator handles broken and recovered
 * resolvers, with boards kept in separate lists and maps; the other handles lifecycle changes.
 * Neither touches a store, so state has to be fetched with get before evaluating and the result
 * handed to save afterwards. Each evaluator yields only its own part of the state. The persistent
 * store goes through the JSON reader and writer here, while the in-memory store keeps the structs
 * directly under a mutex.
 */
#include <set>

#include "zelvik/health/slack.hpp"
#include "zelvik/support/json_reader.hpp"

namespace zelvik::health {
namespace {

using support::JsonField;
using support::JsonReader;
using support::JsonRecordReader;

// The reader yields an index into kFields, so the array order decides which member is filled.
// Anything but index 0 lands in last_error, so a third field would need its own branch.
BrokenEntry read_broken(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"since"}, {"lastError"}};
  BrokenEntry e;
  JsonRecordReader rec(r, "BrokenEntry", kFields);
  while (auto f = rec.next()) {
    (*f == 0 ? e.since : e.last_error) = r.read_optional_string();
  }
  rec.finish();
  return e;
}

LifecycleNotifEntry read_lifecycle(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"state", true}, {"since"}, {"quarantinedAt"}};
  LifecycleNotifEntry e;
  JsonRecordReader rec(r, "LifecycleNotifEntry", kFields);
  while (auto f = rec.next()) {
    // Case numbers are positions in kFields; reordering the array without the cases would put
    // values in the wrong members.
    switch (*f) {
      case 0:
        e.state = r.read_string();
        break;
      case 1:
        e.since = r.read_optional_string();
        break;
      default:
        e.quarantined_at = r.read_optional_string();
    }
  }
  rec.finish();
  return e;
}

// Reads an object with arbitrary keys, calling entry once per key; entry must consume exactly that
// key's value, so the reader stands at the next key when it returns.
template <class T, class F>
std::map<std::string, T> read_map(JsonReader& r, F&& entry) {
  std::map<std::string, T> out;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) out.insert_or_assign(key, entry(r));
  r.end_object();
  return out;
}

NotificationStateData read_state(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"broken"}, {"brokenBoards"}, {"lifecycle"}};
  NotificationStateData s;
  JsonRecordReader rec(r, "NotificationStateData", kFields);
  while (auto f = rec.next()) {
    switch (*f) {
      case 0:
        s.broken = read_map<BrokenEntry>(r, read_broken);
        break;
      case 1:
        s.broken_boards = read_map<BrokenEntry>(r, read_broken);
        break;
      default:
        s.lifecycle = read_map<LifecycleNotifEntry>(r, read_lifecycle);
    }
  }
  rec.finish();
  return s;
}

Json broken_json(const std::map<std::string, BrokenEntry>& map) {
  Json out = Json::object();
  for (const auto& [key, e] : map) {
    Json entry = Json::object();
    // Absent optionals are left out rather than written as null, so an entry with neither value
    // becomes an empty object.
    if (e.since) entry["since"] = *e.since;
    if (e.last_error) entry["lastError"] = *e.last_error;
    out[key] = std::move(entry);
  }
  return out;
}

bool is_board_alert(const ResolverAlert& a) {
  return a.is_board || (a.resolver_id.size() >= 6 && a.resolver_id.ends_with("_board"));
}

}  // namespace

Json notification_state_to_json(const NotificationStateData& state) {
  Json lifecycle = Json::object();
  for (const auto& [key, e] : state.lifecycle) {
    Json entry = {{"state", e.state}};
    if (e.since) entry["since"] = *e.since;
    if (e.quarantined_at) entry["quarantinedAt"] = *e.quarantined_at;
    lifecycle[key] = std::move(entry);
  }
  return Json{{"broken", broken_json(state.broken)},
              {"brokenBoards", broken_json(state.broken_boards)},
              {"lifecycle", std::move(lifecycle)}};
}

Result<NotificationStateData> read_notification_state(std::string_view json_text) {
  auto read = support::read_json_text(json_text, read_state);
  if (auto* error = std::get_if<support::JsonReadError>(&read)) return HealthError::invalid(error->text());
  return std::get<NotificationStateData>(std::move(read));
}

// Goes back through text so that both entry points apply the same reader and the same field
// checks.
Result<NotificationStateData> notification_state_from_json(const Json& value) {
  return read_notification_state(support::write_json(value));
}

std::string ResolverAlert::label() const {
  return display_name && !display_name->empty() ? *display_name : resolver_id;
}

NotificationEvaluation evaluate_notifications(std::span<const ResolverAlert> alerts,
                                              const NotificationStateData& previous,
                                              std::int64_t failure_threshold, std::string_view now_view) {
  // Zero, one and negative thresholds all become 1. Without this floor, a threshold of 0 would
  // make an alert with a fail streak of 0 count as broken.
  const std::int64_t threshold = failure_threshold >= 2 ? failure_threshold : 1;
  const std::string now(now_view);
  // next_state.lifecycle stays empty here; the map from evaluate_lifecycle_notifications has to be
  // put in before saving, or the lifecycle history is lost.
  NotificationEvaluation out;
  std::set<std::string, std::less<>> seen;
  for (const ResolverAlert& alert : alerts) {
    if (alert.resolver_id.empty()) continue;
    seen.insert(alert.resolver_id);
    const bool board = is_board_alert(alert);
    const auto& stored_map = board ? previous.broken_boards : previous.broken;
    auto& next_map = board ? out.next_state.broken_boards : out.next_state.broken;
    const auto stored = stored_map.find(alert.resolver_id);
    const bool was_broken = stored != stored_map.end();

    // Call only when was_broken holds, since it dereferences stored. The erase matters when the
    // same id occurs twice in alerts and the earlier one already wrote an entry.
    auto recover = [&] {
      ResolverAlert copy = alert;
      copy.broken_since = stored->second.since;
      (board ? out.recovered_boards : out.recovered).push_back(std::move(copy));
      next_map.erase(alert.resolver_id);
    };

    bool broken = false;
    // The fail streak counts only when there is no verdict. With a threshold of 3, a streak of 2
    // is not broken and a streak of 3 is; a BROKEN verdict counts at once, whatever the streak.
    if (!alert.verdict) {
      broken = alert.fail_streak >= threshold;
    } else if (*alert.verdict == "UNSUPPORTED" || *alert.verdict == "HEALTHY") {
      if (was_broken) recover();
      continue;
    } else {
      broken = *alert.verdict == "BROKEN";
    }

    if (!broken) {
      if (!was_broken) continue;
      // Not being broken is not enough to recover: without a PASS the old entry is carried over
      // silently. A stored resolver with no verdict, a streak of 1 and a threshold of 3 therefore
      // stays recorded until it passes.
      if (alert.unified_status == "PASS") {
        recover();
      } else {
        next_map.insert_or_assign(alert.resolver_id, stored->second);
      }
      continue;
    }
    // Breakage is recorded but not announced in these two states. Because the entry exists, a
    // resolver still broken after leaving them is reported as still broken, not newly broken.
    if (alert.lifecycle_state == "QUARANTINED" || alert.lifecycle_state == "RECOVERING") {
      next_map.insert_or_assign(alert.resolver_id,
                                was_broken ? stored->second : BrokenEntry{now, alert.last_error});
    } else if (was_broken) {
      // An entry stored without a start time gets now, which is then saved and stays fixed in
      // later runs.
      const std::string since = stored->second.since.value_or(now);
      ResolverAlert copy = alert;
      copy.broken_since = since;
      (board ? out.still_broken_boards : out.still_broken).push_back(std::move(copy));
      next_map.insert_or_assign(alert.resolver_id,
                                BrokenEntry{since, alert.last_error ? alert.last_error : stored->second.last_error});
    } else {
      (board ? out.newly_broken_boards : out.newly_broken).push_back(alert);
      next_map.insert_or_assign(alert.resolver_id, BrokenEntry{now, alert.last_error});
    }
  }
  // Ids missing from this run keep their entries, so a partial list of alerts neither recovers nor
  // forgets them. Comparing the pointer picks the matching output map.
  for (const auto* maps : {&previous.broken, &previous.broken_boards}) {
    auto& next = maps == &previous.broken ? out.next_state.broken : out.next_state.broken_boards;
    for (const auto& [key, entry] : *maps) {
      if (!seen.contains(key)) next.insert_or_assign(key, entry);
    }
  }
  return out;
}

LifecycleNotificationEvaluation evaluate_lifecycle_notifications(std::span<const ResolverAlert> alerts,
                                                                 const NotificationStateData& previous,
                                                                 std::string_view now_view) {
  const std::string now(now_view);
  LifecycleNotificationEvaluation out;
  for (const ResolverAlert& alert : alerts) {
    if (alert.resolver_id.empty() || !alert.lifecycle_state) continue;
    const std::string& state = *alert.lifecycle_state;
    const auto it = previous.lifecycle.find(alert.resolver_id);
    const LifecycleNotifEntry* stored = it != previous.lifecycle.end() ? &it->second : nullptr;
    const bool unchanged = stored != nullptr && stored->state == state;

    // Announces only the entry into quarantine: a first sighting already in QUARANTINED counts, a
    // repeat does not.
    if (state == "QUARANTINED" && !(stored != nullptr && stored->state == "QUARANTINED")) {
      out.quarantined.push_back(alert);
    } else if (state == "ACTIVE" && stored != nullptr &&
               (stored->state == "RECOVERING" || stored->state == "QUARANTINED")) {
      out.restored.push_back(alert);
    }

    LifecycleNotifEntry next;
    next.state = state;
    // The start time survives only while the state is unchanged; a transition, or an entry lacking
    // a time, restarts it at now.
    next.since = unchanged && stored->since ? stored->since : std::optional<std::string>(now);
    // The quarantine time outlives the move to RECOVERING and is dropped on ACTIVE. Quarantined at
    // T1 and recovering at T2 gives since T2 with quarantined_at T1; active at T3 leaves only
    // since T3.
    if (state != "ACTIVE") {
      if (stored != nullptr && stored->quarantined_at) {
        next.quarantined_at = stored->quarantined_at;
      } else if (state == "QUARANTINED") {
        next.quarantined_at = now;
      }
    }
    out.lifecycle.insert_or_assign(alert.resolver_id, std::move(next));
  }
  // try_emplace adds only missing keys, so fresh entries win, while ids that were absent or had no
  // lifecycle state keep their old ones.
  for (const auto& [key, entry] : previous.lifecycle) out.lifecycle.try_emplace(key, entry);
  return out;
}

// Returns a copy made under the lock; an unknown scope gives an empty state, not an error.
Result<NotificationStateData> InMemoryNotificationStore::get(std::string_view scope_key) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(scope_key);
  return it == states_.end() ? NotificationStateData{} : it->second;
}

Result<void> InMemoryNotificationStore::save(std::string_view scope_key, const NotificationStateData& state,
                                             std::string_view) {
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(std::string(scope_key), state);
  return {};
}

Result<NotificationStateData> HranaNotificationStore::get(std::string_view scope_key) {
  // The stored text is read as kept, so that a member given twice is still seen.
  auto text = client_.get_notification_state_text(scope_key);
  // A failed fetch is passed on as an error, whereas a scope with no stored text is a normal first
  // run with empty state.
  if (!text) return std::move(text).error();
  if (!*text) return NotificationStateData{};
  auto state = read_notification_state(**text);
  // Text that cannot be read also yields an empty state, so the next evaluation treats resolvers
  // that are still broken as having no history.
  return state ? std::move(*state) : NotificationStateData{};
}

Result<void> HranaNotificationStore::save(std::string_view scope_key, const NotificationStateData& state,
                                          std::string_view updated_at) {
  return client_.set_notification_state(scope_key, notification_state_to_json(state), updated_at);
}

}  // namespace zelvik::health
