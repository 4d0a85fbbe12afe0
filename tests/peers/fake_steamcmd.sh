#!/bin/sh
# A stand-in for SteamCMD's steamcmd.sh: prints the lines the real one prints for the scenario named
# by FAKE_STEAMCMD_SCENARIO and exits as it does. Each try appends its arguments as one line to
# FAKE_STEAMCMD_LOG. Scenarios: success, denied, noconnection, incomplete, flaky (no connection on
# the first try, success after), longline (a 10 000-byte line, then success).
tries="$FAKE_STEAMCMD_LOG"
echo "$*" >> "$tries"
n=$(wc -l < "$tries")
echo "Redirecting stderr to '$HOME/Steam/logs/stderr.txt'"
echo "[  0%] Checking for available updates..."
echo "[----] Verifying installation..."
echo "Steam Console Client (c) Valve Corporation - version 1716584000"
echo "-- type 'quit' to exit --"
echo "Loading Steam API...OK"
echo "Connecting anonymously to Steam Public...OK"
echo "Waiting for client config...OK"
echo "Waiting for user info...OK"
scenario="$FAKE_STEAMCMD_SCENARIO"
if [ "$scenario" = flaky ]; then
  if [ "$n" -lt 2 ]; then scenario=noconnection; else scenario=success; fi
fi
progress() {
  echo " Update state (0x3) reconfiguring, progress: 0.00 (0 / 0)"
  echo " Update state (0x61) downloading, progress: 12.53 (2522796544 / 20132659200)"
  echo " Update state (0x61) downloading, progress: 12.90 (2597142528 / 20132659200)"
  echo " Update state (0x61) downloading, progress: 57.08 (11491769856 / 20132659200)"
  echo " Update state (0x81) verifying update, progress: 99.41 (20013947904 / 20132659200)" >&2
}
case "$scenario" in
  success)
    progress
    echo "Success! App '376030' fully installed."
    exit 0 ;;
  longline)
    head -c 10000 /dev/zero | tr '\0' 'x'
    echo " Update state (0x61) downloading, progress: 88.00 (1 / 2)"
    echo
    echo "Success! App '376030' fully installed."
    exit 0 ;;
  denied)
    echo "ERROR! Failed to install app '376030' (No subscription)"
    exit 8 ;;
  noconnection)
    echo "ERROR! Failed to install app '376030' (No Connection)"
    exit 7 ;;
  incomplete)
    progress
    exit 0 ;;
esac
exit 1
