-- Test schema of every table of the health database.
-- Check rows go with their run (ON DELETE CASCADE); a resolver id longer than 200 characters is
-- refused, which tests use to make a check insert fail.

CREATE TABLE IF NOT EXISTS probe_nodes (
  node_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  node_kind TEXT NOT NULL DEFAULT 'node-cloud',
  last_seen_at TEXT,
  meta TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  domain TEXT NOT NULL,
  node_id TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  command TEXT NOT NULL DEFAULT '',
  total_count INTEGER NOT NULL DEFAULT 0,
  pass_count INTEGER NOT NULL DEFAULT 0,
  no_streams_count INTEGER NOT NULL DEFAULT 0,
  unsupported_count INTEGER NOT NULL DEFAULT 0,
  fail_count INTEGER NOT NULL DEFAULT 0,
  overall_status TEXT NOT NULL DEFAULT 'PASS',
  run_type TEXT NOT NULL DEFAULT 'full'
);
CREATE INDEX IF NOT EXISTS runs_domain_started ON runs (domain, started_at);

CREATE TABLE IF NOT EXISTS check_results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
  domain TEXT NOT NULL,
  node_id TEXT NOT NULL,
  resolver_id TEXT NOT NULL CHECK (length(resolver_id) <= 200),
  kind TEXT NOT NULL DEFAULT '',
  media_types TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  stage TEXT,
  latency_ms INTEGER,
  resolve_ok INTEGER,
  playback_ok INTEGER,
  playback_ms INTEGER,
  resolution TEXT,
  stream_probed TEXT,
  stream_url TEXT,
  probe_status INTEGER,
  note TEXT,
  error_message TEXT,
  stack TEXT,
  repro_command TEXT,
  board_meta TEXT,
  checked_at TEXT NOT NULL,
  failure_class TEXT
);
CREATE INDEX IF NOT EXISTS check_results_domain_checked ON check_results (domain, checked_at);
CREATE INDEX IF NOT EXISTS check_results_resolver ON check_results (resolver_id, domain);
CREATE INDEX IF NOT EXISTS check_results_run ON check_results (run_id);

CREATE TABLE IF NOT EXISTS source_lifecycle (
  domain TEXT NOT NULL,
  resolver_id TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'ACTIVE',
  reason TEXT,
  failure_class TEXT,
  state_changed_at TEXT,
  next_probe_at TEXT,
  backoff_step INTEGER NOT NULL DEFAULT 0,
  recovery_passes INTEGER NOT NULL DEFAULT 0,
  recovery_target INTEGER NOT NULL DEFAULT 6,
  quarantine_count_24h INTEGER NOT NULL DEFAULT 0,
  last_quarantined_at TEXT,
  last_version TEXT,
  manual_override TEXT,
  override_note TEXT,
  effective_priority INTEGER,
  latency_tier TEXT,
  reliability_tier TEXT,
  priority_updated_at TEXT,
  updated_at TEXT,
  PRIMARY KEY (domain, resolver_id)
);

CREATE TABLE IF NOT EXISTS notification_state (
  scope_key TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS manifest_revisions (
  domain TEXT NOT NULL,
  kind TEXT NOT NULL,
  current_revision INTEGER NOT NULL DEFAULT 0,
  last_bundle_hash TEXT,
  last_published_at TEXT,
  last_reason TEXT,
  PRIMARY KEY (domain, kind)
);

CREATE TABLE IF NOT EXISTS edge_tree_state (
  subtree TEXT PRIMARY KEY,
  files_json TEXT NOT NULL DEFAULT '{}',
  updated_at TEXT NOT NULL,
  updated_by TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS device_ingest_tokens (
  token_hash TEXT PRIMARY KEY,
  node_id TEXT NOT NULL,
  node_kind TEXT NOT NULL DEFAULT 'device-android',
  label TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  last_used_at TEXT
);
