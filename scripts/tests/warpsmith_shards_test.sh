#!/usr/bin/env bash
# warpsmith-shards: the shards of a walk, each as the four Warpsmith arguments that select it.
# usage: warpsmith_shards_test.sh SCRIPTS_DIR
set -euo pipefail
shards=$1/warpsmith-shards
failures=0

# arguments | shards, ";" between them
while IFS='|' read -r args want; do
  read -ra args <<<"$args"
  got=$("$shards" "${args[@]}" | paste -sd ';')
  [[ $got == "$want" ]] || {
    echo "FAIL: warpsmith-shards ${args[*]}: '$got', wanted '$want'" >&2
    failures=$((failures + 1))
  }
done <<'EOF'
3 5 2|3 1 0 0;5 1 0 3;3 2 1 0;5 2 1 3
5 5 2|5 1 0 0;5 2 1 0
9 5 1|5 1 0 0
1 2 1|1 1 0 0;2 1 0 1
2 5 3 1 3|5 2 1 3;2 3 2 0;4 3 2 2;5 3 2 4
2 5 3 1 5|2 3 2 0;4 3 2 2;5 3 2 4
2 5 3 0 99|2 2 1 0;4 2 1 2;5 2 1 4;2 3 2 0;4 3 2 2;5 3 2 4
4 3 2 -5 -1|3 1 0 0;3 2 1 0
4 3 2 2|
4 3 2 7 1|
4 0 2|
4 -3 2|
4 3 -1|
4 3x 2junk 1.9|3 2 1 0
4  +3 2|3 1 0 0;3 2 1 0
4 3 2 abc 2|3 1 0 2;3 2 1 0
4 3 99999999999 2147483646|3 2147483647 2147483646 0
EOF

# K is ours, so it is checked strictly; a bad one is refused before anything is listed.
for k in 0 -1 2x "" 99999999999; do
  if out=$("$shards" "$k" 3 2 2>&1); then
    echo "FAIL: warpsmith-shards '$k' 3 2 was accepted: $out" >&2
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all checks passed"
