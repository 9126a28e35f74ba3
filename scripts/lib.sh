# Shared by the scripts: sourced, not run.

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

# Starts Xvfb on a free display, exports DISPLAY and stops it when the script exits.
xvfb_start() {
  local n
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 2400x1600x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  local i
  for i in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on display :$n" >&2
  return 1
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
