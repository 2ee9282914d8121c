# Sourced by the scripts, after their usage(): --help and a wrong argument
# are answered alike by all of them.

# answer_help ARGS...: --help among them prints the usage; status 0. A script
# whose later arguments belong to another program passes only its own.
answer_help() {
  local arg
  for arg; do
    if [ "$arg" = --help ]; then
      usage
      exit 0
    fi
  done
}

# refuse TEXT: a wrong argument: why, then the usage, on standard error; status 2.
refuse() {
  echo "$0: $1" >&2
  usage >&2
  exit 2
}

# refuse_options ARGS...: for a script that takes no options, an argument that
# begins with "-" is a mistyped option, never a directory or a name to use.
refuse_options() {
  local arg
  for arg; do
    case $arg in
      -*) refuse "unknown option: $arg" ;;
    esac
  done
}
