/*
 * Renders a finished Rollup as a Markdown page with a table of nodes and one of resolvers, plus a
 * third when some resolver is not in the active state. The page grows in one string: headings are
 * appended directly, and table rows go through a Row that writes into the same string as its cells
 * are chained. The order of the rollup is kept; nothing is sorted or judged here.
 */
#include <string>

#include "zelvik/health/rollup.hpp"

namespace zelvik::health {
namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014, the placeholder of a missing value

// One table row. A line break inside a cell would end the row, so CR and LF become blanks.
class Row {
 public:
  // Writes to the caller's string at once, so a row must be closed with end() before anything else
  // is appended.
  explicit Row(std::string& out) : out_(out) { out_ += "| "; }
  // A '|' in free text would start a new column; bar_to_slash turns "a|b" into "a/b".
  Row& cell(std::string_view text, bool bar_to_slash = false) {
    if (!first_) out_ += " | ";
    first_ = false;
    for (char c : text) {
      if (c == '\r' || c == '\n') c = ' ';
      if (bar_to_slash && c == '|') c = '/';
      out_ += c;
    }
    return *this;
  }
  void end() { out_ += " |\n"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// A status of PASS with a latency of 420 gives "PASS 420ms"; without a latency the status stands
// alone.
std::string node_cell(const ResolverSummary& r, std::string_view node) {
  auto it = r.cells.find(std::string(node));
  if (it == r.cells.end()) return std::string(kDash);
  std::string text = it->second.status;
  if (it->second.latency_ms) text += " " + std::to_string(*it->second.latency_ms) + "ms";
  return text;
}

}  // namespace

std::string render_stream_health_md(const Rollup& rollup) {
  std::string out;
  // Only an estimate to save regrowth; longer text still fits.
  out.reserve(512 + rollup.nodes.size() * 64 + rollup.resolvers.size() * 160);
  out.append("# ZelvikResolvers unified health ").append(kDash).append(" ").append(rollup.domain).append("\n\n");
  out.append("Generated: ").append(rollup.generated_at).append(" \xC2\xB7 stale after ");
  out.append(std::to_string(rollup.stale_minutes)).append("m \xC2\xB7 threshold ");
  out.append(std::to_string(rollup.broken_after)).append("\n\n");

  out += "## Probe nodes\n\n| Node | Status | Last full run |\n| --- | --- | --- |\n";
  for (const NodeSummary& n : rollup.nodes) {
    Row(out)
        .cell(n.display_name + " (" + n.node_id + ")")
        .cell(n.status)
        .cell(n.last_full_run_at ? std::string_view(*n.last_full_run_at) : kDash)
        .end();
  }
  out += "\n";

  out.append("## Resolvers (").append(std::to_string(rollup.total)).append(")\n\n");
  out += "| Resolver | Kind | Unified | LAN | Cloud | Android Playback | Latency | Note |\n";
  out += "| --- | --- | --- | --- | --- | --- | --- | --- |\n";
  std::size_t held = 0;
  for (const ResolverSummary& r : rollup.resolvers) {
    // Counted on this pass because the heading of the last table needs the number before its rows
    // are written.
    if (r.lifecycle_state != kActive) ++held;
    std::string note = r.note.value_or("");
    // The separator goes in only between two texts. With neither, the cell stays blank instead of
    // showing the dash.
    if (r.last_error) {
      if (r.note) note += " \xC2\xB7 ";
      note += *r.last_error;
    }
    Row(out)
        .cell(r.label)
        .cell(r.kind)
        .cell(r.unified_status.empty() ? kDash : std::string_view(r.unified_status))
        .cell(node_cell(r, "lan-linux"))
        .cell(node_cell(r, "cloud-linux"))
        .cell(node_cell(r, "android-phone"))
        .cell(r.latency_ms ? std::to_string(*r.latency_ms) + "ms" : std::string(kDash))
        .cell(note, true)
        .end();
  }
  out += "\n";

  if (held > 0) {
    out.append("## Quarantined / Recovering (").append(std::to_string(held)).append(")\n\n");
    out += "| Resolver | State | Class | Reason | Next probe |\n| --- | --- | --- | --- | --- |\n";
    for (const ResolverSummary& r : rollup.resolvers) {
      if (r.lifecycle_state == kActive) continue;
      std::string state = r.lifecycle_state;
      // With 2 passes of 6, " 2/6" follows the state name.
      if (state == kRecovering) {
        state += " " + std::to_string(r.recovery_passes) + "/" + std::to_string(r.recovery_target);
      }
      Row(out)
          .cell(r.manual_override ? r.label + " \xC2\xB7 manual override" : r.label)
          .cell(state)
          .cell(r.failure_class ? std::string_view(*r.failure_class) : kDash)
          .cell(r.lifecycle_reason ? std::string_view(*r.lifecycle_reason) : kDash, r.lifecycle_reason.has_value())
          .cell(r.next_probe_at ? std::string_view(*r.next_probe_at) : kDash)
          .end();
    }
    out += "\n";
  }
  return out;
}

}  // namespace zelvik::health
