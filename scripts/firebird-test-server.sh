#!/bin/bash
# Firebird 3 server for the tests, on 127.0.0.1:3050, started without systemd.
#   start  start it unless it is already listening (idempotent); prints `env`
#   stop   stop the guardian this script started (pid file); idempotent
#   env    print where the tests find the server and the SYSDBA password
# Installs nothing: scripts/setup installs firebird3.0-server and -utils.
set -euo pipefail

readonly HOST=127.0.0.1
readonly PORT=3050
readonly PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
readonly RUN_DIR=/run/firebird3.0
readonly PID_FILE=$RUN_DIR/firebird.pid
readonly LOCK_DIR=/tmp/firebird
readonly FBGUARD=/usr/sbin/fbguard

listening() {
    (exec 3<>"/dev/tcp/$HOST/$PORT") 2>/dev/null
}

print_env() {
    # The password itself is never printed: the tests read it from this file
    # (shell lines ISC_USER=... and ISC_PASSWORD="...").
    echo "FIREBIRD_TEST_HOST=$HOST"
    echo "FIREBIRD_TEST_PORT=$PORT"
    echo "FIREBIRD_TEST_PASSWORD_FILE=$PASSWORD_FILE"
}

wait_until_listening() {
    for _ in $(seq 1 100); do
        listening && return 0
        sleep 0.1
    done
    return 1
}

start() {
    if listening; then
        echo "Firebird is already listening on $HOST:$PORT"
        print_env
        return 0
    fi
    if [ ! -x "$FBGUARD" ]; then
        echo "error: $FBGUARD not found; install firebird3.0-server and firebird3.0-utils (scripts/setup)" >&2
        return 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: starting the Firebird server needs root (it runs as user firebird)" >&2
        return 1
    fi
    mkdir -p "$RUN_DIR"
    chown firebird:firebird "$RUN_DIR"
    # Parallel test runs may call start together: one of them starts the server.
    exec 9>"$RUN_DIR/test-server.lock"
    flock 9
    if ! listening; then
        # The lock folder is shared by the server (user firebird) and embedded
        # access of root's tools; the server must be able to write in it.
        mkdir -p "$LOCK_DIR"
        chgrp firebird "$LOCK_DIR"
        chmod g+rwx "$LOCK_DIR"
        rm -f "$PID_FILE"
        # Firebird misreads its configuration under a Turkish locale.
        runuser -u firebird -- env LC_ALL=C.UTF-8 "$FBGUARD" -daemon -forever -pidfile "$PID_FILE"
        if ! wait_until_listening; then
            echo "error: Firebird did not start listening on $HOST:$PORT within 10 s" >&2
            return 1
        fi
        echo "Firebird started on $HOST:$PORT"
    else
        echo "Firebird is already listening on $HOST:$PORT"
    fi
    flock -u 9
    print_env
}

stop() {
    if [ ! -f "$PID_FILE" ]; then
        echo "Firebird was not started by this script (no $PID_FILE)"
        return 0
    fi
    local pid guard
    pid=$(cat "$PID_FILE")
    # The pid file names the server; its guardian restarts it unless stopped
    # first, and stops the server itself on SIGTERM.
    guard=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ' || true)
    if [ -n "$guard" ] && [ "$(ps -o comm= -p "$guard" 2>/dev/null)" = fbguard ]; then
        kill "$guard" 2>/dev/null || true
    else
        guard=
        kill "$pid" 2>/dev/null || true
    fi
    for _ in $(seq 1 150); do
        if ! kill -0 "$pid" 2>/dev/null && { [ -z "$guard" ] || ! kill -0 "$guard" 2>/dev/null; }; then
            rm -f "$PID_FILE"
            echo "Firebird stopped"
            return 0
        fi
        sleep 0.1
    done
    echo "error: Firebird (pid $pid) did not stop within 15 s" >&2
    return 1
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    env) print_env ;;
    *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
