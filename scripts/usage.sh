# Sourced by the scripts, after their usage(): --help and a wrong argument
# are answered alike by all of them.

# answer_help ARGS...: --help alone prints the usage; status 0.
answer_help() {
  if [ "$*" = --help ]; then
    usage
    exit 0
  fi
}

# refuse TEXT: a wrong argument: why, then the usage, on standard error; status 2.
refuse() {
  echo "$0: $1" >&2
  usage >&2
  exit 2
}
