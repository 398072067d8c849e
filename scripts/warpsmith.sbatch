#!/usr/bin/env bash
#SBATCH --job-name=warpsmith
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=warpsmith-%A_%a.out
#SBATCH --error=warpsmith-%A_%a.err
# One shard of a Warpsmith walk per task of a Slurm job array.
#
# usage: warpsmith.sbatch --submit [--sbatch ARG]... [--no-check] [--warpsmith-check PATH]
#            [--lights-per-job K] [--warpsmith PATH] <Warpsmith arguments>
#        sbatch --array=0-<shards - 1> warpsmith.sbatch [--lights-per-job K]
#            [--warpsmith PATH] <Warpsmith arguments>
#
# With --submit, run by hand where sbatch is: warpsmith-check reads the whole capture first,
# and an error stops there (exit status 1) before any task is submitted; its warnings go to
# standard error. Then the job array of all the walk's shards is submitted with sbatch, each
# --sbatch ARG passed to it as one argument before the script (--sbatch --wait, --sbatch
# --partition=lab). The check is not run by the tasks: there it would read the capture once
# a task, and could not stop the tasks already running. warpsmith-check is the
# --warpsmith-check PATH, else the one on PATH, else the one beside this script; --no-check
# skips it.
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
lightsGiven=false
warpsmith=""
submit=false
check=true
warpsmithCheck=""
sbatchArgs=()
while (($# > 0)); do
  option=$1 value=""
  case $option in
    --submit=* | --no-check=*) fail "${option%%=*} takes no value" ;;
    --*=*) value=${option#*=} option=${option%%=*} ;;
    --lights-per-job | --warpsmith | --warpsmith-check | --sbatch)
      (($# >= 2)) || fail "$1 needs a value"
      value=$2
      shift
      ;;
  esac
  case $option in
    --lights-per-job | --warpsmith | --warpsmith-check | --sbatch)
      [[ -n $value ]] || fail "$option needs a value"
      ;;
  esac
  case $option in
    --lights-per-job) lightsPerShard=$value lightsGiven=true ;;
    --warpsmith) warpsmith=$value ;;
    --warpsmith-check) warpsmithCheck=$value ;;
    --sbatch) sbatchArgs+=("$value") ;;
    --submit) submit=true ;;
    --no-check) check=false ;;
    --)
      shift
      break
      ;;
    -*) fail "unknown option $option" ;;
    *) break ;;
  esac
  shift
done
(($# >= 12 && $# <= 14)) || fail "Warpsmith takes 12 to 14 arguments, not $#"
args=("$@")

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
shards=$(command -v warpsmith-shards || true)
[[ -n $shards ]] || shards=$here/warpsmith-shards
[[ -x $shards ]] || fail "warpsmith-shards is neither on PATH nor beside $kProgram"

list=$("$shards" "$lightsPerShard" "${args[4]}" "${args[5]}" "${args[12]-0}" "${args[13]-0}")
numShards=$(grep -c . <<<"$list" || true)

if [[ $submit == true ]]; then
  if [[ $check == true ]]; then
    if [[ -z $warpsmithCheck ]]; then
      warpsmithCheck=$(command -v warpsmith-check || true)
      [[ -n $warpsmithCheck ]] || warpsmithCheck=$here/warpsmith-check
    fi
    [[ -x $warpsmithCheck && ! -d $warpsmithCheck ]] ||
      fail "no warpsmith-check at $warpsmithCheck; give one with --warpsmith-check PATH, or skip the check with --no-check"
    status=0
    report=$("$warpsmithCheck" "${args[@]}" </dev/null) || status=$?
    if ((status != 0)); then
      [[ -z $report ]] || printf '%s\n' "$report" >&2
      echo "$kProgram: warpsmith-check found errors; mend them and submit again, or skip the" \
        "check with --no-check" >&2
      exit 1
    fi
    grep -e '^warpsmith-check: warning: ' <<<"$report" >&2 || true
  fi
  ((numShards > 0)) || fail "this walk has no pair to do"
  command -v sbatch >/dev/null || fail "sbatch is not on PATH: submit where Slurm is"
  # The tasks get the options given again, and the arguments as they are.
  taskOptions=()
  [[ -z $warpsmith ]] || taskOptions+=(--warpsmith "$warpsmith")
  [[ $lightsGiven == false ]] || taskOptions+=(--lights-per-job "$lightsPerShard")
  exec sbatch "${sbatchArgs[@]}" --array="0-$((numShards - 1))" \
    "$here/$kProgram" "${taskOptions[@]}" -- "${args[@]}"
fi

# Each task finds its own Warpsmith, on the machine it runs on.
if [[ -z $warpsmith ]]; then
  warpsmith=$(command -v Warpsmith || true)
  [[ -n $warpsmith ]] || warpsmith=$here/Warpsmith
fi
[[ -x $warpsmith && ! -d $warpsmith ]] || fail "no Warpsmith at $warpsmith; give one with --warpsmith PATH"
task=${SLURM_ARRAY_TASK_ID-}
[[ $task =~ ^[0-9]+$ ]] ||
  fail "SLURM_ARRAY_TASK_ID is '$task': submit with $kProgram --submit, or sbatch --array=0-<shards - 1>"
((numShards > 0)) || fail "this walk has no pair to do"
((10#$task < numShards)) ||
  fail "task $task is past the last shard: this walk has $numShards, --array=0-$((numShards - 1))"
read -r numLights numCameras skipToCamera skipToLight < <(sed -n "$((10#$task + 1))p" <<<"$list")
exec -- "$warpsmith" "${args[@]:0:4}" "$numLights" "$numCameras" "${args[@]:6:6}" \
  "$skipToCamera" "$skipToLight"
