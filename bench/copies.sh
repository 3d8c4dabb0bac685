#!/usr/bin/env bash
# What copies cost, on the benchmark's workloads (bench/workloads.sh), ROUNDS
# times, interleaved: postergen-batch without copies, with --copies
# jpeg@1080,webp@1080 and with --copies avif (each -q --no-contact-sheet, in
# a fresh copy of the inputs), against sharp composing each poster once and
# writing the PNG and the same copies from the same pixels
# (bench/peer_sharp.js, with adaptive PNG filters, files of postergen's size,
# and at its default PNG settings). Then the copies' bytes against sharp's
# copies of the same posters (bench/peer_sharp_copies.js) and their PSNR
# against the poster resized by ImageMagick's box filter (-filter Box, the
# mean of each 2 x 2 block) or against the poster itself for full-size
# copies; prints Markdown under the machine's line (bench/machine.sh).
# Usage: bench/copies.sh [ROUNDS] [ITEMS]     (defaults 3 and 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
items=${2:-6}
"$root/scripts/install-deps.sh" imagemagick bc lomiri-wallpapers-16.04 time libheif-examples
command -v npm >/dev/null || "$root/scripts/install-deps.sh" npm
if [ ! -d "$root/out/sharp/node_modules/sharp" ]; then
  mkdir -p "$root/out/sharp"
  (cd "$root/out/sharp" && npm install --no-audit --no-fund sharp@0.35 >/dev/null)
fi
export NODE_PATH=$root/out/sharp/node_modules
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOSTERGEN_TESTS=OFF -DPOSTERGEN_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target postergen postergen-batch make_workload >/dev/null
# shellcheck source=bench/workloads.sh
source "$root/bench/workloads.sh"
# shellcheck source=bench/machine.sh
source "$root/bench/machine.sh"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
med() { printf '%s\n' "$@" | median; }
ratio() { echo "scale=3; $1 / $2" | bc; }
sum_bytes() { cat "$@" | wc -c; }
# timed CMD...: its wall time in seconds
timed() {
  /usr/bin/time -f "%e" -o "$root/out/bench/.time" "$@" >/dev/null 2>&1
  cat "$root/out/bench/.time"
}
# batch DIR COPIES: a batch over a fresh copy of DIR's inputs in DIR/batch
batch() {
  local dir=$1 work=$1/batch
  rm -rf "$work" && mkdir -p "$work"
  cp "$dir"/size.txt "$dir"/font.ttf "$dir"/bg.png "$dir"/d*.txt "$dir"/city_photo*.jpeg "$work/"
  timed "$build/postergen-batch" -q --no-contact-sheet ${2:+--copies "$2"} "$work"
}
# psnr A B: ImageMagick's PSNR of A against B, in dB
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 || true; }

