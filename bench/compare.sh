#!/usr/bin/env bash
# Is the working tree faster than an earlier commit, on this machine? Builds
# REV (in a git worktree under out/compare/) beside the working tree, both
# as bench/run.sh builds, and times whole postergen runs of both on the
# benchmark's workloads (bench/workloads.sh), interleaved (A B, then B A,
# round after round), so that a machine whose speed drifts favours neither.
# Each workload is run three ways: on every CPU with the renderer postergen
# picks, on every CPU with SDL's software renderer, and on one CPU. For
# each it prints the medians of wall time, CPU time and peak memory, the
# median of the rounds' ratios (working tree ÷ REV), and whether the
# posters are the same files, byte for byte ("same"), or else the same
# pixels (ImageMagick's compare), under the machine's line.
# Usage: bench/compare.sh REV [ROUNDS] [ITEMS]     (defaults 5 and 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:?usage: bench/compare.sh REV [ROUNDS] [ITEMS]}
rounds=${2:-5}
items=${3:-6}
"$root/scripts/install-deps.sh" imagemagick bc lomiri-wallpapers-16.04 time
# shellcheck source=bench/workloads.sh
source "$root/bench/workloads.sh"
# shellcheck source=bench/machine.sh
source "$root/bench/machine.sh"

commit=$(git -C "$root" rev-parse --short "$rev^{commit}")
base=$root/out/compare/$commit
if [ ! -d "$base/src" ]; then
  mkdir -p "$base"
  git -C "$root" worktree add --detach "$base/src" "$commit" >/dev/null
fi
build() { # SOURCE BUILD TARGETS...
  local source=$1 dir=$2
  shift 2
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPOSTERGEN_TESTS=OFF \
    -DPOSTERGEN_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
}
build "$base/src" "$base/build" postergen
build "$root" "$root/build-bench" postergen make_workload
old=$base/build/postergen
new=$root/build-bench/postergen
one_cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
med() { printf '%s\n' "$@" | median; }
mib() { awk -v k="$1" 'BEGIN {printf "%d", k / 1024}'; }

# run BINARY DIR OUT WAY: a run in a copy of DIR's inputs, its posters kept
# in OUT; prints "wall cpu peak_kib".
run() {
  local binary=$1 dir=$2 out=$3 way=$4 times
  rm -rf "$out" && mkdir -p "$out"
  ln -s "$dir"/size.txt "$dir"/font.ttf "$dir"/bg.png "$dir"/d*.txt "$dir"/city_photo*.jpeg "$out/"
  local -a prefix=()
  case $way in
    software) prefix=(env SDL_VIDEODRIVER=dummy) ;;
    one-cpu) prefix=(taskset -c "$one_cpu") ;;
  esac
  (cd "$out" && /usr/bin/time -f "%e %U %S %M" -o ../.time "${prefix[@]}" "$binary" \
    >/dev/null 2>log.txt)
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out/../.time"
}

echo "Working tree against $commit ($rev), $rounds rounds of $items posters"
echo "Measured on: $(machine_line)."
echo
echo "| Workload, way | $commit wall | working tree wall | ratio (median of rounds) | CPU s, $commit / tree | peak MiB, $commit / tree | posters |"
echo "|---|---|---|---|---|---|---|"
for workload in photographic grainy; do
  prepare_workload "$root" "$workload" "$items" "$root/build-bench/bench/make_workload"
  dir=$root/out/bench/$workload
  printf '%s 64\n' "$items" >"$dir/size.txt"
  for way in every-cpu software one-cpu; do
    declare -a OW=() NW=() OC=() NC=() OP=() NP=() R=()
    same=yes
    for ((r = 1; r <= rounds; r++)); do
      echo "$workload, $way: round $r of $rounds" >&2
      if ((r % 2)); then
        read -r ow oc op < <(run "$old" "$dir" "$base/run-old" "$way")
        read -r nw nc np < <(run "$new" "$dir" "$base/run-new" "$way")
      else
        read -r nw nc np < <(run "$new" "$dir" "$base/run-new" "$way")
        read -r ow oc op < <(run "$old" "$dir" "$base/run-old" "$way")
      fi
      OW+=("$ow") NW+=("$nw") OC+=("$oc") NC+=("$nc") OP+=("$op") NP+=("$np")
      R+=("$(echo "scale=4; $nw / $ow" | bc)")
      for ((i = 1; i <= items; i++)); do
        a=$base/run-old/result$i.png b=$base/run-new/result$i.png
        cmp -s "$a" "$b" && continue
        if [ "$(compare -metric AE "$a" "$b" null: 2>&1)" != 0 ]; then
          same=no
        elif [ $same = yes ]; then
          same=pixels
        fi
      done
    done
    printf '| %s, %s | %s s | %s s | %.3f | %s / %s | %s / %s | %s |\n' "$workload" "$way" \
      "$(med "${OW[@]}")" "$(med "${NW[@]}")" "$(med "${R[@]}")" "$(med "${OC[@]}")" \
      "$(med "${NC[@]}")" "$(mib "$(med "${OP[@]}")")" "$(mib "$(med "${NP[@]}")")" \
      "$(case $same in yes) echo same ;; pixels) echo "same pixels" ;; *) echo DIFFERENT ;; esac)"
  done
done
