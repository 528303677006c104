#!/usr/bin/env bash
# `trevok measure` in a real terminal (a tmux pane): the progress bar moves,
# redrawn in place on one line that fits the pane's width; Ctrl-C cancels the
# run, the command exits with status 130 and leaves no --out or --dump file
# behind.
#
#   progress_in_terminal.sh TREVOK BENCH.json SCRIPT.xml WORK_DIR [COLUMNS]
#
# COLUMNS is the pane's width, 160 by default.
# Exits 77 (skipped) without tmux, unless TREVOK_TERMINAL_TESTS=required.
set -euo pipefail
trevok=$1 bench=$2 script=$3 work=$4 columns=${5:-160}

if ! command -v tmux >/dev/null; then
  if [ "${TREVOK_TERMINAL_TESTS:-}" = required ]; then
    echo "tmux is missing" >&2
    exit 1
  fi
  echo "skipped: tmux is missing"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
session="trevok-progress-$$"
socket="$work/tmux.socket"
tmux_() { tmux -S "$socket" "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null || true; }
trap cleanup EXIT

# The pane runs the command, records its exit status and signals the test.
cat > "$work/run.sh" <<RUN
'$trevok' measure --bench '$bench' --script '$script' --integration-mode 1 --scans 60000 \\
  --out '$work/results.csv' --dump '0:$work/scans.bin'
echo \$? > '$work/status'
tmux -S '$socket' wait-for -S ended
sleep 60
RUN
tmux_ -f /dev/null new-session -d -s "$session" -x "$columns" -y 20 "bash --norc --noprofile '$work/run.sh'"

# Waits up to 20 s for the pane to show the run's progress with at least
# $1 scans done; prints the count.
progress_at_least() {
  local wanted=$1 screen done
  for _ in $(seq 200); do
    screen=$(tmux_ capture-pane -p -t "$session")
    done=$(printf '%s\n' "$screen" | sed -n 's/.*run \[[#.]*\] \([0-9]*\)\/60000 .* left.*/\1/p' | tail -n 1)
    if [ -n "$done" ] && [ "$done" -ge "$wanted" ]; then
      echo "$done"
      return 0
    fi
    # A screen can only be looked at, not waited for.
    sleep 0.1
  done
  echo "no progress bar with $wanted scans; the pane shows:" >&2
  printf '%s\n' "$screen" >&2
  return 1
}

first=$(progress_at_least 1)
later=$(progress_at_least $((first + 1)))
echo "progress bar moved from $first to $later scans"

# Redrawn in place: one line of progress, which the terminal did not wrap
# (-J joins the rows of a wrapped line).
joined=$(tmux_ capture-pane -p -J -t "$session")
lines=$(printf '%s\n' "$joined" | grep -c 'run \[' || true)
line=$(printf '%s\n' "$joined" | grep 'run \[' | tail -n 1)
if [ "$lines" != 1 ] || [ "${#line}" -ge "$columns" ]; then
  echo "expected one progress line shorter than $columns columns; the pane shows:" >&2
  printf '%s\n' "$joined" >&2
  exit 1
fi
echo "one progress line of ${#line} characters in $columns columns"

tmux_ send-keys -t "$session" C-c
if ! timeout 20 tmux -S "$socket" wait-for ended || [ ! -s "$work/status" ]; then
  echo "the command did not end after Ctrl-C; the pane shows:" >&2
  tmux_ capture-pane -p -t "$session" >&2
  exit 1
fi
status=$(cat "$work/status")
if [ "$status" != 130 ]; then
  echo "exit status $status instead of 130; the pane shows:" >&2
  tmux_ capture-pane -p -t "$session" >&2
  exit 1
fi
left=$(find "$work" -name 'results.csv*' -o -name 'scans.bin*')
if [ -n "$left" ]; then
  echo "files left behind: $left" >&2
  exit 1
fi
echo "Ctrl-C: status 130, no files left"
