# shellcheck shell=bash
# Sourced by the script tests that run Windows programs through a runner.
#
# Under qemu-i386 (32-bit Wine on a kernel that runs no 32-bit code) on a
# loaded machine, Wine may end a program that is slow to exit with SIGKILL
# (status 137) after it has written everything. There, and only there, a run
# that was to succeed is judged by its output when that output is the whole
# of what was expected; any other status, a run meant to fail, or a byte
# missing stays a failure. run-gtest does the same for the test program.

# shellcheck source=wine-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

vz_kills_after_output=no
# vz_judge_runner RUNNER: call once with the runner the test was given.
vz_judge_runner() {
    vz_kills_after_output=no
    [[ ${1##*/} == run-win32 ]] && vz_i386_via_qemu && vz_kills_after_output=yes
    return 0
}

# vz_judged LABEL STATUS WANT-STATUS COMPLETE: prints the status to judge
# the run by. COMPLETE is yes when the run's output is all that was expected.
vz_judged() {
    if [[ $vz_kills_after_output == yes && $2 == 137 && $3 == 0 && $4 == yes ]]; then
        echo "note $1: killed as it exited (status 137) after its complete output; judged by that" >&2
        echo 0
    else
        echo "$2"
    fi
}
