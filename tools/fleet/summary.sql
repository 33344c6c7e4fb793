-- The summary of connection attempts by scope, as `wifi_logd --decode
-- DIR... --summary --json` prints it, from the attempt lines of
-- `--attempts --json` (schema 1, docs/attempt.schema.json) in a table or
-- view named attempts. One result set: a row a summary line, with the
-- union of the kinds' fields as columns (null where a kind has none);
-- docs/summary.schema.json says which columns each kind's line holds.
--
-- Kept to portable SQL (CTEs, GROUP BY, window functions, CASE) so that
-- a fleet's own engine runs it with the few changes docs/fleet-sql.md
-- lists. No division of integers anywhere: engines spell it differently,
-- and bins and ranks are computed without it.

WITH
-- Each line with what the summary reads of it: its time to connect in ms
-- (connected attempts with a duration), and for a failed attempt the
-- furthest stage it reached (1 authentication tried ... 8 connected).
line AS (
  SELECT
    a.kind, a.device, a.ssid, a.bssid, a.outcome, a.class, a.cause,
    CASE
      WHEN a.kind = 'attempt' AND a.outcome = 'connected'
           AND a.duration_ms IS NOT NULL
        THEN CASE WHEN a.duration_ms < 0 THEN 0
                  ELSE CAST(FLOOR(a.duration_ms) AS BIGINT) END
    END AS ttc_ms,
    CASE
      WHEN a.kind = 'attempt' AND a.outcome = 'failed' THEN (
        SELECT MAX(CASE u.s.stage
                     WHEN 'authentication tried' THEN 1
                     WHEN 'association tried' THEN 2
                     WHEN 'associated' THEN 3
                     WHEN 'EAP started' THEN 4
                     WHEN 'EAP method' THEN 5
                     WHEN 'EAP success' THEN 6
                     WHEN 'keys negotiated' THEN 7
                     WHEN 'connected' THEN 8
                   END)
        FROM UNNEST(a.stages) AS u(s))
    END AS furthest
  FROM attempts AS a
),

-- The time to connect in bins: below 1 s the ms as they are, from 1 s up
-- the ms rounded down to three significant digits. A ms figure fits in
-- 19 digits (BIGINT), so the ranges of powers of ten end there.
binned AS (
  SELECT
    kind, device, ssid, bssid, outcome, class, cause,
    CASE
      WHEN ttc_ms < 1000 THEN ttc_ms
      WHEN ttc_ms < 10000 THEN ttc_ms - MOD(ttc_ms, 10)
      WHEN ttc_ms < 100000 THEN ttc_ms - MOD(ttc_ms, 100)
      WHEN ttc_ms < 1000000 THEN ttc_ms - MOD(ttc_ms, 1000)
      WHEN ttc_ms < 10000000 THEN ttc_ms - MOD(ttc_ms, 10000)
      WHEN ttc_ms < 100000000 THEN ttc_ms - MOD(ttc_ms, 100000)
      WHEN ttc_ms < 1000000000 THEN ttc_ms - MOD(ttc_ms, 1000000)
      WHEN ttc_ms < 10000000000 THEN ttc_ms - MOD(ttc_ms, 10000000)
      WHEN ttc_ms < 100000000000 THEN ttc_ms - MOD(ttc_ms, 100000000)
      WHEN ttc_ms < 1000000000000 THEN ttc_ms - MOD(ttc_ms, 1000000000)
      WHEN ttc_ms < 10000000000000 THEN ttc_ms - MOD(ttc_ms, 10000000000)
      WHEN ttc_ms < 100000000000000 THEN ttc_ms - MOD(ttc_ms, 100000000000)
      WHEN ttc_ms < 1000000000000000 THEN ttc_ms - MOD(ttc_ms, 1000000000000)
      WHEN ttc_ms < 10000000000000000 THEN ttc_ms - MOD(ttc_ms, 10000000000000)
      WHEN ttc_ms < 100000000000000000 THEN ttc_ms - MOD(ttc_ms, 100000000000000)
      WHEN ttc_ms < 1000000000000000000 THEN ttc_ms - MOD(ttc_ms, 1000000000000000)
      WHEN ttc_ms IS NOT NULL THEN ttc_ms - MOD(ttc_ms, 10000000000000000)
    END AS ttc_bin,
    CASE
      WHEN furthest IS NULL THEN 'scan'
      WHEN furthest = 1 THEN 'authentication'
      WHEN furthest = 2 THEN 'association'
      WHEN furthest IN (4, 5) THEN 'EAP'
      ELSE '4-way handshake'
    END AS phase
  FROM line
),

