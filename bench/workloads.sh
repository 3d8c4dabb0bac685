# Sourced by the benchmark's scripts: the workloads, made once in
# out/bench/NAME for a number of items (see run.sh).
# prepare_workload ROOT NAME ITEMS MAKE_WORKLOAD: makes ROOT/out/bench/NAME
#   photographic  real photographs (make_photographic.sh)
#   grainy        synthetic photographs with edges and grain (make_workload)
#   example       the bundled example
prepare_workload() {
  local root=$1 name=$2 items=$3 make_workload=$4
  local dir=$root/out/bench/$name
  [ -f "$dir/.items-$items" ] && return
  rm -rf "$dir" && mkdir -p "$dir"
  case $name in
    grainy) (cd "$dir" && "$make_workload" "$items" >/dev/null) ;;
    photographic) (cd "$dir" && "$root/bench/make_photographic.sh" "$make_workload" "$items") ;;
    example) cp "$root"/example/* "$dir/" ;;
  esac
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$dir/font.ttf"
  touch "$dir/.items-$items"
}
