#!/bin/sh
# Stands in for the capture program in the bridge's tests. It keeps its command line (one word a
# line) and the exchange file as it found it, waits ORVANE_STANDIN_DELAY seconds, then ends its run as
# the program does: the picture ORVANE_STANDIN_PICTURE in cap.jpg, CSTAT = ORVANE_STANDIN_CSTAT, then STAT 2
# (or crashes after the picture, see below).
dir="$ORVANE_DRIVE_ROOT/Pavisto"
printf '%s\n' "$@" > "$dir/args"
cp "$dir/PVX.cfg" "$dir/at-start.cfg" 2>/dev/null
sleep "${ORVANE_STANDIN_DELAY:-0}"
if [ -n "$ORVANE_STANDIN_PICTURE" ]; then printf '%s' "$ORVANE_STANDIN_PICTURE" > "$dir/cap.jpg"; fi
# ORVANE_STANDIN_CRASH set: the program ends as a crash would, before its report.
if [ -n "$ORVANE_STANDIN_CRASH" ]; then kill -9 $$; fi
{
  # ORVANE_STANDIN_LERROR set: the error the run recorded, written before its end as the program does.
  if [ -n "$ORVANE_STANDIN_LERROR" ]; then printf '[INFOS]\r\nLERROR=%s\r\n' "$ORVANE_STANDIN_LERROR"; fi
  printf '[SCSTATS]\r\nCSTAT=%s\r\nSTAT=2\r\n' "${ORVANE_STANDIN_CSTAT:-0}"
} > "$dir/PVX.new"
mv "$dir/PVX.new" "$dir/PVX.cfg"
