# What the benchmark scripts share: the check that the build has made their
# programs, and medians and ratios of times in microseconds, in bash's
# integers. Sourced by modes.sh, check.sh, collection.sh, dat.sh and
# archives.sh.

# Stops the script unless each program given is there and runs.
require_built() {
  local program
  for program; do
    [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
  done
}

# The median of the numbers on standard input.
median() {
  local values
  mapfile -t values < <(sort -n)
  echo "${values[$(( ${#values[@]} / 2 ))]}"
}

# The median of the numbers of a list given as one word.
med() { printf '%s\n' $1 | median; }

# a / b with two decimals.
ratio() {
  local hundredths=$(( ($1 * 200 + $2) / ($2 * 2) ))
  printf '%d.%02d' $(( hundredths / 100 )) $(( hundredths % 100 ))
}

# Thousandths of a / b, for taking medians of ratios.
per_mille() { echo $(( ($1 * 2000 + $2) / ($2 * 2) )); }
