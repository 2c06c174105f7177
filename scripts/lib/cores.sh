# Pinning a run to a few of the machine's cores; sourced, not run.
#
#   first_cores N
# prints the first N cores this process may run on, as a taskset list
# ("0,1"), or says why not on standard error and returns 2.
#
# A test whose verdict depends on how its threads interleave shows it most
# where there are fewer cores than threads: pinned to two cores beside busy
# loops on the same cores, a run behaves as on a small, busy machine.

first_cores() {
  local wanted="$1" allowed range first last core
  local cores=()
  [[ "$wanted" =~ ^[1-9][0-9]*$ ]] || { echo "a number of cores must be a positive number, not '$wanted'" >&2; return 2; }
  allowed="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for range in ${allowed//,/ }; do
    first="${range%-*}"
    last="${range#*-}"
    for ((core = first; core <= last; core++)); do cores+=("$core"); done
  done
  if [ "$wanted" -gt "${#cores[@]}" ]; then
    echo "asked for $wanted cores; this process may use ${#cores[@]} ($allowed)" >&2
    return 2
  fi
  local list="${cores[*]:0:$wanted}"
  echo "${list// /,}"
}
