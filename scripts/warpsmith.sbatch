#!/usr/bin/env bash
#SBATCH --job-name=warpsmith
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=warpsmith-%A_%a.out
#SBATCH --error=warpsmith-%A_%a.err
# One shard of a Warpsmith walk per task of a Slurm job array.
#
# usage: sbatch --array=0-<shards - 1> warpsmith.sbatch [--lights-per-job K]
#            [--warpsmith PATH] <Warpsmith arguments>
#
# Task i runs shard i (from 0) of the list that warpsmith-shards gives for the walk, with
# the same K: up to K lights of one camera (default: a whole camera). The number of
# shards, for --array, is the number of lines of
#   warpsmith-shards K numLights numCameras [skip_to_camera [skip_to_light]]
# (K = 2147483647 for whole cameras). Each task's standard output, the shard's Warpsmith
# lines, goes to warpsmith-<job>_<task>.out in the submit folder, its standard error to
# .err; the .out files in task order are what one Warpsmith run of the walk prints. To redo
# failed tasks, submit again with --array set to their numbers.
#
# Warpsmith is the --warpsmith PATH, else Warpsmith on PATH, else the one beside this
# script; warpsmith-shards is found on PATH, else beside it. (Slurm runs a copy of this
# script, so "beside" holds only when it is run by hand; sbatch passes PATH on.)
set -euo pipefail

readonly kProgram=warpsmith.sbatch
readonly kIntMax=2147483647

fail() {
  echo "$kProgram: $1" >&2
  exit 2
}

lightsPerShard=$kIntMax
warpsmith=""
while (($# > 0)); do
  case $1 in
    --lights-per-job | --warpsmith)
      (($# >= 2)) || fail "$1 needs a value"
      [[ -n $2 ]] || fail "$1 needs a value"
      if [[ $1 == --warpsmith ]]; then warpsmith=$2; else lightsPerShard=$2; fi
      shift 2
      ;;
    --lights-per-job=*) lightsPerShard=${1#*=} && shift ;;
    --warpsmith=*) warpsmith=${1#*=} && shift ;;
    --)
      shift
      break
      ;;
    -*) fail "unknown option $1" ;;
    *) break ;;
  esac
done
(($# >= 12 && $# <= 14)) || fail "Warpsmith takes 12 to 14 arguments, not $#"
args=("$@")

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
shards=$(command -v warpsmith-shards || true)
[[ -n $shards ]] || shards=$here/warpsmith-shards
[[ -x $shards ]] || fail "warpsmith-shards is neither on PATH nor beside $kProgram"
if [[ -z $warpsmith ]]; then
  warpsmith=$(command -v Warpsmith || true)
  [[ -n $warpsmith ]] || warpsmith=$here/Warpsmith
fi
[[ -x $warpsmith && ! -d $warpsmith ]] || fail "no Warpsmith at $warpsmith; give one with --warpsmith PATH"

task=${SLURM_ARRAY_TASK_ID-}
[[ $task =~ ^[0-9]+$ ]] ||
  fail "SLURM_ARRAY_TASK_ID is '$task': submit with sbatch --array=0-<shards - 1>"
list=$("$shards" "$lightsPerShard" "${args[4]}" "${args[5]}" "${args[12]-0}" "${args[13]-0}")
numShards=$(grep -c . <<<"$list" || true)
((numShards > 0)) || fail "this walk has no pair to do"
((10#$task < numShards)) ||
  fail "task $task is past the last shard: this walk has $numShards, --array=0-$((numShards - 1))"
read -r numLights numCameras skipToCamera skipToLight < <(sed -n "$((10#$task + 1))p" <<<"$list")
exec -- "$warpsmith" "${args[@]:0:4}" "$numLights" "$numCameras" "${args[@]:6:6}" \
  "$skipToCamera" "$skipToLight"
