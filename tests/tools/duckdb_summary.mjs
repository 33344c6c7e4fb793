// Runs the summary query (tools/fleet/summary.sql) on a file of attempt
// lines through DuckDB and prints its rows as the summary's JSON lines:
//
//   node duckdb_summary.mjs SUMMARY.sql ATTEMPTS.jsonl
//
// DuckDB's Node.js client comes from $WIFILOG_NPM_DIR (by default
// /var/cache/wifilog-npm), where tools/fleet/install_duckdb.sh puts it;
// without it this says so and exits 77.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// Each field of attempt lines of schema 1, typed: a column that is null
// on every line of a file (a capture without a cause, a fleet without
// device names) keeps its type, and the stages keep theirs when empty.
// duration_ms is exact as a decimal: it is printed with 3 decimals.
const ATTEMPT_COLUMNS = {
	schema: 'BIGINT', kind: 'VARCHAR', device: 'VARCHAR',
	capture: 'VARCHAR', iface: 'VARCHAR', start: 'VARCHAR', end: 'VARCHAR',
	duration_ms: 'DECIMAL(18,3)', connected_ms: 'DECIMAL(18,3)',
	bssid: 'VARCHAR', ssid: 'VARCHAR', method: 'VARCHAR', outcome: 'VARCHAR',
	cause: 'VARCHAR', class: 'VARCHAR', reason: 'BIGINT',
	reason_name: 'VARCHAR', status_code: 'BIGINT', status_name: 'VARCHAR',
	locally_generated: 'BOOLEAN', status_codes: 'BIGINT[]',
	begun_before_log: 'BOOLEAN', auth_failures: 'BIGINT',
	disabled_s: 'BIGINT', disabled_reason: 'VARCHAR', eap_starts: 'BIGINT',
	beacon_losses: 'BIGINT', restarted: 'BOOLEAN',
	stages: 'STRUCT(stage VARCHAR, ms DECIMAL(18,3))[]',
};

// The fields of each kind of summary line, in their order; the query's
// other columns are null for that kind.
const FIELDS = {
	scope: ['scope', 'key', 'attempts', 'connected', 'failed', 'ended',
		'disconnections', 'share_connected', 'ttc_count',
		'ttc_median_ms', 'ttc_p95_ms'],
	cause: ['scope', 'key', 'class', 'cause', 'count'],
	phase: ['scope', 'key', 'phase', 'count'],
	verdict: ['class', 'failures', 'scope', 'key', 'in_scope', 'devices',
		  'bssids', 'ssids', 'key_attempts', 'key_connected',
		  'rest_attempts', 'rest_connected'],
};

function sqlString(text) {
	return "'" + text.replaceAll("'", "''") + "'";
}

// A value as the daemon prints it: counts as integers, the share with 6
// decimals, text as JSON strings.
function jsonValue(name, value) {
	if (value === null || value === undefined)
		return 'null';
	if (name === 'share_connected')
		return Number(value).toFixed(6);
	if (typeof value === 'bigint' || typeof value === 'number')
		return String(value);
	if (typeof value === 'string')
		return JSON.stringify(value);
	return String(value); // a DECIMAL or HUGEINT value prints its digits
}

async function main() {
	const npmDir = process.env.WIFILOG_NPM_DIR || '/var/cache/wifilog-npm';
	const api = join(npmDir, 'node_modules/@duckdb/node-api/lib/index.js');
	let duckdb;
	try {
		duckdb = await import(pathToFileURL(api).href);
	} catch (e) {
		console.log(`SKIPPED: DuckDB's Node.js client is not in ${npmDir} ` +
			    '(bash tools/fleet/install_duckdb.sh installs it)');
		process.exit(77);
	}
	// Past the client's check, so that a run without files tells whether
	// the client is there (exit 2) or not (exit 77).
	const [sqlFile, attemptsFile] = process.argv.slice(2);
	if (!sqlFile || !attemptsFile) {
		console.error('usage: node duckdb_summary.mjs SUMMARY.sql ATTEMPTS.jsonl');
		process.exit(2);
	}
	const instance = await duckdb.DuckDBInstance.create(':memory:');
	const db = await instance.connect();
	const columns = Object.entries(ATTEMPT_COLUMNS)
		.map(([name, type]) => `"${name}": '${type}'`).join(', ');
	await db.run(`CREATE VIEW attempts AS SELECT * FROM read_json(
		${sqlString(attemptsFile)}, format = 'newline_delimited',
		columns = {${columns}})`);
	const result = await db.runAndReadAll(readFileSync(sqlFile, 'utf8'));
	let out = '';
	for (const row of result.getRowObjects()) {
		const fields = FIELDS[row.kind];
		if (!fields)
			throw new Error(`a row of unknown kind ${row.kind}`);
		out += `{"schema":${jsonValue('schema', row.schema)},"kind":"${row.kind}"`;
		for (const name of fields)
			out += `,"${name}":${jsonValue(name, row[name])}`;
		out += '}\n';
	}
	process.stdout.write(out);
}

main().catch((e) => {
	console.error(`duckdb_summary: ${e.message}`);
	process.exit(1);
});
