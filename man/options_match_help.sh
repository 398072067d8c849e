#!/usr/bin/env bash
# Fails when the options a program's --help lists differ from those of its manual page, each
# as "name ARG" for every spelling: "-j, --jobs JOBS" is "-j JOBS" and "--jobs JOBS".
# usage: options_match_help.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2

# Help lines "  -j, --jobs JOBS     description": the options, then the argument, if any.
from_help() {
  "$program" --help | sed -nE 's/^  (-[^ ,]+(, -[^ ,]+)*( [A-Z]+)?)( .*)?$/\1/p' |
    while read -r line; do
      arg=""
      [[ $line =~ \ ([A-Z]+)$ ]] && arg=" ${BASH_REMATCH[1]}"
      for name in ${line% [A-Z]*}; do echo "${name%,}$arg"; done
    done | sort
}

# Page lines ".It Fl j Ar JOBS , Fl \-jobs Ar JOBS": each Fl and the Ar after it.
from_page() {
  grep '^\.It Fl ' "$page" | while read -r -a words; do
    for ((k = 1; k < ${#words[@]}; ++k)); do
      [[ ${words[k]} == Fl ]] || continue
      entry="-${words[k + 1]//\\-/-}"
      [[ ${words[k + 2]-} != Ar ]] || entry+=" ${words[k + 3]}"
      echo "$entry"
    done
  done | sort
}

help=$(from_help)
documented=$(from_page)
[[ -n $help ]] || { echo "no options in the --help of $program" >&2; exit 1; }
if [[ $help != "$documented" ]]; then
  echo "the options of $page differ from the --help of $program (< help, > page):" >&2
  diff <(echo "$help") <(echo "$documented") >&2 || true
  exit 1
fi
