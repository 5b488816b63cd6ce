# Sourced by the build scripts: ppto_build_jobs prints how many compile jobs
# this machine can take now, the fewer of its cores and of its available
# memory over what one compile needs. One compile of a web test takes about
# 1 GB (1.2 GB allowed; more under the sanitizers, given as an argument in
# MB); with one job per core on a 15-core machine that other work shared, the
# compiler was killed for want of memory. PPTO_BUILD_JOBS overrides.
ppto_build_jobs() {
  local per_job_mb="${1:-1200}"
  if [ -n "${PPTO_BUILD_JOBS:-}" ]; then
    echo "$PPTO_BUILD_JOBS"
    return
  fi
  local cores available_kb by_memory
  cores="$(nproc)"
  available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
  if [ -z "$available_kb" ]; then
    echo "$cores"
    return
  fi
  by_memory=$((available_kb / (per_job_mb * 1024)))
  [ "$by_memory" -lt 1 ] && by_memory=1
  [ "$by_memory" -lt "$cores" ] && echo "$by_memory" || echo "$cores"
}