echo "Measured on: $(machine_line)."
for workload in photographic grainy; do
  prepare_workload "$root" "$workload" "$items" "$build/bench/make_workload"
  dir=$root/out/bench/$workload
  printf '%s 64\n' "$items" >"$dir/size.txt"
  declare -a N=() C=() A=() SA=() SAC=() SD=() SDC=() SAA=()
  for ((r = 1; r <= rounds; r++)); do
    echo "$workload: round $r of $rounds" >&2
    N+=("$(batch "$dir" "")")
    SAC+=("$(timed node "$root/bench/peer_sharp.js" "$dir" adaptive jpeg@1080,webp@1080)")
    C+=("$(batch "$dir" jpeg@1080,webp@1080)")
    SA+=("$(timed node "$root/bench/peer_sharp.js" "$dir" adaptive)")
    SDC+=("$(timed node "$root/bench/peer_sharp.js" "$dir" default jpeg@1080,webp@1080)")
    SD+=("$(timed node "$root/bench/peer_sharp.js" "$dir" default)")
    A+=("$(batch "$dir" avif)")
    SAA+=("$(timed node "$root/bench/peer_sharp.js" "$dir" adaptive avif)")
  done
  # The copies' bytes and pixels: the last batch made the AVIF copies; the
  # JPEG and WebP ones are made again beside them.
  work=$dir/batch
  "$build/postergen-batch" -q --no-contact-sheet --resume --copies jpeg@1080,webp@1080,avif \
    "$work" >/dev/null 2>&1
  posters=("$work"/result?.png)
  node "$root/bench/peer_sharp_copies.js" jpeg@1080,webp@1080,avif "${posters[@]}" \
    >"$dir/.sharp-copies"
  declare -a PJ=() PW=() PA=() SJ=() SW=() SA2=()
  for poster in "${posters[@]}"; do
    stem=${poster%.png}
    theirs=$(dirname "$poster")/sharp_$(basename "$stem")
    convert "$poster" -filter Box -resize 1080x1920 "$stem-box.png"
    heif-convert "$stem.avif" "$stem-avif.png" >/dev/null
    heif-convert "$theirs.avif" "$theirs-avif.png" >/dev/null
    PJ+=("$(psnr "$stem-1080.jpg" "$stem-box.png")")
    PW+=("$(psnr "$stem-1080.webp" "$stem-box.png")")
    PA+=("$(psnr "$stem-avif.png" "$poster")")
    SJ+=("$(psnr "$theirs-1080.jpg" "$stem-box.png")")
    SW+=("$(psnr "$theirs-1080.webp" "$stem-box.png")")
    SA2+=("$(psnr "$theirs-avif.png" "$poster")")
  done
  lowest() { printf '%s\n' "$@" | sort -g | head -n 1 | xargs printf '%.1f'; }
  sharp_bytes() { sed -n "s/^$1:[0-9]* bytes=\([0-9]*\)/\1/p" "$dir/.sharp-copies"; }
  n=$(med "${N[@]}") c=$(med "${C[@]}") a=$(med "${A[@]}")
  sa=$(med "${SA[@]}") sac=$(med "${SAC[@]}") sd=$(med "${SD[@]}") sdc=$(med "${SDC[@]}")
  saa=$(med "${SAA[@]}")
  cat <<REPORT

### Copies, $workload workload ($items posters, median of $rounds rounds)

| Measure | postergen-batch | sharp, adaptive PNG | sharp, default PNG |
|---|---|---|---|
| posters alone | $n s | $sa s | $sd s |
| posters and jpeg@1080,webp@1080 | $c s | $sac s | $sdc s |
| posters and full-size AVIF | $a s | $saa s | |

| Ratio | Value | Target |
|---|---|---|
| batch with jpeg@1080,webp@1080 ÷ sharp composing once, adaptive PNG | $(ratio "$c" "$sac") | ≤ 0.5 |
| the same ÷ sharp composing once, default PNG | $(ratio "$c" "$sdc") | |
| batch with jpeg@1080,webp@1080 ÷ batch without | $(ratio "$c" "$n") | ≤ 1.2 |
| what AVIF copies add: batch ÷ sharp (adaptive) | $(ratio "$(echo "$a - $n" | bc)" "$(echo "$saa - $sa" | bc)") | ≤ 0.5 |
| bytes ÷ sharp's copies of the same posters: jpeg@1080 | $(ratio "$(sum_bytes "$work"/result?-1080.jpg)" "$(sharp_bytes jpeg@1080)") | ≤ 1.1 |
| … webp@1080 | $(ratio "$(sum_bytes "$work"/result?-1080.webp)" "$(sharp_bytes webp@1080)") | ≤ 1.1 |
| … avif | $(ratio "$(sum_bytes "$work"/result?.avif)" "$(sharp_bytes avif)") | ≤ 1.1 |
| PSNR against the poster box-resized, lowest, ours / sharp's: jpeg@1080 | $(lowest "${PJ[@]}") / $(lowest "${SJ[@]}") dB | ≥ 35 |
| … webp@1080 | $(lowest "${PW[@]}") / $(lowest "${SW[@]}") dB | ≥ 35 |
| … avif, against the poster itself | $(lowest "${PA[@]}") / $(lowest "${SA2[@]}") dB | ≥ 35 |
REPORT
done
