# The tools that some test scripts need besides the program, as tools.h has
# them for the tests in C++. Sourced by the scripts.
#
# need_tool PROGRAM PACKAGE: returns when PROGRAM can be run. Otherwise says
# so, naming PACKAGE, the Debian package to install, and ends the script as
# skipped (status 77), or in CI (CI=true), which must run every test, as
# failed (status 1).
need_tool() {
    command -v "$1" >/dev/null && return 0
    echo "$1 is not installed (apt-get install $2)"
    if [ "${CI:-}" = true ]; then
        echo "FAILED: CI runs every test"
        exit 1
    fi
    exit 77
}
