# Sourced by the benchmark's scripts: describes the machine a table was
# measured on, since a result holds only on the CPU it was measured on.
# machine_line prints e.g. "Intel(R) Xeon(R) Processor (GenuineIntel family
# 6 model 143), 2 CPUs, AVX2, AVX-512 (F BW VL VNNI), 2026-12-11".
machine_line() {
  local model id flags vector=() avx512=()
  model=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1)
  id=$(awk -F': ' '/^vendor_id/ {v = $2} /^cpu family/ {f = $2} /^model[[:space:]]*:/ {m = $2}
    /^$/ {exit} END {printf "%s family %s model %s", v, f, m}' /proc/cpuinfo)
  flags=" $(sed -n 's/^flags[[:space:]]*:\(.*\)/\1/p' /proc/cpuinfo | head -n 1) "
  [[ $flags == *" avx2 "* ]] && vector+=("AVX2")
  for f in f bw vl vnni; do
    [[ $flags == *" avx512$f "* || $flags == *" avx512_$f "* ]] && avx512+=("${f^^}")
  done
  ((${#avx512[@]})) && vector+=("AVX-512 (${avx512[*]})")
  ((${#vector[@]})) || vector+=("no AVX2")
  local joined
  joined=$(printf '%s, ' "${vector[@]}")
  echo "${model:-unknown CPU} ($id), $(nproc) CPUs, ${joined%, }, $(date +%F)"
}
