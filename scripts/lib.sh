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

# Starts Xvfb on a free display, exports DISPLAY and stops it when the script
# exits. Xvfb picks the display itself (-displayfd), so a display that another
# server holds is never taken for this one, even where lock files are not
# shared (a chroot beside the machine's own /tmp).
xvfb_start() {
  local file n= i
  file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 2400x1600x24 -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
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
    sleep 0.1
  done
  echo "Xvfb did not answer on display :$n" >&2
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
