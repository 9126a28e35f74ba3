# shellcheck shell=bash
# Shared by the scripts: sourced, not run.

# Runs COMMAND (one string, as trap takes it) when the script exits, however
# it ends: the last added first, each whatever the others did, so that a
# helper's clean-up never replaces its caller's. Use it instead of trap EXIT;
# an EXIT trap set before the first call runs last.
on_exit_commands=()
on_exit() {
  local command=$1 earlier
  if [ ${#on_exit_commands[@]} -eq 0 ] && earlier=$(trap -p EXIT) && [ -n "$earlier" ]; then
    eval "set -- $earlier"
    on_exit_commands=("$3")
  fi
  on_exit_commands=("$command" "${on_exit_commands[@]}")
  trap on_exit_run EXIT
}
on_exit_run() {
  local command
  for command in "${on_exit_commands[@]}"; do
    eval "$command" || true
  done
}

# Configures and builds into BUILD_DIR (default build/): the named targets, or
# all. Arguments that start with -D go to the configure step.
build_tool() {
  local dir=${BUILD_DIR:-build} options=() targets=() arg
  for arg in "$@"; do
    case $arg in
      -D*) options+=("$arg") ;;
      *) targets+=("$arg") ;;
    esac
  done
  [ ${#targets[@]} -eq 0 ] || targets=(--target "${targets[@]}")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

# The one way the scripts, benchmarks and tests start a virtual display: Xvfb
# with a screen of SIZE (default 2400x1600) under the command PREFIX (taskset,
# say), on the display number XVFB_DISPLAY or, without it, on a free one that
# it picks itself (-displayfd, as the window tests' harness starts it).
# Exports DISPLAY and XVFB_PID once the server answers.
xvfb_launch() {
  local size=${1:-2400x1600} file n= i
  [ $# -gt 0 ] && shift
  file=$(mktemp)
  if [ -n "${XVFB_DISPLAY:-}" ]; then
    "$@" Xvfb ":$XVFB_DISPLAY" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    echo "$XVFB_DISPLAY" >"$file"
  else
    "$@" Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  fi
  XVFB_PID=$!
  # It writes the number once it listens.
  for i in $(seq 100); do
    n=$(tr -dc 0-9 <"$file")
    [ -n "$n" ] && grep -q $'\n' "$file" && break
    n=
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$file"
  if [ -z "$n" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
  for i in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not answer on display :$n" >&2
  return 1
}

# Stops the display xvfb_launch started.
xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

# xvfb_launch, stopped when the script exits.
xvfb_start() {
  xvfb_launch "$@" || return 1
  on_exit xvfb_stop
}

# Waits until FILE holds a line equal to TEXT, or the process PID ends.
wait_line() {
  local file=$1 text=$2 pid=$3
  until grep -qxF -- "$text" "$file"; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
}

# Focuses the window titled TITLE and types KEY into it.
window_key() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
  xdotool windowraise "$id" windowfocus --sync "$id"
  sleep 0.5
  xdotool key "$2"
}

# Saves a screenshot of the window titled TITLE into FILE.
window_shot() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
  xdotool windowraise "$id"
  sleep 0.5
  import -window "$id" "$2"
}

# The tool's method settings the tests, benchmarks and scripts run, one a line.
method_settings() {
  grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/method-settings"
}

# The machine's Debian sources of the release RELEASE (bookworm, say), one
# "deb URI SUITE COMPONENT..." a line, from one-line .list files and deb822
# .sources files alike.
release_sources() {
  local release=$1
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/#.*//; s/\[[^]]*\]//' | awk '$1 == "deb" {$1 = $1; print}'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
      function emit(  t, u, s, nt, nu, ns, types, uris, suites) {
        if (f["enabled"] == "no") return
        nt = split(f["types"], types); nu = split(f["uris"], uris); ns = split(f["suites"], suites)
        for (t = 1; t <= nt; t++) if (types[t] == "deb")
          for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            print "deb", uris[u], suites[s], f["components"]
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { emit(); split("", f); next }
      /^[A-Za-z-]+:/ { key = tolower(substr($0, 1, index($0, ":") - 1))
        f[key] = substr($0, index($0, ":") + 1) }
      END { emit() }'
  } | awk -v release="$release" '$3 ~ "^" release "([-/]|$)" {$1 = $1; print}'
}
