// Runs the real Hrana client (@libsql/hrana-client, over HTTP, protocol version 2) against a
// Hrana server over a table of statements, and checks what the client makes of each reply.
//   node stand_in_table.mjs <base address> <token>
// Prints one line per case ("ok" or "FAIL" with the difference) and exits 1 when any failed.
import assert from "node:assert/strict";
import * as hrana from "@libsql/hrana-client";

const [base, token] = process.argv.slice(2);
if (!base || !token) {
  console.error("usage: node stand_in_table.mjs <base address> <token>");
  process.exit(2);
}

// Every pipeline exchange the client makes, so a case can look at the wire as well.
const exchanges = [];
async function recordingFetch(request) {
  const sent = await request.clone().text();
  const response = await fetch(request);
  const text = await response.clone().text();
  exchanges.push({ url: request.url, sent: sent ? JSON.parse(sent) : null, status: response.status, reply: text });
  return response;
}
const lastReply = () => JSON.parse(exchanges[exchanges.length - 1].reply);

// A pipeline sent by hand, for what the client itself never sends.
async function raw(requests) {
  const response = await fetch(new URL("v2/pipeline", base + "/"), {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ requests: [...requests, { type: "close" }] }),
  });
  assert.equal(response.status, 200);
  return (await response.json()).results;
}
const rawExecute = (stmt) => raw([{ type: "execute", stmt }]);

const hex = (buffer) => Buffer.from(buffer).toString("hex");
const plainRows = (rows) => rows.map((row) => Array.from({ length: row.length }, (_, i) => row[i]));
const failure = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return { kind: e.constructor.name, message: e.message, code: e.code };
  }
  return "succeeded";
};

const client = hrana.openHttp(base, token, recordingFetch);
const s = client.openStream();
s.intMode = "bigint";

