# shellcheck shell=bash disable=SC2154  # the sourcing test sets makeCapture
# Shared by the tests of the sharded-run scripts; sourced after "set -euo pipefail".
# Expects $warpsmith, $makeCapture and $scripts (the scripts folder) to be set.

failures=0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/warpsmith-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_same_bytes LABEL WANT GOT: two files with the same bytes.
expect_same_bytes() {
  cmp -s -- "$2" "$3" || fail "$1: $3 differs from $2:"$'\n'"$(diff -- "$2" "$3" | head -20)"
}

# expect_same_tree LABEL WANT GOT: the same names with the same bytes, nothing left over.
expect_same_tree() {
  diff -r -- "$2" "$3" >/dev/null || fail "$1:"$'\n'"$(diff -r --brief -- "$2" "$3" | head -20)"
}

# expect_status LABEL WANT GOT
expect_status() {
  [[ $2 == "$3" ]] || fail "$1: exit status $3, wanted $2"
}

# expect_line LABEL FILE TEXT: TEXT appears in FILE as a whole line.
expect_line() {
  grep -qxF -e "$3" "$2" || fail "$1: no line '$3' in $2:"$'\n'"$(head -20 "$2")"
}

# expect_only_check_warnings LABEL FILE: FILE holds no line but warpsmith-check's warnings.
expect_only_check_warnings() {
  local other
  other=$(grep -v '^warpsmith-check: warning: ' -- "$2" || true)
  [[ -z $other ]] || fail "$1: said $(head -c 300 <<<"$other")"
}

finish() {
  if ((failures > 0)); then
    echo "$failures checks failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# make_capture DIR NUM_LIGHTS NUM_CAMERAS: an 8 x 8 texture capture of 24 x 20 photographs.
make_capture() {
  "$makeCapture" "$1" "$2" "$3" 8 24 20
}

# run_to DIR COMMAND...: runs COMMAND with stdout and stderr in DIR/out and DIR/err, its
# status in DIR/status; never fails itself.
run_to() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local status=0
  "$@" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  echo "$status" >"$dir/status"
}
