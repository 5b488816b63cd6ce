# A throwaway PostgreSQL cluster for the tests. Source this file, then:
#
#   pg_cluster_start   starts a cluster of Debian's postgresql package in a
#                      temporary folder and exports PPTO_TEST_PG_URI; returns 1
#                      (with a note on stderr) when no server can be had, and
#                      the PostgreSQL registrations of the tests then skip.
#   pg_cluster_stop    stops it and removes the folder (safe to call twice, and
#                      from an EXIT trap).
#
# The cluster listens only on a Unix socket inside its folder (no TCP port),
# trusts local connections, and runs as a non-root user: as root (CI) the
# server runs as `nobody`, since the server refuses to run as root. Durability
# is switched off: the data is thrown away at the end.
#
# PPTO_PG_DURABLE=1 leaves durability on (see below), for measurements.
# PPTO_PG_INSTALL=1 lets pg_cluster_start install the package with apt-get when
# it is missing (CI sets it; a developer's machine is left alone by default).

PPTO_PG_DIR=""
PPTO_PG_RUNAS=()

pg_cluster__bin() {
  local d
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then
      echo "$d"
      return 0
    fi
  done
  return 1
}

pg_cluster_start() {
  local bin
  if ! bin=$(pg_cluster__bin); then
    if [ "${PPTO_PG_INSTALL:-0}" = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      echo "pg_cluster: installing postgresql" >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q postgresql >/dev/null 2>&1 ||
        { apt-get update -q >/dev/null 2>&1 &&
          DEBIAN_FRONTEND=noninteractive apt-get install -y -q postgresql >/dev/null 2>&1; }
    fi
    if ! bin=$(pg_cluster__bin); then
      echo "pg_cluster: no PostgreSQL server here; the PostgreSQL tests will be skipped" >&2
      return 1
    fi
  fi

  PPTO_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/ppto-pg.XXXXXX") || return 1
  PPTO_PG_RUNAS=()
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$PPTO_PG_DIR"
    PPTO_PG_RUNAS=(runuser -u nobody --)
  fi

  if ! "${PPTO_PG_RUNAS[@]}" "$bin/initdb" -D "$PPTO_PG_DIR/data" -U ppto --auth=trust \
      --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$PPTO_PG_DIR/initdb.log" 2>&1; then
    echo "pg_cluster: initdb failed:" >&2
    cat "$PPTO_PG_DIR/initdb.log" >&2
    pg_cluster_stop
    return 1
  fi
  {
    echo "listen_addresses = ''"
    echo "unix_socket_directories = '$PPTO_PG_DIR'"
    echo "port = 5432"
    echo "max_connections = 300"
    # The tests resolve prepared transactions that runs of an earlier
    # release left.
    echo "max_prepared_transactions = 100"
    # PPTO_PG_DURABLE=1 keeps the server's own durability settings (fsync on,
    # the default WAL size), for measuring; the tests throw the data away.
    if [ "${PPTO_PG_DURABLE:-0}" != 1 ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
    echo "shared_buffers = 256MB"
  } >>"$PPTO_PG_DIR/data/postgresql.conf"
  if ! "${PPTO_PG_RUNAS[@]}" "$bin/pg_ctl" -D "$PPTO_PG_DIR/data" -l "$PPTO_PG_DIR/server.log" \
      -w -t 60 start >/dev/null 2>&1; then
    echo "pg_cluster: the server did not start:" >&2
    cat "$PPTO_PG_DIR/server.log" >&2
    pg_cluster_stop
    return 1
  fi
  export PPTO_TEST_PG_URI="postgresql:///postgres?host=$PPTO_PG_DIR&port=5432&user=ppto"
  # For the test that stops the server in the middle of a run and starts it
  # again (it runs on its own, after the others: see scripts/test.sh).
  export PPTO_TEST_PG_BIN="$bin" PPTO_TEST_PG_DATA="$PPTO_PG_DIR/data"
  export PPTO_TEST_PG_RUNAS="${PPTO_PG_RUNAS[*]}"
  echo "pg_cluster: PostgreSQL running at $PPTO_TEST_PG_URI" >&2
  return 0
}

pg_cluster_stop() {
  local bin
  if [ -n "$PPTO_PG_DIR" ] && [ -d "$PPTO_PG_DIR" ]; then
    if [ -f "$PPTO_PG_DIR/data/postmaster.pid" ] && bin=$(pg_cluster__bin); then
      "${PPTO_PG_RUNAS[@]}" "$bin/pg_ctl" -D "$PPTO_PG_DIR/data" -m fast -w stop >/dev/null 2>&1
    fi
    rm -rf "$PPTO_PG_DIR"
  fi
  PPTO_PG_DIR=""
  unset PPTO_TEST_PG_URI PPTO_TEST_PG_BIN PPTO_TEST_PG_DATA PPTO_TEST_PG_RUNAS
}