// name, what to run, what the client must give back.
const cases = [
  ["GET /v2 answers 2xx", async () => (await fetch(new URL("v2", base + "/"))).ok, true],
  ["create a table", async () => (await s.run("CREATE TABLE t (i INTEGER, r REAL, x TEXT, b BLOB)")).affectedRowCount, 0],
  [
    "insert with positional arguments",
    async () => {
      const r = await s.run(["INSERT INTO t VALUES (?, ?, ?, ?)", [42n, 1.5, 'hé"llo\n€😀', new Uint8Array([1, 2])]]);
      return [r.affectedRowCount, r.lastInsertRowid];
    },
    [1, 1n],
  ],
  [
    "insert with named arguments (:, @ and $, given with or without the prefix)",
    async () => {
      const r = await s.run(["INSERT INTO t VALUES (:i, @r, $x, :b)", { i: -7n, "@r": -0.25, $x: "", b: new Uint8Array() }]);
      return [r.affectedRowCount, r.lastInsertRowid];
    },
    [1, 2n],
  ],
  [
    "insert with a Stmt bound by name and by index",
    async () => {
      await s.run(new hrana.Stmt("INSERT INTO t (i, x) VALUES (:i, :x)").bindName(":i", 3n).bindName("x", "three"));
      return (await s.run(new hrana.Stmt("INSERT INTO t (i) VALUES (?)").bindIndex(1, true))).lastInsertRowid;
    },
    4n,
  ],
  [
    "read the rows back, cells, names and declared types",
    async () => {
      const r = await s.query("SELECT i, r, x, b FROM t ORDER BY rowid");
      return [r.columnNames, r.columnDecltypes, plainRows(r.rows).map((row) => row.map((c) => (c instanceof ArrayBuffer ? hex(c) : c)))];
    },
    [
      ["i", "r", "x", "b"],
      ["INTEGER", "REAL", "TEXT", "BLOB"],
      [
        [42n, 1.5, 'hé"llo\n€😀', "0102"],
        [-7n, -0.25, "", ""],
        [3n, null, "three", null],
        [1n, null, null, null],
      ],
    ],
  ],
  [
    "run() asks for no rows and gets none",
    async () => {
      const r = await s.run("SELECT * FROM t");
      const result = lastReply().results[0].response.result;
      return [exchanges[exchanges.length - 1].sent.requests[0].stmt.want_rows, result.rows, result.cols.length, r.columnNames];
    },
    [false, [], 4, ["i", "r", "x", "b"]],
  ],
  [
    "floats, infinities included",
    async () => {
      // On a stream of its own: a value the client cannot read closes the stream it came on.
      const own = client.openStream();
      try {
        return plainRows((await own.query("SELECT 0.1, 1e300, -2.5e-300, 9e999, -9e999, 1e999 - 1e999")).rows)[0];
      } finally {
        own.close();
      }
    },
    [0.1, 1e300, -2.5e-300, Infinity, -Infinity, null],
  ],
  [
    "integers at the ends of the 64-bit range",
    async () => plainRows((await s.query("SELECT 9223372036854775807, -9223372036854775808, 0")).rows)[0],
    [9223372036854775807n, -9223372036854775808n, 0n],
  ],
  [
    "blobs and nulls",
    async () => plainRows((await s.query("SELECT x'', x'00ff10', NULL, zeroblob(3)")).rows)[0].map((c) => (c === null ? c : hex(c))),
    ["", "00ff10", null, "000000"],
  ],
  [
    "queryRow and queryValue",
    async () => [(await s.queryRow("SELECT 1 AS a, 'b' AS b")).row.b, (await s.queryValue(["SELECT ? * 2", [21n]])).value],
    ["b", 42n],
  ],
  [
    "a failing statement is a ResponseError with its code",
    () => failure(s.query("SELECT * FROM missing")),
    { kind: "ResponseError", message: "no such table: missing", code: "SQLITE_ERROR" },
  ],
  [
    "a constraint failure",
    async () => {
      await s.run("CREATE TABLE k (id INTEGER PRIMARY KEY)");
      await s.run("INSERT INTO k VALUES (1)");
      return (await failure(s.run("INSERT INTO k VALUES (1)"))).code;
    },
    "SQLITE_CONSTRAINT",
  ],
  [
    "texts that are no single statement, each with the server's code",
    async () => {
      const codes = [];
      for (const sql of ["", "-- nothing\n;", "SELECT 1; SELECT 2", "SELEC 1", "SELECT 'open", "SELECT 1; SELEC 2"]) {
        const error = await failure(s.query(sql));
        codes.push(`${error.kind} ${error.code}`);
      }
      return codes;
    },
    [
      "ResponseError SQL_NO_STATEMENT",
      "ResponseError SQL_NO_STATEMENT",
      "ResponseError SQL_MANY_STATEMENTS",
      "ResponseError SQL_PARSE_ERROR",
      "ResponseError SQL_PARSE_ERROR",
      "ResponseError SQL_PARSE_ERROR",
    ],
  ],
  ["too few arguments", async () => await failure(s.query(["SELECT ?, ?", [1n]])),
   { kind: "ResponseError", message: "value for parameter 2 not found", code: "ARGS_INVALID" }],
  ["too many arguments", async () => (await failure(s.query(["SELECT ?", [1n, 2n]]))).code, "ARGS_INVALID"],
  ["a name the statement lacks", async () => (await failure(s.query(["SELECT :a", { b: 1n }]))).code, "ARGS_INVALID"],
  [
    "a named parameter takes no positional argument",
    async () => await failure(s.query(["SELECT :a", [1n]])),
    { kind: "ResponseError", message: "value for parameter :a not found", code: "ARGS_INVALID" },
  ],
  [
    "changes only of INSERT, UPDATE and DELETE, a row id only of INSERT",
    async () => {
      const counts = [];
      for (const sql of [
        "CREATE TABLE w (a)",
        "INSERT INTO w VALUES (1), (2)",
        "CREATE TABLE w2 (b)",
        "SELECT * FROM w",
        "UPDATE w SET a = a + 1",
        "DELETE FROM w WHERE a = 3",
        "DROP TABLE w2",
      ]) {
        const r = await s.run(sql);
        counts.push([r.affectedRowCount, r.lastInsertRowid]);
      }
      return counts;
    },
    [[0, undefined], [2, 2n], [0, undefined], [0, undefined], [2, undefined], [1, undefined], [0, undefined]],
  ],
  [
    "a batch with conditions",
    async () => {
      const b = s.batch();
      const { ok, error, not, and, or } = hrana.BatchCond;
      const step = (sql, ...conds) => {
        const st = b.step();
        for (const c of conds) st.condition(c);
        return [st, st.queryValue(sql)];
      };
      const [a, pa] = step("INSERT INTO k VALUES (10) RETURNING id");
      const [bad, pbad] = step("INSERT INTO nowhere VALUES (1)");
      const [, pAfterA] = step("SELECT count(*) FROM k", ok(a));
      const [, pOnError] = step("INSERT INTO k VALUES (11) RETURNING id", error(bad));
      const [, pNotOk] = step("INSERT INTO k VALUES (12) RETURNING id", not(ok(bad)));
      const [, pBoth] = step("INSERT INTO k VALUES (13) RETURNING id", and(b, [ok(a), error(bad)]));
      const [skipped, pSkipped] = step("INSERT INTO k VALUES (14) RETURNING id", or(b, [ok(bad), error(a)]));
      const [, pOnSkippedOk] = step("INSERT INTO k VALUES (15) RETURNING id", ok(skipped));
      const [, pOnSkippedError] = step("INSERT INTO k VALUES (16) RETURNING id", error(skipped));
      const [, pEmptyOr] = step("INSERT INTO k VALUES (17) RETURNING id", or(b, []));
      const [, pEmptyAnd] = step("INSERT INTO k VALUES (18) RETURNING id", and(b, []));
      await b.execute();
      const values = async (...ps) => Promise.all(ps.map(async (p) => (await p)?.value));
      return [
        ...(await values(pa, pAfterA, pOnError, pNotOk, pBoth, pSkipped, pOnSkippedOk, pOnSkippedError, pEmptyOr, pEmptyAnd)),
        (await failure(pbad)).message,
        (await s.queryValue("SELECT group_concat(id) FROM k")).value,
      ];
    },
    [10n, 2n, 11n, 12n, 13n, undefined, undefined, undefined, undefined, 18n,
     "no such table: nowhere", "1,10,11,12,13,18"],
  ],
  [
    "a sequence runs every statement, rows or not",
    async () => {
      await s.sequence("CREATE TABLE u (a); INSERT INTO u VALUES (1); SELECT * FROM u; INSERT INTO u VALUES (2);\n-- done\n");
      return (await s.queryValue("SELECT sum(a) FROM u")).value;
    },
    3n,
  ],
  [
    "a failing sequence stops there, what ran before stays",
    async () => {
      const error = await failure(s.sequence("INSERT INTO u VALUES (4); INSERT INTO nowhere VALUES (1); INSERT INTO u VALUES (5);"));
      const unparsed = await failure(s.sequence("SELEC 1; INSERT INTO u VALUES (8);"));
      return [error.kind, unparsed.code, (await s.queryValue("SELECT sum(a) FROM u")).value];
    },
    ["ResponseError", "SQL_PARSE_ERROR", 7n],
  ],
  [
    "describe a query",
    async () => await s.describe("SELECT i, x AS label FROM t WHERE i > :min AND x = ?"),
    {
      paramNames: [":min", undefined],
      columns: [
        { name: "i", decltype: "INTEGER" },
        { name: "label", decltype: "TEXT" },
      ],
      isExplain: false,
      isReadonly: true,
    },
  ],
  [
    "describe a write and an EXPLAIN",
    async () => {
      const write = await s.describe("INSERT INTO u VALUES (@a)");
      const explain = await s.describe("EXPLAIN SELECT 1");
      return [write.paramNames, write.isReadonly, write.columns, explain.isExplain];
    },
    [["@a"], false, [], true],
  ],
  [
    "describe of bad SQL fails",
    async () => {
      const error = await failure(s.describe("SELEC 1"));
      return [error.kind, error.code];
    },
    ["ResponseError", "SQL_PARSE_ERROR"],
  ],
  [
    "stored SQL: execute, batch, sequence and describe by id, then closed",
    async () => {
      const add = s.storeSql("SELECT ? + 1");
      const value = (await s.queryValue([add, [41n]])).value;
      const b = s.batch();
      const inBatch = b.step().queryValue([add, [1n]]);
      await b.execute();
      const insert = s.storeSql("INSERT INTO u VALUES (100)");
      await s.sequence(insert);
      const described = (await s.describe(add)).paramNames;
      add.close();
      insert.close();
      const max = (await s.queryValue("SELECT max(a) FROM u")).value;
      const sent = exchanges.flatMap((e) => e.sent?.requests ?? []).map((r) => r.type);
      return [value, (await inBatch).value, described, max, sent.includes("store_sql"), sent.includes("close_sql")];
    },
    [42n, 2n, [undefined], 100n, true, true],
  ],
  [
    "a transaction stays open across calls of one stream and is seen only there",
    async () => {
      await s.run("BEGIN");
      await s.run("INSERT INTO u VALUES (1000)");
      const other = client.openStream();
      other.intMode = "bigint";
      const outside = (await other.queryValue("SELECT count(*) FROM u WHERE a = 1000")).value;
      await s.run("ROLLBACK");
      const after = (await other.queryValue("SELECT count(*) FROM u WHERE a = 1000")).value;
      other.close();
      return [outside, after, (await s.queryValue("SELECT count(*) FROM u WHERE a = 1000")).value];
    },
    [0n, 0n, 0n],
  ],
  // What the client never sends itself.
  [
    "a blob argument in unpadded or padded base64",
    async () => {
      const cells = [];
      for (const base64 of ["AQI", "AQI=", "AQID", ""]) {
        const [r] = await rawExecute({ sql: "SELECT hex(?)", args: [{ type: "blob", base64 }] });
        cells.push(r.response.result.rows[0][0].value);
      }
      const [bad] = await rawExecute({ sql: "SELECT hex(?)", args: [{ type: "blob", base64: "A" }] });
      return [...cells, bad.type];
    },
    ["0102", "0102", "010203", "", "error"],
  ],
  [
    "positional and named arguments together are refused",
    async () => (await rawExecute({ sql: "SELECT ?, :a", args: [{ type: "null" }], named_args: [{ name: "a", value: { type: "null" } }] }))[0].type,
    "error",
  ],
  [
    "a stored SQL id is gone after close_sql, and unknown in another stream",
    async () => {
      const first = await raw([
        { type: "store_sql", sql_id: 7, sql: "SELECT 7" },
        { type: "execute", stmt: { sql_id: 7 } },
        { type: "store_sql", sql_id: 7, sql: "SELECT 8" },
        { type: "close_sql", sql_id: 7 },
        { type: "execute", stmt: { sql_id: 7 } },
      ]);
      const second = await rawExecute({ sql_id: 7 });
      return [...first.map((r) => r.type), first[1].response.result.rows[0][0].value, second[0].type];
    },
    ["ok", "ok", "error", "ok", "error", "ok", "7", "error"],
  ],
];

let failed = 0;
for (const [name, run, want] of cases) {
  try {
    const got = await run();
    assert.deepStrictEqual(got, want);
    console.log(`ok    ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL  ${name}: ${e.message.split("\n").join("\n      ")}`);
  }
}
s.close();
client.close();
console.log(`hrana-client table: ${cases.length - failed} of ${cases.length} cases agree`);
process.exit(failed === 0 ? 0 : 1);
