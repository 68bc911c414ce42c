#!/bin/sh
# A plug-in written as a shell script: it finds its folder, and the mailbox in it, through $0, and
# answers STAT 1 with its command line and that folder.
dir=$(dirname "$0")
printf '<?xml version="1.0"?>\n<Root><STAT>1</STAT><return>{"ARG":"%s","DIR":"%s"}</return></Root>\n' \
  "$1" "$dir" >"$dir/config.xml"
