# Sourced by tools/run and the tests of tools/: whether a process has not
# ended yet. A zombie has ended, although kill -0 still finds it until it is
# waited for.
running() {
  local stat rest
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  rest="${stat##*) }"
  [ "${rest%% *}" != Z ]
}
