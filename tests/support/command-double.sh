#!/bin/sh
# Test double for the system commands the service sets itself up with (systemctl, ufw,
# firewall-cmd, nft). Link it onto PATH under those names and point COMMAND_DOUBLE_DIR at a folder.
#
# Every call appends one line to $COMMAND_DOUBLE_DIR/calls: the name it was called by and each
# argument, separated by the unit separator (0x1F), so an argument holding blanks stays one.
# For a call whose first argument is ARG:
#   NAME@ARG.out   printed on standard output;
#   NAME@ARG.fail  makes the call fail: its first line is the exit status, the rest goes to
#                  standard error.
PATH=/usr/bin:/bin
name=${0##*/}
dir=${COMMAND_DOUBLE_DIR:?COMMAND_DOUBLE_DIR is not set}
us=$(printf '\037')
line=$name
for a in "$@"; do line="$line$us$a"; done
printf '%s\n' "$line" >>"$dir/calls"
key="$dir/$name@$1"
if [ -f "$key.out" ]; then cat "$key.out"; fi
if [ -f "$key.fail" ]; then
  tail -n +2 "$key.fail" >&2
  exit "$(head -n 1 "$key.fail")"
fi
exit 0
