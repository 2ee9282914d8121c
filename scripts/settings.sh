# Sourced by the scripts that read a working directory's settings.

# setting FILE KEY: the value of KEY in a key=value file as the server reads it
# (keys without regard to case, "#" lines skipped, the first line of a key wins).
setting() {
  awk -v key="$2" '
    /^#/ { next }
    tolower(substr($0, 1, length(key) + 1)) == tolower(key) "=" {
      value = substr($0, length(key) + 2)
      sub(/^[ \t]+/, "", value); sub(/\r$/, "", value)
      print value; exit
    }' "$1" 2>/dev/null || true
}

# path_in DIR PATH: a setting's path (Windows form allowed) as seen from where
# the scripts run; relative paths are relative to the working directory DIR.
path_in() {
  local path=${2//\\//}
  path=${path#./}
  case $path in
    /*) echo "$path" ;;
    *) echo "$1/$path" ;;
  esac
}