-- Each line once in the fleet (key null) and once under each of its
-- keys. The fleet's part is joined onto one row, so that a fleet without
-- a line still has its row.
scoped AS (
  SELECT 'fleet' AS scope, CAST(NULL AS VARCHAR) AS key, b.*
  FROM (SELECT 1 AS one) AS o LEFT JOIN binned AS b ON 1 = 1
  UNION ALL
  SELECT 'device', device, * FROM binned
  UNION ALL
  SELECT 'ssid', ssid, * FROM binned
  UNION ALL
  SELECT 'bssid', bssid, * FROM binned
),

-- Counts per scope, key and bin; then each bin's count from the start,
-- for the percentiles by nearest rank.
per_bin AS (
  SELECT
    scope, key, ttc_bin,
    SUM(CASE WHEN kind = 'attempt' THEN 1 ELSE 0 END) AS attempts,
    SUM(CASE WHEN kind = 'attempt' AND outcome = 'connected' THEN 1 ELSE 0 END) AS connected,
    SUM(CASE WHEN kind = 'attempt' AND outcome = 'failed' THEN 1 ELSE 0 END) AS failed,
    SUM(CASE WHEN kind = 'attempt' AND outcome = 'ended' THEN 1 ELSE 0 END) AS ended,
    SUM(CASE WHEN kind = 'disconnection' THEN 1 ELSE 0 END) AS disconnections,
    SUM(CASE WHEN ttc_bin IS NOT NULL THEN 1 ELSE 0 END) AS in_bin
  FROM scoped
  GROUP BY scope, key, ttc_bin
),
cumulative AS (
  SELECT
    per_bin.*,
    SUM(in_bin) OVER (PARTITION BY scope, key) AS ttc_count,
    SUM(in_bin) OVER (PARTITION BY scope, key ORDER BY ttc_bin NULLS FIRST
                      ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS up_to
  FROM per_bin
),

-- A scope's row. The percentile q is the smallest bin whose count from
-- the start reaches the rank ceil(q·n/100); for whole counts that is
-- 100·up_to >= q·n, which needs no division.
scope_row AS (
  SELECT
    scope, key,
    SUM(attempts) AS attempts, SUM(connected) AS connected,
    SUM(failed) AS failed, SUM(ended) AS ended,
    SUM(disconnections) AS disconnections,
    MAX(ttc_count) AS ttc_count,
    MIN(CASE WHEN ttc_bin IS NOT NULL AND 100 * up_to >= 50 * ttc_count
             THEN ttc_bin END) AS ttc_median_ms,
    MIN(CASE WHEN ttc_bin IS NOT NULL AND 100 * up_to >= 95 * ttc_count
             THEN ttc_bin END) AS ttc_p95_ms
  FROM cumulative
  GROUP BY scope, key
),

failure AS (
  SELECT * FROM scoped WHERE kind = 'attempt' AND outcome = 'failed'
),

-- The verdicts. For each dimension, each key's attempts and connections
-- and its failures of each class, with the class's failures F, how many
-- keys hold them (null being one), and the keys ranked by them: the null
-- key last, as it names no device, BSSID or SSID and is never a verdict's
-- scope; then the most failures first (ties: the smaller key).
per_class AS (
  SELECT
    scope, key, class,
    SUM(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END) AS fails,
    COUNT(*) AS attempts,
    SUM(CASE WHEN outcome = 'connected' THEN 1 ELSE 0 END) AS connected
  FROM scoped
  WHERE kind = 'attempt' AND scope <> 'fleet'
  GROUP BY scope, key, class
),
per_key AS (
  SELECT
    per_class.*,
    SUM(attempts) OVER (PARTITION BY scope, key) AS key_attempts,
    SUM(connected) OVER (PARTITION BY scope, key) AS key_connected
  FROM per_class
),
ranked AS (
  SELECT
    per_key.*,
    SUM(fails) OVER (PARTITION BY scope, class) AS class_failures,
    COUNT(*) OVER (PARTITION BY scope, class) AS keys_failing,
    ROW_NUMBER() OVER (PARTITION BY scope, class
                       ORDER BY CASE WHEN key IS NULL THEN 1 ELSE 0 END,
                                fails DESC, key ASC) AS place
  FROM per_key
  WHERE fails > 0
),
-- How many keys (null being one) each dimension has among the fleet's
-- attempts: one key alone tells nothing.
dimension AS (
  SELECT scope, COUNT(*) AS keys
  FROM (SELECT DISTINCT scope, key FROM scoped
        WHERE kind = 'attempt' AND scope <> 'fleet') AS k
  GROUP BY scope
),
-- Each dimension's top key for a class, whether it holds 90% of the
-- class's failures, and the dimensions' order (device, bssid, ssid). The
-- top is null only where no named key holds any of them: it holds none.
top AS (
  SELECT
    r.*,
    CASE WHEN d.keys >= 2 AND r.key IS NOT NULL
              AND 10 * r.fails >= 9 * r.class_failures
         THEN 1 ELSE 0 END AS holds,
    CASE r.scope WHEN 'device' THEN 1 WHEN 'bssid' THEN 2 ELSE 3 END AS dim_order
  FROM ranked AS r JOIN dimension AS d ON d.scope = r.scope
  WHERE r.place = 1
),
chosen AS (
  SELECT
    top.*,
    ROW_NUMBER() OVER (PARTITION BY class
                       ORDER BY holds DESC, dim_order) AS pick,
    MAX(CASE WHEN scope = 'device' THEN keys_failing END)
      OVER (PARTITION BY class) AS devices,
    MAX(CASE WHEN scope = 'bssid' THEN keys_failing END)
      OVER (PARTITION BY class) AS bssids,
    MAX(CASE WHEN scope = 'ssid' THEN keys_failing END)
      OVER (PARTITION BY class) AS ssids
  FROM top
),
verdict AS (
  SELECT
    c.class, c.class_failures AS failures,
    CASE WHEN c.holds = 1 THEN c.scope ELSE 'everywhere' END AS scope,
    CASE WHEN c.holds = 1 THEN c.key END AS key,
    CASE WHEN c.holds = 1 THEN c.fails ELSE c.class_failures END AS in_scope,
    c.devices, c.bssids, c.ssids,
    CASE WHEN c.holds = 1 THEN c.key_attempts END AS key_attempts,
    CASE WHEN c.holds = 1 THEN c.key_connected END AS key_connected,
    CASE WHEN c.holds = 1 THEN f.attempts - c.key_attempts END AS rest_attempts,
    CASE WHEN c.holds = 1 THEN f.connected - c.key_connected END AS rest_connected
  FROM chosen AS c CROSS JOIN (SELECT * FROM scope_row WHERE scope = 'fleet') AS f
  WHERE c.pick = 1
)

SELECT
  1 AS schema, 'scope' AS kind, scope, key,
  attempts, connected, failed, ended, disconnections,
  CASE WHEN connected + failed > 0
       THEN 1.0 * connected / (connected + failed) END AS share_connected,
  ttc_count, ttc_median_ms, ttc_p95_ms,
  CAST(NULL AS VARCHAR) AS class, CAST(NULL AS VARCHAR) AS cause,
  CAST(NULL AS VARCHAR) AS phase, CAST(NULL AS BIGINT) AS count,
  CAST(NULL AS BIGINT) AS failures, CAST(NULL AS BIGINT) AS in_scope,
  CAST(NULL AS BIGINT) AS devices, CAST(NULL AS BIGINT) AS bssids,
  CAST(NULL AS BIGINT) AS ssids,
  CAST(NULL AS BIGINT) AS key_attempts, CAST(NULL AS BIGINT) AS key_connected,
  CAST(NULL AS BIGINT) AS rest_attempts, CAST(NULL AS BIGINT) AS rest_connected
FROM scope_row
UNION ALL
SELECT
  1, 'cause', scope, key,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  class, cause, NULL, COUNT(*),
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
FROM failure
GROUP BY scope, key, class, cause
UNION ALL
SELECT
  1, 'phase', scope, key,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, phase, COUNT(*),
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
FROM failure
GROUP BY scope, key, phase
UNION ALL
SELECT
  1, 'verdict', scope, key,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  class, NULL, NULL, NULL,
  failures, in_scope, devices, bssids, ssids,
  key_attempts, key_connected, rest_attempts, rest_connected
FROM verdict
ORDER BY kind, scope, key NULLS FIRST, class NULLS FIRST, cause NULLS FIRST,
         phase NULLS FIRST
