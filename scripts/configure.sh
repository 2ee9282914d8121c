# Sourced by the scripts that build, run from the top of the source tree.

# configure_preset PRESET: configures build/PRESET when it was never
# configured, or when the presets changed since it was last generated. A
# configured tree needs no more: its build runs CMake again itself when its
# cache, a CMakeLists.txt or a file that one includes has changed, but the
# presets are not among those files.
configure_preset() {
  local tree=build/$1
  if [ ! -f "$tree/CMakeCache.txt" ] || [ ! -f "$tree/build.ninja" ] ||
    [ CMakePresets.json -nt "$tree/build.ninja" ]; then
    cmake --preset "$1" >/dev/null
  fi
}
