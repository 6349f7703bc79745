# shellcheck shell=bash
# apt-get that waits while another package manager holds its lock (a desktop's automatic updates
# at boot, another apt run) instead of failing at once. Sourced by bash.
#
#   apt_get_waiting ARGS...
#       Runs apt-get ARGS (through sudo unless root; noninteractive). dpkg's own lock is waited for
#       by apt itself (DPkg::Lock::Timeout); the other locks (the package lists of "update", the
#       download cache) make apt-get fail at once, and the command is then run again every few
#       seconds. Waits up to VELMORA_APT_LOCK_WAIT seconds in all (default 600), saying so, and
#       returns apt-get's status; after the wait it says what to do and returns the last failure.
#
# apt_as_root holds the words put before apt-get; empty when root already.

apt_as_root=()
[ "$(id -u)" -eq 0 ] || apt_as_root=(sudo)

# apt's words for a lock someone else holds (its messages are read in the C locale).
apt_lock_busy() {
  grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$1"
}

apt_get_waiting() {
  local limit=${VELMORA_APT_LOCK_WAIT:-600}
  local deadline=$((SECONDS + limit)) errors rc left said=
  errors=$(mktemp "${TMPDIR:-/tmp}/velmora-apt-XXXXXX") || return 1
  while :; do
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || left=0
    rc=0
    # Standard error goes to the terminal as it comes and to a file to look for a lock in.
    { "${apt_as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
        apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1 || rc=$?
    if [ "$rc" -eq 0 ] || ! apt_lock_busy "$errors"; then
      rm -f "$errors"
      return "$rc"
    fi
    left=$((deadline - SECONDS))
    if [ "$left" -le 0 ]; then
      rm -f "$errors"
      echo "setup: another package manager still holds its lock after ${limit} s; run this again when it has finished (or set VELMORA_APT_LOCK_WAIT to wait longer)" >&2
      return "$rc"
    fi
    if [ -z "$said" ]; then
      echo "setup: another package manager is running; waiting for it to finish (at most ${left} s more)…" >&2
      said=1
    fi
    sleep $((left < 5 ? left : 5))
  done
}
