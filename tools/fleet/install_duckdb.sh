#!/usr/bin/env bash
# Installs DuckDB's Node.js client, which the summary query's test runs
# through, into a cache outside the tree ($WIFILOG_NPM_DIR, by default
# /var/cache/wifilog-npm). The version is pinned: the test holds the
# query's rows to the daemon's, and a new engine may read JSON otherwise.
# Once there, it installs nothing again.
set -euo pipefail
VERSION=1.5.6-r.1
dir=${WIFILOG_NPM_DIR:-/var/cache/wifilog-npm}
have=$(node -p "require('$dir/node_modules/@duckdb/node-api/package.json').version" 2>/dev/null || true)
if [ "$have" = "$VERSION" ]; then
	exit 0
fi
if ! command -v npm >/dev/null; then
	echo "install_duckdb.sh: no npm (it comes with Node.js)" >&2
	exit 1
fi
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund "@duckdb/node-api@$VERSION"
